#include "decode.h"

#include <cmath>

#include "header_search.h"
#include "messages.h"
#include "restore.h"

namespace {

// A header this much louder than the one before it (25 dB), beginning
// within this many seconds of it, makes that one its print-through echo.
const double ECHO_LOUDER = 17.8;
const double ECHO_WITHIN_SECONDS = 3;
// A header as much weaker than the program before it, beginning within this
// many seconds of that one's end, is its print-through echo after it (the
// tape one turn of the reel on).
const double ECHO_AFTER_SECONDS = 3;
// A program is in doubt when the chance that any of its bits is wrong is
// above this.
const double IN_DOUBT = 1e-3;

// The signal that the decoder reads: the mono feed, restored.
class restored_feed : public sample_feed {
public:
    restored_feed(mono_source &mono, const restore_filter &filter) : mono_(mono)
    {
        restore_start(restorer_, filter);
    }
    size_t read(sample_t *out, size_t n) override
    {
        n = mono_read(mono_, out, n);
        restore_run(restorer_, out, n);
        return n;
    }

private:
    mono_source &mono_;
    restorer restorer_;
};

struct run_state {
    run_state(sound_source &source_, decode_workspace &ws_, decode_listener &listener_, report &r_)
        : source(source_), ws(ws_), listener(listener_), line(ws_.line), r(r_)
    {
    }
    sound_source &source;
    decode_workspace &ws;
    decode_listener &listener;
    sample_line &line;
    report &r;
    preparation prep;
    double rate = 0;            // of the recording's signal, as the decoder reads it
    bool end_told = false;
    std::string channels_line;  // said with the first "Header detected"
    int programs = 0;           // given out so far
    bool doubt = false;         // one of them may be wrong
    std::string failed_output;  // the output that failed, and why
    int output_error = 0;
    bool stop = false;          // the run ends with the program given out last
    // The program given out last: its header's level and its end (signal
    // index), for the echo that may follow it.
    double last_level = 0, last_end = 0;
};

// Where the sound ended with a VOC terminator, the listener hears so as
// soon as the decoder has looked past it.
void tell_end(run_state &s)
{
    if (s.end_told || !s.line.reached_end) return;
    s.end_told = true;
    if (source_end(s.source) == END_TERMINATOR) s.listener.message(MESSAGE_PROGRESS, MSG_END_OF_VOC);
}

void say(run_state &s, message_kind kind, const std::string &text) { s.listener.message(kind, text); }

// Hands a program's bytes on: the first time, the listener is asked where
// they go.
bool give_bytes(run_state &s, decoded_program &p, int number, double rate, const unsigned char *bytes,
                size_t n)
{
    if (!p.found) {
        p.found = true;
        p.target = s.listener.program_found(number, source_recording_frame(s.source, p.start), rate);
        if (p.target.output && !p.held.empty()) p.error = p.target.output->write(p.held.data(), p.held.size());
        p.held.clear();
    }
    if (p.target.output && !p.error && n) p.error = p.target.output->write(bytes, n);
    return p.error == 0;
}

// The report lines of a program that is complete.
void tell_program(run_state &s, const program_summary &p)
{
    for (const std::string &line : program_report_lines(p)) say(s, MESSAGE_REPORT, line);
}

}  // namespace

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
    lines.push_back(formatted(MSG_SPEED_LEVEL, p.speed_percent, p.level_dbfs, p.margin_db));
    return lines;
}

