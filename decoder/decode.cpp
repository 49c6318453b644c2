#include "decode.h"

#include <cmath>

#include "cell_clock.h"
#include "data_loop.h"
#include "edge_judge.h"
#include "header_search.h"
#include "mono.h"
#include "prepare.h"
#include "restore.h"
#include "sample_line.h"

// A program decoded, before it goes out (one that turns out to be the echo
// of the next goes nowhere).
struct decoded_program {
    long long start = 0;
    double header_level = 0;
    program_data data;
    std::vector<unsigned char> held;  // bytes not yet given to an output
    bool found = false;               // the observer was asked where it goes
    program_target target;
    int error = 0;
};

struct decode_workspace::room {
    mono_source mono;
    prepare_room prep;
    sample_line line;
    header_search search;
    edge_judge judge;
    std::vector<cell> cells;
    decoded_program program;
};

decode_workspace::decode_workspace() : room_(new room) {}
decode_workspace::~decode_workspace() = default;

namespace {

// A header this much louder than the one before it (25 dB), beginning
// within this many seconds of it, makes that one its print-through echo.
const double ECHO_LOUDER = 17.8;
const double ECHO_WITHIN_SECONDS = 3;
// A header as much weaker than the program before it, beginning within this
// many seconds of that one's end, is its print-through echo after it (the
// tape one turn of the reel on).
const double ECHO_AFTER_SECONDS = 3;

// The signal that the decoder reads: the mono feed, restored (the fit of
// the hum looking a little ahead).
class restored_feed : public sample_feed {
public:
    restored_feed(mono_source &mono, const restore_filter &filter) : mono_(mono), ahead_(filter.fit)
    {
        restore_start(restorer_, filter);
    }
    size_t read(sample_t *out, size_t n) override
    {
        if (!ahead_) {
            n = mono_read(mono_, out, n);
            restore_run(restorer_, out, n);
            return n;
        }
        const size_t held = std::min(next_.size(), n);
        std::copy(next_.begin(), next_.begin() + static_cast<long>(held), out);
        next_.erase(next_.begin(), next_.begin() + static_cast<long>(held));
        n = held + (held < n ? mono_read(mono_, out + held, n - held) : 0);
        const size_t had = next_.size();
        next_.resize(RESTORE_AHEAD);
        next_.resize(had + mono_read(mono_, next_.data() + had, RESTORE_AHEAD - had));
        restore_run(restorer_, out, n, next_.data(), next_.size());
        return n;
    }

private:
    mono_source &mono_;
    restorer restorer_;
    bool ahead_;
    std::vector<sample_t> next_;  // read from the feed, not yet handed out
};

struct run_state {
    run_state(sound_source &source_, decode_workspace &ws, decode_observer &observer_, decode_outcome &o_)
        : source(source_), in(ws.inside()), keep_edges(ws.keep_edges), observer(observer_), line(in.line), o(o_)
    {
    }
    sound_source &source;
    decode_workspace::room &in;
    bool keep_edges;
    decode_observer &observer;
    sample_line &line;
    decode_outcome &o;
    preparation prep;
    double rate = 0;             // of the recording's signal, as the decoder reads it
    bool end_told = false;
    bool channels_told = false;  // (with the first header)
    bool stop = false;           // the run ends with the program given out last
    size_t echoes_given = 0;     // echoes in o.echoes already told with the program after them
    // The program given out last: its header's level and its end (signal
    // index), for the echo that may follow it.
    double last_level = 0, last_end = 0;
};

void tell(run_state &s, decode_step step)
{
    decode_event e;
    e.step = step;
    s.observer.event(e);
}

// Where the sound ended with a VOC terminator, the observer hears so as
// soon as the decoder has looked past it.
void tell_end(run_state &s)
{
    if (s.end_told || !s.line.reached_end) return;
    s.end_told = true;
    if (source_end(s.source) == END_TERMINATOR) tell(s, STEP_END_OF_VOC);
}

// Hands a program's bytes on: the first time, the observer is asked where
// they go.
bool give_bytes(run_state &s, decoded_program &p, int number, double rate, const unsigned char *bytes,
                size_t n)
{
    if (!p.found) {
        p.found = true;
        p.target = s.observer.program_found(number, source_recording_frame(s.source, p.start), rate);
        if (p.target.output && !p.held.empty()) p.error = p.target.output->write(p.held.data(), p.held.size());
        p.held.clear();
    }
    if (p.target.output && !p.error && n) p.error = p.target.output->write(bytes, n);
    return p.error == 0;
}

// What program `p` came to, numbered s.o.programs, with its output's `error`
// and whether it is `complete`.
program_summary summarize(const run_state &s, const decoded_program &p, int error, bool complete)
{
    const program_data &data = p.data;
    sound_source &source = s.source;
    program_summary sum;
    sum.number = s.o.programs;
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
    if (s.keep_edges) {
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
    ++s.o.programs;
    const bool failed = s.line.reached_end && source_end(s.source) == END_FAILED;
    give_bytes(s, p, s.o.programs, s.rate, nullptr, 0);
    int error = p.error;
    if (p.target.output) {
        const int finished = p.target.output->finish();
        if (!error) error = finished;
    }
    program_summary sum = summarize(s, p, error, !failed && !error);
    if (s.o.echoes.size() > s.echoes_given) {
        // The echo passed over just before this program was this one's.
        sum.echo_at = s.o.echoes.back().at;
        sum.echo_db = s.o.echoes.back().below_db;
        s.echoes_given = s.o.echoes.size();
    }
    const bool in_doubt = p.data.chance_wrong > IN_DOUBT || sum.ends_early;
    if (sum.complete) {
        decode_event e;
        e.step = STEP_PROGRAM_ENDED;
        e.program = &sum;
        s.observer.event(e);
    }
    if (p.data.why != PROGRAM_END_OF_RECORDING || !sum.complete) tell_end(s);
    s.observer.program_done(sum);
    if (error) {
        s.o.failed_output = p.target.name;
        s.o.output_error = error;
    }
    if (!sum.complete) s.stop = true;
    if (in_doubt && sum.complete) s.o.doubt = true;
    s.last_level = p.header_level;
    s.last_end = p.data.end;
}

// A header that `lock` found, far weaker than the program given out just
// before it and soon after that one's end: its print-through echo.
bool echo_after(const run_state &s, const header_lock &lock)
{
    return s.o.programs > 0 && lock.start - s.last_end < ECHO_AFTER_SECONDS * s.rate &&
           lock.clock.level * ECHO_LOUDER < s.last_level;
}

// The header from its lock to the sync byte; the judge measures the noise
// on it. The clock comes out at the first data cell, and `noise` is the
// noise on its start edge.
header_run_end follow_header(run_state &s, const header_lock &lock, cell_clock &clock, double &noise,
                             long long &bits)
{
    edge_judge &judge = s.in.judge;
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
    std::vector<cell> &cells = s.in.cells;
    cells.clear();
    // (A single take's clock follows a step of speed in the header at once;
    // a take to be fused keeps its clock as it was.)
    clock.measure_steps = !s.keep_edges;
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
// of its print-through echo (whose header lay under the program), told and
// passed over.
void lost_echo(run_state &s, header_search &search)
{
    const double at = search.signal_without_header;
    if (at < 0 || s.o.programs == 0 || at < s.last_end || at - s.last_end > ECHO_AFTER_SECONDS * s.rate ||
        !(search.signal_without_header_level * ECHO_LOUDER < s.last_level))
        return;
    s.o.echoes_after.push_back(echo_passed{source_recording_frame(s.source, std::llround(at)),
                                           20 * std::log10(s.last_level / search.signal_without_header_level)});
    search.signal_without_header = -1;
}

// The data of the program whose header `lock` found, into in.program.
// `hold_all`: none of its bytes go out (it may be an echo).
void decode_program(run_state &s, const header_lock &lock, cell_clock &clock, double noise, bool hold_all)
{
    decoded_program &p = s.in.program;
    p.start = std::llround(lock.start);
    p.header_level = clock.level;
    p.held.clear();
    p.found = false;
    p.target = program_target();
    p.error = 0;
    const int number = s.o.programs + 1;
    sound_source &source = s.source;
    long long given = 0;  // bytes handed on
    decode_data(clock, s.line, s.in.judge, clock.level, noise,
                [&](const unsigned char *b, size_t n, bool last) {
                    // A program that ends before any of its bytes went out
                    // waits: it may be the echo of the next one.
                    if ((last && !p.found) || hold_all) {
                        p.held.insert(p.held.end(), b, b + n);
                        return true;
                    }
                    if (!give_bytes(s, p, number, s.rate, b, n)) return false;
                    given += static_cast<long long>(n);
                    decode_event e;
                    e.step = STEP_PROGRAM_BYTES;
                    e.bytes = given;
                    s.observer.event(e);
                    return true;
                },
                [&] { return source_end(source) == END_FAILED; }, p.data, s.keep_edges);
}

// How the run ended: the source's errors and warnings, tape signal without a
// header.
void end_run(run_state &s, const header_search &search)
{
    decode_outcome &o = s.o;
    sound_source &source = s.source;
    source_outcome(source, o.source, s.line.reached_end);
    o.source_failed = source_end(source) == END_FAILED && s.line.reached_end;
    if (o.source_failed || o.programs == 0) return;
    if (search.signal_without_header >= 0) {
        o.signal_without_header = source_recording_frame(source, std::llround(search.signal_without_header));
        s.observer.signal_without_header(o.signal_without_header, s.rate);
        o.doubt = true;
    }
}

}  // namespace

decode_outcome decode_run(sound_source &source, decode_workspace &ws, decode_observer &observer)
{
    decode_outcome o;
    run_state s(source, ws, observer, o);
    decode_workspace::room &in = s.in;
    sample_line &line = in.line;
    tell(s, STEP_READING);

    s.prep = prepare(source, in.mono, in.prep);
    const preparation &prep = s.prep;
    // The times and the speed are those of the recording.
    s.rate = o.rate = TAPE_RATE * prep.stretch;
    restored_feed feed(in.mono, prep.restoration);
    line_start(line, feed);
    header_search &search = in.search;
    search = header_search();
    search_start(search, 0);

    decoded_program &current = in.program;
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
                o.echoes.push_back(echo_passed{source_recording_frame(source, current.start),
                                               20 * std::log10(lock.clock.level / current.header_level)});
            } else {
                finish(s, current);
                if (s.stop) break;
            }
        }
        tell_end(s);
        if (!found) break;
        tell(s, STEP_HEADER_FOUND);
        if (prep.channels > 1 && !s.channels_told) {
            s.channels_told = true;
            decode_event e;
            e.step = STEP_CHANNELS;
            e.mix = prep.mix;
            e.channels = prep.channels;
            observer.event(e);
        }
        cell_clock clock;
        double noise;
        long long bits;
        const header_run_end run = follow_header(s, lock, clock, noise, bits);
        if (run != HEADER_SYNC) {
            tell_end(s);
            if (line.reached_end && source_end(source) == END_FAILED) break;
            decode_event e;
            e.step = STEP_HEADER_BROKE;
            e.bits = bits;
            observer.event(e);
            // A recording that stops inside a header lost the program
            // whose header it was.
            if (run == HEADER_SIGNAL_ENDED) {
                s.o.doubt = true;
                break;
            }
            search_start(search, static_cast<long long>(clock.start));
            continue;
        }
        tell_end(s);
        tell(s, STEP_PROGRAM_DATA);
        const bool echo = echo_after(s, lock);
        decode_program(s, lock, clock, noise, echo);
        if (current.data.why == PROGRAM_END_OF_RECORDING) tell_end(s);
        search_start(search, static_cast<long long>(current.data.resume));
        if (echo) {
            o.echoes_after.push_back(echo_passed{source_recording_frame(source, current.start),
                                                 20 * std::log10(s.last_level / current.header_level)});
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
    return o;
}
