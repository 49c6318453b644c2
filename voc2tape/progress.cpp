/*
 * Keeps the recording's time and peak level as pieces of sound arrive, and redraws one terminal
 * line from them and from the current program's state. heard drives the drawing, at most once per
 * REDRAW; program and bytes only change what the next drawing shows.
 */
#include "progress.h"

#include <cmath>
#include <cstdlib>

namespace {
// The line is drawn again after this long at the soonest.
const std::chrono::milliseconds REDRAW(250);
}  // namespace

void live_progress::heard(const sample_t *frames, size_t n, const sound_format &format)
{
    // The time is counted before the terminal test, so seconds() also works when nothing is drawn.
    if (format.rate > 0) seconds_ += static_cast<double>(n) / format.rate;
    if (!terminal_) return;
    const size_t samples = n * static_cast<size_t>(format.channels);
    for (size_t k = 0; k < samples; ++k) {
        const int v = std::abs(static_cast<int>(frames[k]));
        if (v > peak_) peak_ = v;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - drawn_ < REDRAW) return;
    drawn_ = now;
    draw();
}

void live_progress::program(int number, const std::string &name)
{
    number_ = number;
    name_ = name;
    bytes_ = 0;
}

void live_progress::draw()
{
    // Rounding once, before the split, carries properly: 83.46 s is 835 tenths, shown as 1:23.5,
    // and 59.97 s becomes 1:00.0.
    const long long tenths = std::llround(seconds_ * 10);
    char line[200];
    const double level = peak_ > 0 ? 20 * std::log10(peak_ / 32768.0) : -99;
    int n = std::snprintf(line, sizeof line, "%lld:%02lld.%lld  level %5.1f dBFS  ", tenths / 600,
                          tenths / 10 % 60, tenths % 10, level < -99 ? -99 : level);
    if (n < 0) return;
    const size_t at = static_cast<size_t>(n);
    if (number_ > 0)
        std::snprintf(line + at, sizeof line - at, "program %d, %lld bytes (%.40s)", number_, bytes_,
                      name_.c_str());
    else
        std::snprintf(line + at, sizeof line - at, "looking for a tape header");
    // Back to the line's start, the line, the rest of the old one cleared.
    std::fprintf(terminal_, "\r%s\033[K", line);
    std::fflush(terminal_);
    shown_ = true;
    // The next line's level starts afresh, from the samples heard after this one.
    peak_ = 0;
}

void live_progress::erase()
{
    if (!shown_ || !terminal_) return;
    std::fputs("\r\033[K", terminal_);
    std::fflush(terminal_);
    shown_ = false;
}
