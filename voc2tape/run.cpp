#include "decode.h"

#include "header.h"
#include "messages.h"
#include "restore.h"

namespace {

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
    sound_source &source;
    decode_listener &listener;
    decoder &d;
    bool end_told = false;
    std::string channels_line;  // said with the first "Header detected"
};

// Where the sound ended with a VOC terminator, the listener hears so as
// soon as the decoder has read past it, before anything else.
void tell_end(run_state &s)
{
    if (s.end_told || !s.d.ended) return;
    s.end_told = true;
    if (source_end(s.source) == END_TERMINATOR) s.listener.message(MESSAGE_PROGRESS, MSG_END_OF_VOC);
}

void say(run_state &s, message_kind kind, const std::string &text)
{
    tell_end(s);
    s.listener.message(kind, text);
}

// The header search, the lock and the header run up to the sync pattern,
// again after each header that breaks off. True with the window at the
// first cell after the sync byte, *high the level it begins at and *start
// where the header's alternating bits began.
bool find_program(run_state &s, int &high, long long &start, signal_watch &watch)
{
    decoder &d = s.d;
    for (;;) {
        if (!find_header(d, start, &watch)) return false;
        header_run h;
        lock_header(d, h);
        say(s, MESSAGE_PROGRESS, MSG_HEADER_DETECTED);
        if (!s.channels_line.empty()) {
            say(s, MESSAGE_PROGRESS, s.channels_line);
            s.channels_line.clear();
        }
        header_step step = HEADER_GOES_ON;
        while (!d.ended && (step = next_header_bit(d, h)) == HEADER_GOES_ON) {
        }
        high = h.high;
        if (step == HEADER_SYNC) return true;
        if (d.ended && source_end(s.source) == END_FAILED) return false;
        // A signal that ends right after the sync byte leaves its last bit
        // (a 0) undecided: the pattern without it is the sync all the same.
        if (d.ended && (h.pattern & 0x7FFF) == SYNC_PATTERN >> 1) return true;
        say(s, MESSAGE_WARNING, formatted(MSG_HEADER_ERROR, h.bits));
    }
}

// The report lines of a program that is complete.
void tell_program(run_state &s, const program_summary &p)
{
    if (p.written) say(s, MESSAGE_REPORT, formatted(MSG_BYTES_WRITTEN, p.bytes));
    const std::string from = clock_time(p.start, p.rate), to = clock_time(p.end, p.rate);
    if (p.written)
        say(s, MESSAGE_REPORT, formatted(MSG_PROGRAM, p.number, p.bytes, p.name.c_str(),
                                         from.c_str(), to.c_str(), program_end_text(p.why)));
    else
        say(s, MESSAGE_REPORT, formatted(MSG_PROGRAM_SKIPPED, p.number, p.bytes, from.c_str(),
                                         to.c_str(), program_end_text(p.why)));
    say(s, MESSAGE_REPORT, formatted(MSG_SPEED_LEVEL, p.speed_percent, p.level_dbfs));
}

}  // namespace

report decode_recording(sound_source &source, decode_workspace &ws, decode_listener &listener)
{
    report r;
    decoder &d = ws.d;
    run_state s{source, listener, d, false, std::string()};
    say(s, MESSAGE_PROGRESS, MSG_READING);

    const preparation prep = prepare(source, ws.mono, ws.room);
    if (prep.channels > 1)
        s.channels_line = (prep.mix.second < 0 ? "Channel: " : "Channels: ") +
                          mix_name(prep.mix, prep.channels, TAPE_RATE) + "\n";
    // The times and the speed are those of the recording.
    const double rate = TAPE_RATE * prep.stretch;
    restored_feed feed(ws.mono, prep.restoration);
    decoder_start(d, feed);

    signal_watch watch;
    int programs = 0;
    bool doubt = false;
    int high = 0;
    std::string failed_output;  // the output that failed, and why
    int output_error = 0;
    for (;;) {
        long long start = 0;
        if (!find_program(s, high, start, watch)) break;
        tell_end(s);
        const program_target target =
            listener.program_found(programs + 1, source_recording_frame(source, start), rate);
        say(s, MESSAGE_PROGRESS, MSG_PROGRAM_DATA);
        tape_sink tape;
        sink_start(tape, target.output, ws.tape);
        program_data &data = ws.data;
        decode_data(d, high, tape, data);
        ++programs;

        const bool failed = d.ended && source_end(source) == END_FAILED;
        if (failed) ws.tape.pop_back();  // the reader stopped the run: no byte in progress
        sink_flush(tape);
        int error = tape.error;
        if (target.output) {
            const int finished = target.output->finish();
            if (!error) error = finished;
        }
        program_summary p;
        p.number = programs;
        p.name = target.name;
        p.written = target.output != nullptr;
        p.complete = !failed && !error;
        p.output_error = error;
        p.bytes = sink_size(tape);
        // Positions in the recording, with the silence that the source
        // passed over.
        p.start = source_recording_frame(source, start);
        p.end = source_recording_frame(source, data.end);
        p.rate = rate;
        p.why = data.why;
        // The decoder's speed times that of the conversion back to the
        // nominal speed.
        p.speed_percent = prep.stretch == 1
                              ? data.speed_percent
                              : (1 + data.speed_percent / 100) * prep.stretch * 100 - 100;
        p.level_dbfs = data.level_dbfs;
        p.places = data.places;
        for (doubtful_place &place : p.places) place.at = source_recording_frame(source, place.at);
        p.doubtful_bits = data.doubtful_bits;
        if (p.complete) tell_program(s, p);
        tell_end(s);
        listener.program_done(p);
        if (error) {
            failed_output = target.name;
            output_error = error;
        }
        if (!p.complete) break;
        if (!p.places.empty()) doubt = true;
        if (d.ended) break;
    }
    tell_end(s);

    source_outcome(source, r, d.ended);
    if (output_error) fail_file(r, "write", failed_output, output_error);
    if (source_end(source) == END_FAILED && d.ended) return r;
    if (programs == 0) {
        fail(r, 1, MSG_NO_HEADER);
        return r;
    }
    if (watch.lost_signal_at >= 0) {
        const long long at = source_recording_frame(source, watch.lost_signal_at);
        report_err(r, MSG_NO_HEADER_SIGNAL, clock_time(at, rate).c_str());
        listener.signal_without_header(at, rate);
        doubt = true;
    }
    if (doubt) fail(r, 2, MSG_MAY_BE_WRONG);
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
}
