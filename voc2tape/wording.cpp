/*
 * Turns the decoder's events, outcome and take notes into lines of text, and the outcome also into
 * an exit status. Steps go to the listener as they happen, while errors and warnings gather in a
 * report that the caller passes in or gets back. Times are worded through one clock function, so
 * progress lines and warnings agree. Nothing here prints or decodes by itself.
 */
#include "wording.h"

#include <cmath>
#include <cstdio>

#include "messages.h"
#include "mix.h"

void decode_listener::event(const decode_event &e)
{
    switch (e.step) {
    case STEP_READING: message(MESSAGE_PROGRESS, MSG_READING); break;
    case STEP_HEADER_FOUND: message(MESSAGE_PROGRESS, MSG_HEADER_DETECTED); break;
    case STEP_CHANNELS:
        // A negative second channel means that the mix uses one channel only, hence the singular.
        message(MESSAGE_PROGRESS, (e.mix.second < 0 ? "Channel: " : "Channels: ") +
                                      mix_name(e.mix, e.channels, TAPE_RATE) + "\n");
        break;
    case STEP_HEADER_BROKE: message(MESSAGE_WARNING, formatted(MSG_HEADER_ERROR, e.bits, HEADER_CELLS)); break;
    case STEP_PROGRAM_DATA: message(MESSAGE_PROGRESS, MSG_PROGRAM_DATA); break;
    // Bytes arriving give no line; the program's end reports them in total.
    case STEP_PROGRAM_BYTES: break;
    case STEP_PROGRAM_ENDED:
        for (const std::string &line : program_report_lines(*e.program)) message(MESSAGE_REPORT, line);
        break;
    case STEP_END_OF_VOC: message(MESSAGE_PROGRESS, MSG_END_OF_VOC); break;
    }
}

report decode_recording(sound_source &source, decode_workspace &ws, decode_listener &listener)
{
    return outcome_report(decode_run(source, ws, listener));
}

// The order of the tests decides which lines appear together. Echo warnings, the source's own
// lines and an output error are always passed on; the verdicts on header and doubt come only after
// a source that did not fail.
report outcome_report(const decode_outcome &o)
{
    report r;
    for (const echo_passed &echo : o.echoes)
        report_err(r, MSG_ECHO, clock_time(echo.at, o.rate).c_str(), echo.below_db);
    for (const echo_passed &echo : o.echoes_after)
        report_err(r, MSG_ECHO_AFTER, clock_time(echo.at, o.rate).c_str(), echo.below_db);
    r.out += o.source.out;
    r.err += o.source.err;
    if (o.source.status > r.status) r.status = o.source.status;
    if (o.output_error) fail_file(r, "write", o.failed_output, o.output_error);
    // A sound that failed has its error already, so it isn't also said to lack a header.
    if (o.source_failed) return r;
    if (o.programs == 0) {
        fail(r, 1, MSG_NO_HEADER);
        return r;
    }
    // Negative means no such signal; 0 is a valid place, the very start.
    if (o.signal_without_header >= 0)
        report_err(r, MSG_NO_HEADER_SIGNAL, clock_time(o.signal_without_header, o.rate).c_str());
    if (o.doubt) fail(r, 2, MSG_MAY_BE_WRONG);
    return r;
}

// Gives three lines for a written program and two for a skipped one, whose line has no name
// because no tape was made.
std::vector<std::string> program_report_lines(const program_summary &p)
{
    std::vector<std::string> lines;
    if (p.written) lines.push_back(formatted(MSG_BYTES_WRITTEN, p.bytes));
    const std::string from = clock_time(p.start, p.rate), to = clock_time(p.end, p.rate);
    if (p.written)
        lines.push_back(formatted(MSG_PROGRAM, p.number, p.bytes, p.name.c_str(), from.c_str(), to.c_str(),
                                  program_end_text(p.why)));
    else
        lines.push_back(formatted(MSG_PROGRAM_SKIPPED, p.number, p.bytes, from.c_str(), to.c_str(),
                                  program_end_text(p.why)));
    // (A figure that rounds to nought is shown as 0.0, never -0.0.)
    const auto shown = [](double v) { return std::fabs(v) < 0.05 ? 0.0 : v; };
    lines.push_back(formatted(MSG_SPEED_LEVEL, shown(p.speed_percent), shown(p.level_dbfs), p.margin_db));
    return lines;
}

