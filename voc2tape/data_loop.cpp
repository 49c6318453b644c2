#include "data_loop.h"

#include <cmath>

#include "decision.h"

namespace {

// The data end where the decisions stop being sure: at the first of a
// stretch with this many unsure ones (before 8 sure ones in a row came).
const int END_UNSURE = 24;
const int SURE_AGAIN = 8;
// Doubts within this many samples (32 cells) of the last one belong to the
// same place.
const long long SAME_PLACE = 32 * 8;

// Counts `bits` doubtful bits at `at`, in the tape's byte `byte`; `last`
// is where the doubt before was.
void note_doubt(program_data &p, long long &last, long long at, long long byte, long long bits)
{
    p.doubtful_bits += bits;
    if (p.places.empty() || at - last > SAME_PLACE) p.places.push_back(doubtful_place{at, byte, 0});
    p.places.back().bits += bits;
    last = at;
}

}  // namespace

// The data loop: decisions into bytes, from bit 7 of the byte after the
// sync byte, until the recording or the tape signal ends. The bytes begin
// with the sync byte and end with the byte in progress.
void decode_data(decoder &d, int &next_high, tape_sink &tape, program_data &p)
{
    // As new, with the room of its places kept.
    std::vector<doubtful_place> places = std::move(p.places);
    places.clear();
    p = program_data();
    p.places = std::move(places);
    std::vector<unsigned char> &pending = *tape.pending;
    pending.assign(1, 0x66);
    if (d.ended) {
        // The sync byte itself was the byte in progress.
        p.end = samples_read(d);
        p.level_dbfs = 20.0 * std::log10(d.tape_swing / 32768.0);
        return;
    }
    unsigned value = 0;
    int bitindex = 7;
    const long long data_from = samples_read(d);
    long long cells = 0;
    // A stretch of unsure decisions: where it began, and the bytes then.
    long long suspect_from = -1;
    long long kept_bytes = 0;
    unsigned kept_value = 0;
    int kept_bitindex = 7;
    int unsure = 0, sure_streak = 0;
    long long unsure_swing = 0;  // summed over the unsure decisions of the stretch
    bool ended_by_signal = false;
    int previous_swing = d.tape_swing;
    long long last_doubt = 0;
    int high = next_high;  // in a register while the cells go by

    while (!d.ended) {
        const int bit = decide_bit(d, &high);
        ++cells;
        const bool judged = !d.ended;  // a window that reached past the end is not judged
        // Where the level steps by more than 8 dB from one cell to the next
        // (the edge of a dropout or a click), the window may have moved off
        // the cells.
        const bool stepped = 2 * d.last_swing > 5 * previous_swing ||
                             2 * previous_swing > 5 * d.last_swing;
        if (judged) previous_swing = d.last_swing;
        // A clear cell is tape signal with a plain bit: the common case
        // takes the short way.
        const bool quiet = judged && window_quiet(d);
        const bool clear = judged && !quiet && cell_clear(d);
        if (clear && !stepped && suspect_from < 0) {
            d.tape_swing += (d.last_swing - d.tape_swing) / 64;
            value |= static_cast<unsigned>(bit) << bitindex;
            if (--bitindex < 0) {
                pending.push_back(static_cast<unsigned char>(value));
                value = 0;
                bitindex = 7;
                // Out to the file while no stretch is in doubt.
                if (pending.size() >= 4096) sink_flush(tape);
            }
            continue;
        }
        // Any other cell is looked at closely.
        const long long at = samples_read(d) - d.last_shift;
        const bool sure = clear || (judged && !quiet && cell_found(d) &&
                                    halves_flat(decided_window(d)));
        const bool plain = clear || bit_plain(d);
        if (sure && (!plain || stepped)) note_doubt(p, last_doubt, at, sink_size(tape), 1);
        if (judged && !sure) {
            sure_streak = 0;
            if (suspect_from < 0) {
                suspect_from = at;
                kept_bytes = sink_size(tape);
                kept_value = value;
                kept_bitindex = bitindex;
                unsure = 0;
                unsure_swing = 0;
            }
            ++unsure;
            unsure_swing += d.last_swing;
        } else if (sure) {
            d.tape_swing += (d.last_swing - d.tape_swing) / 64;
            if (suspect_from >= 0 && ++sure_streak >= SURE_AGAIN) {
                // The signal came back: the unsure decisions were doubtful.
                note_doubt(p, last_doubt, suspect_from, kept_bytes, unsure);
                suspect_from = -1;
            }
        }
        value |= static_cast<unsigned>(bit) << bitindex;
        if (--bitindex < 0) {
            pending.push_back(static_cast<unsigned char>(value));
            value = 0;
            bitindex = 7;
        }
        if (suspect_from >= 0 && unsure >= END_UNSURE) {
            ended_by_signal = true;
            break;
        }
    }
    next_high = high;
    p.why = ended_by_signal ? PROGRAM_END_OF_SIGNAL : PROGRAM_END_OF_RECORDING;
    if (suspect_from >= 0) {
        // The signal ended where the unsure decisions began, unless it went
        // on as loud as the tape: then the decoder lost it there, and what
        // follows may be missing.
        if (unsure_swing > static_cast<long long>(unsure) * d.tape_swing / 4) {
            note_doubt(p, last_doubt, suspect_from, kept_bytes, unsure);
            p.why = PROGRAM_SIGNAL_LOST;
        }
        pending.resize(static_cast<size_t>(kept_bytes - tape.written));
        value = kept_value;
        bitindex = kept_bitindex;
        p.end = suspect_from;
    } else {
        p.end = samples_read(d);
    }
    (void)bitindex;
    pending.push_back(static_cast<unsigned char>(value));

    const double cell = cells ? static_cast<double>(samples_read(d) - data_from) / cells : 8;
    p.speed_percent = (8.0 / cell - 1.0) * 100.0;
    // The level: the tape's swing as the sure cells measured it.
    const double swing = d.tape_swing;
    p.level_dbfs = swing > 0 ? 20.0 * std::log10(swing / 32768.0) : -99.9;
}