namespace {

// What program `p` came to, numbered s.programs, with its output's `error`
// and whether it is `complete`.
program_summary summarize(const run_state &s, const decoded_program &p, int error, bool complete)
{
    const program_data &data = p.data;
    sound_source &source = s.source;
    program_summary sum;
    sum.number = s.programs;
    sum.name = p.target.name;
    sum.written = p.target.output != nullptr;
    sum.complete = complete;
    sum.output_error = error;
    sum.bytes = data.bytes;
    // Positions in the recording, with the silence that the source passed
    // over.
    sum.start = source_recording_frame(source, p.start);
    sum.end = source_recording_frame(source, std::llround(data.end));
    sum.rate = s.rate;
    sum.why = data.why;
    // The decoder's speed times that of the conversion back to the nominal
    // speed.
    const double speed = CELL_SAMPLES / data.period * s.prep.stretch;
    sum.speed_percent = (speed - 1) * 100;
    sum.level_dbfs = data.level > 0 ? 20 * std::log10(data.level / 2 / 32768) : -99.9;
    sum.margin_db = data.margin_db;
    // The verdict: the chance that a bit is wrong, and a signal that ends
    // before the tape's last byte.
    // (Not said of a sound that was cut short or failed: its error says it.)
    const sound_end source_ended = s.line.reached_end ? source_end(source) : END_NOT_YET;
    sum.ends_early = (!data.trailer || data.faded) && source_ended != END_CUT && source_ended != END_FAILED;
    if (data.chance_wrong > IN_DOUBT) {
        sum.places = data.places;
        sum.doubtful_bits = data.doubtful_bits;
        if (sum.places.empty()) sum.places.push_back(doubtful_place{std::llround(data.data_start), 1, 0});
        for (doubtful_place &place : sum.places) place.at = source_recording_frame(source, place.at);
    }
    if (sum.ends_early) sum.end_place = doubtful_place{sum.end, data.bytes - 1, 0};
    if (s.ws.keep_edges) {
        sum.edges = data.edges;
        sum.cell_at.reserve(data.cell_starts.size());
        for (double at : data.cell_starts) sum.cell_at.push_back(source_recording_frame(source, std::llround(at)));
        sum.edge_level = p.header_level;
        sum.edge_noise = data.edge_noise;
    }
    return sum;
}

// Gives the program out: its output finished, its report lines, its summary.
void finish(run_state &s, decoded_program &p)
{
    ++s.programs;
    const bool failed = s.line.reached_end && source_end(s.source) == END_FAILED;
    give_bytes(s, p, s.programs, s.rate, nullptr, 0);
    int error = p.error;
    if (p.target.output) {
        const int finished = p.target.output->finish();
        if (!error) error = finished;
    }
    const program_summary sum = summarize(s, p, error, !failed && !error);
    const bool in_doubt = p.data.chance_wrong > IN_DOUBT || sum.ends_early;
    if (sum.complete) tell_program(s, sum);
    if (p.data.why != PROGRAM_END_OF_RECORDING || !sum.complete) tell_end(s);
    s.listener.program_done(sum);
    if (error) {
        s.failed_output = p.target.name;
        s.output_error = error;
    }
    if (!sum.complete) s.stop = true;
    if (in_doubt && sum.complete) s.doubt = true;
    s.last_level = p.header_level;
    s.last_end = p.data.end;
}

// A header that `lock` found, far weaker than the program given out just
// before it and soon after that one's end: its print-through echo.
bool echo_after(const run_state &s, const header_lock &lock)
{
    return s.programs > 0 && lock.start - s.last_end < ECHO_AFTER_SECONDS * s.rate &&
           lock.clock.level * ECHO_LOUDER < s.last_level;
}

// The header from its lock to the sync byte; the judge measures the noise
// on it. The clock comes out at the first data cell, and `noise` is the
// noise on its start edge.
header_run_end follow_header(run_state &s, const header_lock &lock, cell_clock &clock, double &noise,
                             long long &bits)
{
    edge_judge &judge = s.ws.judge;
    judge_start(judge);
    double edge = lock.first_edge;
    noise = 0;
    for (const cell &c : lock.cells) {
        judge_add(judge, edge, c.bit, c.exact, noise);
        edge = c.end_edge;
        noise = c.end_noise;
    }
    clock = lock.clock;
    bits = std::llround((lock.boundary - lock.start) / clock.period) + static_cast<long long>(lock.cells.size());
    std::vector<cell> &cells = s.ws.cells;
    cells.clear();
    const header_run_end run = run_header(clock, s.line, cells, &bits);
    for (const cell &c : cells) {
        judge_add(judge, edge, c.bit, c.exact, noise);
        edge = c.end_edge;
        noise = c.end_noise;
    }
    return run;
}

// Tape signal without a header that the search just found, far weaker than
// the program given out before it and soon after that one's end: the rest
// of its print-through echo (whose header lay under the program), reported
// and passed over.
void lost_echo(run_state &s, header_search &search)
{
    const double at = search.signal_without_header;
    if (at < 0 || s.programs == 0 || at < s.last_end || at - s.last_end > ECHO_AFTER_SECONDS * s.rate ||
        !(search.signal_without_header_level * ECHO_LOUDER < s.last_level))
        return;
    report_err(s.r, MSG_ECHO_AFTER, clock_time(source_recording_frame(s.source, std::llround(at)), s.rate).c_str(),
               20 * std::log10(s.last_level / search.signal_without_header_level));
    search.signal_without_header = -1;
}

// The data of the program whose header `lock` found, into ws.program.
// `hold_all`: none of its bytes go out (it may be an echo).
void decode_program(run_state &s, const header_lock &lock, cell_clock &clock, double noise, bool hold_all)
{
    decoded_program &p = s.ws.program;
    p.start = std::llround(lock.start);
    p.header_level = clock.level;
    p.held.clear();
    p.found = false;
    p.target = program_target();
    p.error = 0;
    const int number = s.programs + 1;
    sound_source &source = s.source;
    decode_data(clock, s.line, s.ws.judge, clock.level, noise,
                [&](const unsigned char *b, size_t n, bool last) {
                    // A program that ends before any of its bytes went out
                    // waits: it may be the echo of the next one.
                    if ((last && !p.found) || hold_all) {
                        p.held.insert(p.held.end(), b, b + n);
                        return true;
                    }
                    return give_bytes(s, p, number, s.rate, b, n);
                },
                [&] { return source_end(source) == END_FAILED; }, p.data, s.ws.keep_edges);
}

// How the run ended: the source's errors and warnings, a failed output, no
// header, tape signal without one, a tape in doubt.
void end_run(run_state &s, const header_search &search)
{
    report &r = s.r;
    sound_source &source = s.source;
    source_outcome(source, r, s.line.reached_end);
    if (s.output_error) fail_file(r, "write", s.failed_output, s.output_error);
    if (source_end(source) == END_FAILED && s.line.reached_end) return;
    if (s.programs == 0) {
        fail(r, 1, MSG_NO_HEADER);
        return;
    }
    if (search.signal_without_header >= 0) {
        const long long at = source_recording_frame(source, std::llround(search.signal_without_header));
        report_err(r, MSG_NO_HEADER_SIGNAL, clock_time(at, s.rate).c_str());
        s.listener.signal_without_header(at, s.rate);
        s.doubt = true;
    }
    if (s.doubt) fail(r, 2, MSG_MAY_BE_WRONG);
}

}  // namespace

