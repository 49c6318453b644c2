/*
 * Puts a program's end reason, sample position and number into words, a minutes clock and a file
 * name.
 */
#include "programs.h"

#include <cmath>
#include <cstdio>

const char *program_end_text(program_end why)
{
    return why == PROGRAM_SIGNAL_LOST    ? "signal lost"
           : why == PROGRAM_END_OF_SIGNAL ? "end of the signal"
                                          : "end of the recording";
}

std::string clock_time(long long samples, double rate)
{
    // Rounded once to tenths before the split, so 59.96 s carries to 1:00.0 instead of showing 60
    // seconds.
    const long long tenths = std::llround(static_cast<double>(samples) * 10.0 / rate);
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string program_name(const std::string &first, int k)
{
    if (k == 1) return first;
    const size_t slash = first.find_last_of("\\/");
    const size_t dot = first.rfind('.');
    // A dot before the last slash belongs to a folder: for k = 2, a.b/c gives a.b/c-2, but c.wav
    // gives c-2.wav.
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? first.size()
                          : dot;
    return first.substr(0, at) + "-" + std::to_string(k) + first.substr(at);
}
