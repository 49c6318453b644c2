#include "program_end.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "header_search.h"

namespace {

// The signal is there while the recent edges are this large against the
// program's level, or this many times the noise (a dropout with a clean
// margin), but never below this share of the level.
const double PRESENT_LEVEL = 0.3;
const double PRESENT_NOISE = 4;
const double PRESENT_FLOOR = 0.03;
// (For a take to be fused, whose clock runs on moved by no edge: a clean
// dropout down to this share is followed, not run through.)
const double PRESENT_FLOOR_TAKE = 0.003;
// The mean of the recent edges falls to that floor within this many cells
// after the signal ends: where it did, the end is looked for this far back,
// at the last edge this large against the level.
const long long LAG_CELLS = 64;
const double LAST_CLEAR = 0.02;
// A weak stretch is bridged when this many cells in a row come back; one of
// at least this many cells may be a gap before another program's header.
const int BACK_CELLS = 8;
const long long GAP_CELLS = 24;
// A weak stretch of this many seconds ends the program (soon enough that a
// tape read as it plays is out well within a second of its end), and so does a
// silence of this many when the signal comes back.
const double GAP_SECONDS = 0.6;
const double BRIDGE_SECONDS = 0.25;
// A gap is silent where its edges are no larger than this many times the noise.
const double SILENT_NOISE = 1.5;
// The clock runs on where the edges fall below this share of the level.
const double HOLD_LEVEL = 0.5;
// After a bridged stretch, the clock is checked this many cells on: it
// landed when it moved less than this share of a cell from where it ran on
// to.
const long long LANDING_CELLS = 24;
const double LANDED = 0.3;
// An edge this many times the noise moves the clock's phase where it runs on.
const double HOLD_CLEAR = 2.5;
// A signal this many times louder than the program, for this many cells,
// takes over from it.
const double LOUDER = 8;
const int LOUDER_CELLS = 8;
const double RISE_LIMIT = 4;
// The swing of the signal is measured on the cells this large against the level.
const double SWING_CELLS = 0.5;
// A header is looked for this far after the signal comes back.
const double HEADER_AFTER_SECONDS = 0.3;
// At the end, the cells after the last edge this large against the level
// are past the signal, and so is a quiet tail after a fall of this much
// (print-through after the program).
const double LAST_EDGE = 0.25;
// The trailing byte's closing edge to blank tape, half the size of the
// others, counts when it stands this far above the noise and the level.
const double CLOSING_NOISE = 3, CLOSING_LEVEL = 0.1;
const long long TRIM_CELLS = 64;
const double TAIL_FALL = 0.1, TAIL_LEVEL = 0.3;
const long long TAIL_CELLS = 400;
// The signal fades when the level of its last cells falls below this share
// of the level before.
const double FADED = 0.5;
// Alternating bits in a row that may be the header of a program right after
// this one; the header search gives up after this many cells.
const long long BACK_TO_BACK_HEADER = 256;
const long long HEADER_SEARCH_CELLS = 2200;

// The program ends at cell `end_cell`; the next header is looked for from `resume`.
bool ends(end_watch &w, program_data &out, long long end_cell, double resume, bool trim)
{
    w.end_cell = end_cell;
    w.trim = trim;
    out.why = PROGRAM_END_OF_SIGNAL;
    out.resume = resume;
    return true;
}

// The signal came back at cell `back` after a gap: true when a header
// begins there, or when the gap was a silence too long for the clock to run
// on through it (what follows is not this program's next bits). Else the
// clock ran on through the gap at its period, and where it lands tells
// whether its cells were counted. (`keep_edges`: a take to be fused bridges
// any silence; another take may hold what it lost.)
bool new_start_after_gap(const end_watch &w, const held_cells &held, long long back, sample_line &line,
                         bool keep_edges)
{
    header_search search;
    search_start(search, static_cast<long long>(held(back).start) - 200);
    header_lock lock;
    if (find_header(search, line, static_cast<long long>(held(back).start + HEADER_AFTER_SECONDS * TAPE_RATE), lock,
                    true))
        return true;
    if (back - w.weak_from < w.bridge_cells || keep_edges) return false;
    double sum = 0;
    for (long long j = w.weak_from; j < back; ++j) sum += held(j).size;
    // (Noise alone at the clock's phase: edges of about 0.8 times the noise.)
    return sum / static_cast<double>(back - w.weak_from) < std::max(SILENT_NOISE * w.noise, LAST_CLEAR * w.level);
}

// The byte of cells `from` to `from` + 7, the last of the program: where
// its bits were read as ones and its closing edge to blank tape (the end edge
// of its last cell) stands clear of the noise, it is the tape's trailing
// byte, whole, and none of its bits is in doubt. (The bit before it keeps its
// doubt: it rests on the trailing byte's first edge too.)
void trailer_known(const end_watch &w, held_cells &held, long long from)
{
    for (long long j = from; j < from + 8; ++j)
        if (held(j).bit != 1) return;
    if (!(held(from + 7).size > std::max(CLOSING_NOISE * w.noise, CLOSING_LEVEL * w.level))) return;
    for (long long j = from; j < from + 8; ++j) held(j).known = true;
}

}  // namespace