report decode_recording(sound_source &source, decode_workspace &ws, decode_listener &listener)
{
    report r;
    sample_line &line = ws.line;
    run_state s(source, ws, listener, r);
    say(s, MESSAGE_PROGRESS, MSG_READING);

    s.prep = prepare(source, ws.mono, ws.room);
    const preparation &prep = s.prep;
    if (prep.channels > 1)
        s.channels_line = (prep.mix.second < 0 ? "Channel: " : "Channels: ") +
                          mix_name(prep.mix, prep.channels, TAPE_RATE) + "\n";
    // The times and the speed are those of the recording.
    s.rate = TAPE_RATE * prep.stretch;
    restored_feed feed(ws.mono, prep.restoration);
    line_start(line, feed);
    header_search &search = ws.search;
    search = header_search();
    search_start(search, 0);

    decoded_program &current = ws.program;
    bool held_back = false;  // `current` waits: it may be the echo of the next program
    while (!s.stop) {
        header_lock lock;
        const bool found = find_header(search, line, 1LL << 62, lock);
        lost_echo(s, search);
        if (held_back) {
            // A header 25 dB or more above the held program's, soon after it:
            // that one was its print-through echo.
            held_back = false;
            if (found && lock.start - current.start < ECHO_WITHIN_SECONDS * s.rate &&
                lock.clock.level > ECHO_LOUDER * current.header_level) {
                report_err(r, MSG_ECHO, clock_time(source_recording_frame(source, current.start), s.rate).c_str(),
                           20 * std::log10(lock.clock.level / current.header_level));
            } else {
                finish(s, current);
                if (s.stop) break;
            }
        }
        tell_end(s);
        if (!found) break;
        say(s, MESSAGE_PROGRESS, MSG_HEADER_DETECTED);
        if (!s.channels_line.empty()) {
            say(s, MESSAGE_PROGRESS, s.channels_line);
            s.channels_line.clear();
        }
        cell_clock clock;
        double noise;
        long long bits;
        const header_run_end run = follow_header(s, lock, clock, noise, bits);
        if (run != HEADER_SYNC) {
            tell_end(s);
            if (line.reached_end && source_end(source) == END_FAILED) break;
            say(s, MESSAGE_WARNING, formatted(MSG_HEADER_ERROR, bits));
            // A recording that stops inside a header lost the program
            // whose header it was.
            if (run == HEADER_SIGNAL_ENDED) {
                s.doubt = true;
                break;
            }
            search_start(search, static_cast<long long>(clock.start));
            continue;
        }
        tell_end(s);
        say(s, MESSAGE_PROGRESS, MSG_PROGRAM_DATA);
        const bool echo = echo_after(s, lock);
        decode_program(s, lock, clock, noise, echo);
        if (current.data.why == PROGRAM_END_OF_RECORDING) tell_end(s);
        search_start(search, static_cast<long long>(current.data.resume));
        if (echo) {
            report_err(r, MSG_ECHO_AFTER, clock_time(source_recording_frame(source, current.start), s.rate).c_str(),
                       20 * std::log10(s.last_level / current.header_level));
            if (current.data.why == PROGRAM_END_OF_RECORDING) break;
            continue;
        }
        if (current.data.louder_after && !current.found) {
            held_back = true;  // decided at the next header
            continue;
        }
        finish(s, current);
        if (current.data.why == PROGRAM_END_OF_RECORDING) break;
    }
    if (held_back) finish(s, current);
    tell_end(s);
    end_run(s, search);
    return r;
}

void report_doubtful_places(report &r, const program_summary &p)
{
    // Places of doubt shown one by one; the rest are counted.
    const size_t shown_places = 5;
    const size_t shown = p.places.size() < shown_places ? p.places.size() : shown_places;
    for (size_t i = 0; i < shown; ++i)
        report_err(r, MSG_DOUBTFUL_PLACE, p.name.c_str(), clock_time(p.places[i].at, p.rate).c_str());
    if (!p.places.empty())
        report_err(r, MSG_DOUBTFUL_MORE, p.name.c_str(), p.doubtful_bits,
                   static_cast<long long>(p.places.size()));
    if (p.ends_early)
        report_err(r, MSG_ENDS_EARLY, p.name.c_str(), clock_time(p.end_place.at, p.rate).c_str());
}