void report_doubtful_places(report &r, const program_summary &p)
{
    // Places of doubt shown one by one; the rest are counted.
    const size_t shown_places = 5;
    const size_t shown = p.places.size() < shown_places ? p.places.size() : shown_places;
    for (size_t i = 0; i < shown; ++i)
        report_err(r, MSG_DOUBTFUL_PLACE, p.name.c_str(), clock_time(p.places[i].at, p.rate).c_str());
    // The closing line counts all places, including those already listed: 7 places give five
    // single lines, then one that says 7.
    if (!p.places.empty())
        report_err(r, MSG_DOUBTFUL_MORE, p.name.c_str(), p.doubtful_bits,
                   p.doubtful_bits == 1 ? "bit" : "bits", static_cast<long long>(p.places.size()),
                   p.places.size() == 1 ? "place" : "places");
    if (p.ends_early)
        report_err(r, MSG_ENDS_EARLY, p.name.c_str(), clock_time(p.end_place.at, p.rate).c_str());
}

const char *program_end_text(program_end why)
{
    // Any value other than the two tested reads as the end of the recording.
    return why == PROGRAM_SIGNAL_LOST    ? "signal lost"
           : why == PROGRAM_END_OF_SIGNAL ? "end of the signal"
                                          : "end of the recording";
}

std::string clock_time(long long samples, double rate)
{
    // Rounding to tenths comes before the split into minutes and seconds, so that a carry reaches
    // the minutes: 59.96 s becomes 600 tenths and prints 1:00.0, not 0:60.0. Minutes run on past
    // 59, and the rate must not be zero.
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
    // A dot before the last slash belongs to a directory, so the number goes at the end:
    // tapes.d/GAME becomes tapes.d/GAME-2, while GAME.CAS is split at 4 into GAME-2.CAS.
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? first.size()
                          : dot;
    return first.substr(0, at) + "-" + std::to_string(k) + first.substr(at);
}

void report_take(report &r, const takes_run &run, size_t before)
{
    // Without this test, a take that was not added would have the previous take's warnings
    // repeated under it.
    if (run.takes.size() <= before) return;
    const take_record &t = run.takes.back();
    // A failed take is not also blamed for a missing header. The next test is independent, so one
    // take can get both lines.
    if (!t.header_found && !t.failed) report_err(r, MSG_TAKE_NO_HEADER, t.name.c_str());
    if (t.signal_without_header)
        report_err(r, MSG_TAKE_SIGNAL_NO_HEADER, t.name.c_str(), clock_time(t.alone_lost_at, t.alone_lost_rate).c_str());
}

void report_side_notes(report &r, const side &s, const takes_run &run)
{
    // The pointer belongs to the run's own string, so it holds only while the takes stay
    // unchanged.
    auto name = [&](int take) { return run.takes[static_cast<size_t>(take)].name.c_str(); };
    for (const side_note &n : s.notes) {
        if (n.kind == side_note::HEADER_PIECE)
            report_err(r, MSG_TAKE_HEADER_PIECE, name(n.take), clock_time(n.at, n.rate).c_str());
        else if (n.kind == side_note::OVERLAPS)
            report_err(r, MSG_TAKE_OVERLAPS, name(n.take), clock_time(n.at, n.rate).c_str());
        else if (n.kind == side_note::REPEATS)
            report_err(r, MSG_TAKE_REPEATS, name(n.take), name(n.other));
        else
            report_err(r, MSG_TAKE_SHARES_NOTHING, name(n.take));
    }
}

// Names the parts in one of three forms. A tape from the sum of the takes has a single margin, so
// its parts show none of their own; otherwise each part carries its margin, as in "b.wav (margin
// 18.0 dB, inverted)".
std::string takes_line(const side_program &sp, const takes_run &run)
{
    std::string parts;
    for (const fused_part &part : sp.parts) {
        if (!parts.empty()) parts += ", ";
        if (sp.from_sum) {
            parts += run.takes[static_cast<size_t>(part.take)].name + (part.polarity < 0 ? " (inverted)" : "");
            continue;
        }
        parts += formatted("%s (margin %.1f dB%s)", run.takes[static_cast<size_t>(part.take)].name.c_str(),
                           part.margin_db, part.polarity < 0 ? ", inverted" : "");
    }
    if (sp.from_sum) return formatted(MSG_TAKES_SUM, parts.c_str(), sp.summary.margin_db);
    // With a single part there is nothing to tell apart, so the ordinary line serves even when
    // alone_from is set.
    if (sp.alone_from >= 0 && sp.parts.size() > 1)
        return formatted(MSG_TAKES_ALONE, parts.c_str(), run.takes[static_cast<size_t>(sp.alone_from)].name.c_str());
    return formatted(MSG_TAKES, parts.c_str(), sp.summary.margin_db);
}

void report_disagreeing(report &r, const std::string &name, const side_program &sp, const takes_run &run)
{
    for (const fused_part &part : sp.parts)
        if (part.disagreeing > 0 && sp.alone_from < 0)
            report_err(r, MSG_TAKE_DISAGREES, name.c_str(), run.takes[static_cast<size_t>(part.take)].name.c_str(),
                       part.disagreeing);
}