double cut_chance(double closing, const held_cells &held, long long from, double noise)
{
    double half = 0;
    for (long long j = from; j < from + 7; ++j) half += held(j).size;
    half /= 14;
    const double sigma = noise / NOISE_CALIBRATION;
    if (!(half > 0) || !(sigma > 0)) return 0.5;
    const double llr = (closing * half - half * half / 2) / (sigma * sigma);
    return llr <= 0 ? 0.5 : std::min(0.5, 1 / (1 + std::exp(llr)));
}

void watch_start(end_watch &w, double header_level, double period, bool take)
{
    w = end_watch();
    w.take = take;
    w.level = w.recent = w.highest = header_level;
    // (A weak stretch stays within the cells held.)
    w.gap_cells = std::min(HOLD - LAG_CELLS, static_cast<long long>(GAP_SECONDS * TAPE_RATE / period));
    w.bridge_cells = std::min(w.gap_cells, static_cast<long long>(BRIDGE_SECONDS * TAPE_RATE / period));
}

void signal_lost(end_watch &w, const cell_clock &clock, const sample_line &line, long long n, program_data &out)
{
    if (line.reached_end) return;
    w.end_cell = n;
    out.why = PROGRAM_SIGNAL_LOST;
    out.resume = clock.start;
}

bool header_follows(end_watch &w, const cell &c, const cell_clock &clock, sample_line &line, const held_cells &held,
                    long long n, program_data &out)
{
    w.alternating = c.bit != w.last_bit ? w.alternating + 1 : 0;
    w.last_bit = c.bit;
    if (w.alternating != BACK_TO_BACK_HEADER || w.weak_from >= 0) return false;
    cell_clock ahead = clock;
    std::vector<cell> cells;
    long long bits = 0;
    if (run_header(ahead, line, cells, &bits, HEADER_SEARCH_CELLS) != HEADER_SYNC) return false;
    const long long end_cell = n - BACK_TO_BACK_HEADER;
    return ends(w, out, end_cell, held(end_cell).start - 4 * clock.period, false);
}

void watch_cell(end_watch &w, const held_cells &held, long long i, double noise)
{
    w.recent += (held(i).size - w.recent) / 8;
    w.noise = noise;
    w.strong = w.recent > PRESENT_LEVEL * w.level ||
               w.recent > std::max(PRESENT_NOISE * noise, (w.take ? PRESENT_FLOOR_TAKE : PRESENT_FLOOR) * w.level);
}

bool louder_takes_over(end_watch &w, const held_cells &held, long long i, const cell_clock &clock, program_data &out)
{
    if (!(held(i).size > LOUDER * w.highest)) {
        w.louder_run = 0;
        return false;
    }
    if (w.louder_run++ == 0) w.louder_from = i;
    if (w.louder_run < LOUDER_CELLS) return false;
    out.louder_after = true;
    return ends(w, out, w.louder_from, held(w.louder_from).start - 4 * clock.period, false);
}

void hold_through_weak(const end_watch &w, cell_clock &clock, double &steady_period, bool keep_edges)
{
    // (Edges clear of the noise still move its phase, for a single take: a
    // long weak stretch that can be read keeps the clock on it.)
    clock.hold_clear = keep_edges ? 0 : HOLD_CLEAR * w.noise;
    // It runs on at the period it had before the stretch began (the first
    // weak cells, before the hold, may have moved it).
    const bool hold = w.weak_from >= 0 || w.recent < HOLD_LEVEL * w.level;
    if (hold && !clock.hold) clock.period = steady_period;
    if (!hold) steady_period += (clock.period - steady_period) / 64;
    clock.hold = hold;
}

bool weak_stretch(end_watch &w, const cell &c, const held_cells &held, long long i, long long committed,
                  sample_line &line, cell_clock &clock, bool keep_edges, program_data &out)
{
    if (w.weak_from < 0) {
        if (!w.strong) {
            // The signal ended at its last clear edge (the mean lags).
            w.weak_from = i;
            for (long long j = i; j >= 0 && j > i - LAG_CELLS && j >= committed; --j)
                if (held(j).size > std::max(3 * w.noise, LAST_CLEAR * w.level)) {
                    w.weak_from = j + 1;
                    break;
                }
            w.strong_run = 0;
        } else if (held(i).size < RISE_LIMIT * w.highest) {
            // (A far louder signal that comes is not the program's level.)
            w.level += (clock.level - w.level) / 64;
            w.highest = std::max(w.highest, w.level);
            if (held(i).size > SWING_CELLS * w.level) {
                w.swing_sum += c.swing;
                ++w.swing_count;
            }
        }
        return false;
    }
    if (!w.strong) {
        w.strong_run = 0;
        if (i - w.weak_from < w.gap_cells) return false;
        return ends(w, out, w.weak_from, held(w.weak_from).start + CELL_SAMPLES, true);
    }
    if (++w.strong_run != BACK_CELLS) return false;
    const long long back = i - (BACK_CELLS - 1);
    // After a gap: another program's header, or the same program.
    if (back - w.weak_from >= GAP_CELLS && new_start_after_gap(w, held, back, line, keep_edges))
        return ends(w, out, w.weak_from, held(back).start - 200, true);
    w.weak_from = -1;    // a dropout, bridged
    clock.recheck = 32;  // (a splice may have moved the cells by half a cell)
    // The clock ran on through it: where it lands is seen from the edges
    // after it, a few cells on.
    w.landing_cell = i + LANDING_CELLS;
    w.landing_start = clock.start;
    w.landing_period = clock.period;
    return false;
}

void check_landing(end_watch &w, long long i, const cell_clock &clock)
{
    if (w.landing_cell < 0 || i < w.landing_cell) return;
    const double ran_to = w.landing_start + LANDING_CELLS * w.landing_period;
    if (std::fabs(clock.start - ran_to) > LANDED * w.landing_period && w.uncounted_from < 0)
        w.uncounted_from = w.landing_cell - LANDING_CELLS;
    w.landing_cell = -1;
}

void find_end(end_watch &w, held_cells &held, long long n, long long committed, const sample_line &line,
              program_data &out)
{
    if (w.end_cell < 0) {
        // The recording ended: a weak stretch up to its end is not part of
        // the program.
        out.resume = static_cast<double>(line_end(line));
        w.end_cell = w.weak_from >= 0 ? w.weak_from : n;
        if (w.weak_from >= 0) out.why = PROGRAM_END_OF_SIGNAL;
        w.trim = true;
    }
    long long &end_cell = w.end_cell;
    const double level = w.level;
    if (w.trim) {
        // Nor are the cells after its last clear edge (hum or hiss that
        // follows the signal, a recording that stops).
        long long last = end_cell - 1;
        while (last >= committed && end_cell - last < TRIM_CELLS && held(last).size < LAST_EDGE * level) --last;
        if (end_cell - last < TRIM_CELLS && last >= committed && last >= 0) end_cell = last + 1;
    }
    // Print-through after the end: a fall to a tenth, quiet up to the end.
    double tail = 0;
    long long k = end_cell - 1;
    for (; k >= committed && k >= 0; --k) {
        tail += (held(k).size - tail) / 16;
        if (end_cell - k > 16 && tail > TAIL_LEVEL * level) break;
    }
    if (k >= committed && k >= 0 && end_cell - k > TAIL_CELLS) {
        double sum = 0;
        for (long long j = k + 16; j < end_cell; ++j) sum += held(j).size;
        if (sum / static_cast<double>(std::max(1LL, end_cell - k - 16)) < TAIL_FALL * level) {
            long long cut = k;
            while (cut < end_cell && held(cut).size > TAIL_LEVEL * level) ++cut;
            end_cell = cut;
        }
    }
    const long long byte_start = end_cell - end_cell % 8;
    // (Not for a take to be fused: the fusion lines its takes' ends up from
    // their edges as they are.)
    const bool signal_ended = w.trim && !w.take && out.why == PROGRAM_END_OF_SIGNAL;
    if (signal_ended && end_cell % 8 == 0 && end_cell >= 8 && end_cell - 8 > n - static_cast<long long>(HELD_RING) &&
        end_cell <= n && end_cell > committed) {
        // The end falls after a whole byte: where it was read as the
        // trailing byte, closed by its edge to blank tape, its bits are the
        // format's (those not yet final).
        trailer_known(w, held, end_cell - 8);
    } else if (signal_ended && end_cell % 8 != 0 && byte_start + 7 < n && byte_start >= committed) {
        // The trailing byte's last bit, a 1, closes with the edge to blank
        // tape, half the size of the others (noise may turn it, and the
        // rising noise where the weak stretch begins may have hidden the
        // trailing byte's last cells): where the signal ended before the
        // recording (a recording that stops inside a run of 0xFF bytes is no
        // trailing byte) and the byte that the end falls in was read as seven
        // ones with its last cell there, it is the trailing byte.
        bool ones = true;
        for (long long j = byte_start; j < byte_start + 7; ++j) ones = ones && held(j).bit == 1;
        if (ones) {
            // Without its closing edge to blank tape standing above the
            // noise, the recording may as well have been cut inside a run of
            // 0xFF bytes: the bit is the format's, but in doubt.
            const double closing = held(byte_start + 7).size;
            const bool closed = closing > std::max(CLOSING_NOISE * w.noise, CLOSING_LEVEL * level);
            held(byte_start + 7).bit = 1;
            held(byte_start + 7).known = closed;
            if (!closed) held(byte_start + 7).chance = cut_chance(closing, held, byte_start, w.noise);
            end_cell = byte_start + 8;
            trailer_known(w, held, byte_start);
        }
    }
}

bool faded_out(const held_cells &held, long long end_cell, long long n, long long committed)
{
    double last_sum = 0, before_sum = 0;
    long long last_n = 0, before_n = 0;
    for (long long j = std::max(committed - 0, end_cell - 400); j < end_cell - 1; ++j) {
        if (j < 0 || j < n - static_cast<long long>(HELD_RING)) continue;
        if (j >= end_cell - 65) {
            last_sum += held(j).size;
            ++last_n;
        } else {
            before_sum += held(j).size;
            ++before_n;
        }
    }
    return last_n && before_n && last_sum / last_n < FADED * (before_sum / before_n);
}
