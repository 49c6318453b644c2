#include "data_loop.h"

#include <algorithm>
#include <cmath>

#include "header_search.h"

namespace {

// Cells held before their bits are final: what an end found later may
// still drop (a second of weak signal, the quiet tail of an echo).
const long long HOLD = 3072;
const size_t RING = 4096;           // a power of two, more than HOLD
// The signal is there while the recent edges are this large against the
// program's level, or this many times the noise (a dropout with a clean
// margin), but never below this share of the level.
const double PRESENT_LEVEL = 0.3;
const double PRESENT_NOISE = 4;
const double PRESENT_FLOOR = 0.003;
// The mean of the recent edges falls to that floor within this many cells
// after the signal ends: where it did, the end is looked for this far back,
// at the last edge this large against the level.
const long long LAG_CELLS = 64;
const double LAST_CLEAR = 0.02;
// A weak stretch is bridged when this many cells in a row come back; one of
// at least this many cells may be a gap before another program's header.
const int BACK_CELLS = 8;
const long long GAP_CELLS = 24;
// A weak stretch of this many seconds ends the program, and so does a
// silence of this many when the signal comes back.
const double GAP_SECONDS = 1.0;
const double BRIDGE_SECONDS = 0.1;
// The clock of a take to be fused runs on where the edges fall below this share of the level.
const double HOLD_LEVEL = 0.5;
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
const long long TRIM_CELLS = 64;
const double TAIL_FALL = 0.1, TAIL_LEVEL = 0.3;
const long long TAIL_CELLS = 400;
// The signal fades when the level of its last cells falls below this share
// of the level before.
const double FADED = 0.5;
// Alternating bits in a row that may be the header of a program right after
// this one; a header has this many cells.
const long long BACK_TO_BACK_HEADER = 256;
const long long HEADER_SEARCH_CELLS = 2200;

struct held_cell {
    double start = 0;
    double size = 0;  // |end edge|
    double edge = 0;  // the end edge, signed
    double chance = -1;  // of the bit being wrong; -1 until judged
    int bit = 0;
};

struct committer {
    const byte_sink &sink;
    program_data &out;
    std::vector<unsigned char> pending;
    byte_packer packer;
    long long bytes = 1;  // the sync byte
    long long last_doubt = -1000000;
    int last_byte = -1;  // the last whole byte
    bool failed = false;
    bool out_once = false;  // bytes have gone out

    void put(const held_cell &c, long long index)
    {
        if (!out_once) flush();
        out.chance_wrong += c.chance;
        if (c.chance >= DOUBTFUL)
            count_doubt(out.places, out.doubtful_bits, last_doubt, index, std::llround(c.start), bytes);
        put_bit(c.bit);
    }
    // Bits that hold no doubt.
    void put_bits(const unsigned char *bits, size_t k)
    {
        if (!out_once) flush();
        size_t b = 0;
        while (b < k && packer.in_progress()) put_bit(bits[b++]);
        for (; b + 8 <= k; b += 8) push_byte(pack_byte(bits + b));
        while (b < k) put_bit(bits[b++]);
    }
    // A bit that holds no doubt.
    void put_bit(int bit)
    {
        unsigned byte;
        if (packer.put(bit, byte)) push_byte(byte);
    }
    // A whole byte.
    void push_byte(unsigned v)
    {
        pending.push_back(static_cast<unsigned char>(v));
        last_byte = static_cast<int>(v);
        ++bytes;
        if (pending.size() >= 4096) flush();
    }
    void flush(bool last = false)
    {
        out_once = true;
        if (!failed && !sink(pending.data(), pending.size(), last)) failed = true;
        pending.clear();
    }
};

}  // namespace

void decode_data(cell_clock &clock, sample_line &line, edge_judge &judge, double header_level,
                 double start_edge_noise, const byte_sink &sink, const std::function<bool()> &sound_failed,
                 program_data &out, bool keep_edges)
{
    std::vector<doubtful_place> places = std::move(out.places);
    std::vector<float> edges = std::move(out.edges);
    std::vector<double> cell_starts = std::move(out.cell_starts);
    places.clear();
    edges.clear();
    cell_starts.clear();
    out = program_data();
    out.places = std::move(places);
    out.edges = std::move(edges);
    out.cell_starts = std::move(cell_starts);
    if (keep_edges) out.edges.push_back(static_cast<float>(clock.start_edge));
    clock.steady = keep_edges;
    double steady_period = clock.period;  // (for keep_edges) the period lately, slowly
    out.data_start = clock.start;
    judge_data_begin(judge);
    std::vector<held_cell> ring(RING);
    auto held = [&](long long i) -> held_cell & { return ring[static_cast<size_t>(i) & (RING - 1)]; };
    committer commit{sink, out, {}, {}};
    // The sync byte goes out with the first bytes that are final: by then
    // the program has gone on for seconds, longer than a print-through echo
    // lasts before the program it echoes.
    commit.pending.push_back(SYNC_BYTE);

    long long n = 0, committed = 0;
    double level = header_level, recent = header_level;
    double highest = header_level;  // the program's level at its loudest
    double swing_sum = 0;           // the signal's swing, over the cells of the program
    long long swing_count = 0;
    long long weak_from = -1, louder_from = -1;
    int strong_run = 0, louder_run = 0;
    long long end_cell = -1;
    bool trim = false;  // the end is the last clear edge before end_cell
    double start_edge = clock.start_edge;
    double start_noise = start_edge_noise;
    double last_chance = 0;  // the chance of the last data edge judged
    std::vector<double> chances;
    // (A weak stretch stays within the cells held.)
    const long long gap_cells =
        std::min(HOLD - LAG_CELLS, static_cast<long long>(GAP_SECONDS * TAPE_RATE / clock.period));
    const long long bridge_cells =
        std::min(gap_cells, static_cast<long long>(BRIDGE_SECONDS * TAPE_RATE / clock.period));
    out.why = PROGRAM_END_OF_RECORDING;
    out.resume = line_end(line);

    auto take_chances = [&](bool final) {
        chances.clear();
        const long long first = judge.judged;
        judge_out(judge, final, chances);
        for (size_t k = 0; k < chances.size(); ++k) {
            const long long edge = first + static_cast<long long>(k) - judge.data_from;
            if (edge < 0) continue;  // the header's
            // Data edge `edge` begins cell `edge`; the bit before rests on it
            // and on the edge before.
            if (edge >= 1 && edge - 1 < n && edge - 1 >= committed) held(edge - 1).chance = std::min(1.0, last_chance + chances[k]);
            last_chance = chances[k];
        }
    };

    long long exact_streak = 0;
    long long alternating = 0;
    int last_bit = 0;
    unsigned char exact_bits[4096];
    for (;;) {
        cell c;
        if (commit.failed) break;
        if (clock.exact && exact_streak >= 16 && weak_from < 0 && louder_run == 0) {
            // A clean signal of two exact values: its cells hold no doubt,
            // and no end found later reaches back past them.
            for (long long j = committed; j < n; ++j) {
                if (held(j).chance < 0) held(j).chance = 0;
                commit.put(held(j), j);
            }
            committed = n;
            const size_t k = decide_exact_cells(clock, line, exact_bits, sizeof exact_bits);
            if (k > 0) {
                const double swing = static_cast<double>(clock.high) - clock.low;
                double at = clock.start - CELL_SAMPLES * static_cast<double>(k);
                // the signed start edge of the first cell, then each end edge
                double edge = start_edge;
                // Only the last cells are held (for the end's checks and the
                // judge); a 0 turns the edge's direction, a 1 keeps it.
                const size_t held_from = k > 512 ? k - 512 : 0;
                size_t ones = 0;
                if (keep_edges) {
                    double e = edge;
                    for (size_t b = 0; b < k; ++b) {
                        if (!exact_bits[b]) e = -e;
                        out.edges.push_back(static_cast<float>(e));
                        out.cell_starts.push_back(at + CELL_SAMPLES * static_cast<double>(b));
                    }
                }
                for (size_t b = 0; b < held_from; ++b) ones += exact_bits[b];
                if ((held_from - ones) & 1) edge = -edge;
                for (size_t b = held_from; b < k; ++b) {
                    const int bit = exact_bits[b];
                    const double end = bit ? edge : -edge;
                    held_cell &h = held(n + static_cast<long long>(b));
                    h.start = at + CELL_SAMPLES * static_cast<double>(b);
                    h.size = swing;
                    h.edge = end;
                    h.bit = bit;
                    h.chance = 0;
                    edge = end;
                }
                commit.put_bits(exact_bits, k);
                swing_sum += static_cast<double>(k) * swing / 2;
                swing_count += static_cast<long long>(k);
                n += static_cast<long long>(k);
                committed = n;
                start_edge = clock.start_edge;
                start_noise = 0;
                // The judge holds the last cells as neighbours of what follows.
                const int keep = static_cast<int>(std::min<long long>(16, n));
                double edges[16];
                int bits[16];
                for (int q = 0; q < keep; ++q) {
                    const long long j = n - keep + q;
                    edges[q] = j == 0 ? clock.start_edge : held(j - 1).edge;
                    bits[q] = held(j).bit;
                }
                judge_resync(judge, judge.data_from + n - keep, edges, bits, keep);
                line_release(line, static_cast<long long>(clock.start) - 2048);
                continue;
            }
        }
        if (!decide_cell(clock, line, c)) {
            // The clock left the lengths of cells while there was signal: lost.
            if (!line.reached_end) {
                end_cell = n;
                out.why = PROGRAM_SIGNAL_LOST;
                out.resume = clock.start;
            }
            break;
        }
        exact_streak = c.exact ? exact_streak + 1 : 0;
        // A long run of alternating bits may be the header of a program that
        // follows this one with no gap: it is when a sync byte ends it.
        alternating = c.bit != last_bit ? alternating + 1 : 0;
        last_bit = c.bit;
        if (alternating == BACK_TO_BACK_HEADER && weak_from < 0) {
            cell_clock ahead = clock;
            std::vector<cell> cells;
            long long bits = 0;
            if (run_header(ahead, line, cells, &bits, HEADER_SEARCH_CELLS) == HEADER_SYNC) {
                end_cell = n - BACK_TO_BACK_HEADER;
                out.why = PROGRAM_END_OF_SIGNAL;
                out.resume = held(end_cell).start - 4 * clock.period;
                break;
            }
        }
        const long long i = n++;
        held_cell &h = held(i);
        h.start = c.start;
        h.size = std::fabs(c.end_edge);
        h.edge = c.end_edge;
        h.bit = c.bit;
        h.chance = -1;
        if (keep_edges) {
            out.edges.push_back(static_cast<float>(c.end_edge));
            out.cell_starts.push_back(c.start);
        }
        judge_add(judge, start_edge, c.bit, c.exact, start_noise);
        start_edge = c.end_edge;
        start_noise = c.end_noise;
        take_chances(false);
        while (committed < n - HOLD && held(committed).chance >= 0) commit.put(held(committed), committed), ++committed;
        line_release(line, static_cast<long long>(clock.start) - 2048);

        recent += (h.size - recent) / 8;
        const double noise = std::max(judge.header_noise, clock.noise);
        const bool strong = recent > PRESENT_LEVEL * level ||
                            recent > std::max(PRESENT_NOISE * noise, PRESENT_FLOOR * level);
        // A far louder signal takes over (the program after its echo).
        if (h.size > LOUDER * highest) {
            if (louder_run++ == 0) louder_from = i;
            if (louder_run >= LOUDER_CELLS) {
                end_cell = louder_from;
                out.why = PROGRAM_END_OF_SIGNAL;
                out.louder_after = true;
                out.resume = held(louder_from).start - 4 * clock.period;
                break;
            }
        } else {
            louder_run = 0;
        }
        // (A take to be fused runs its clock on through a stretch far
        // weaker than the program, where noise's edges would move it.)
        if (keep_edges) {
            // It runs on at the period it had before the stretch began (the
            // first weak cells, before the hold, may have moved it).
            const bool hold = weak_from >= 0 || recent < HOLD_LEVEL * level;
            if (hold && !clock.hold) clock.period = steady_period;
            if (!hold) steady_period += (clock.period - steady_period) / 64;
            clock.hold = hold;
        }
        if (weak_from < 0) {
            if (!strong) {
                // The signal ended at its last clear edge (the mean lags).
                weak_from = i;
                for (long long j = i; j >= 0 && j > i - LAG_CELLS && j >= committed; --j)
                    if (held(j).size > std::max(3 * noise, LAST_CLEAR * level)) {
                        weak_from = j + 1;
                        break;
                    }
                strong_run = 0;
            } else if (h.size < RISE_LIMIT * highest) {
                // (A far louder signal that comes is not the program's level.)
                level += (clock.level - level) / 64;
                highest = std::max(highest, level);
                if (h.size > SWING_CELLS * level) {
                    swing_sum += c.swing;
                    ++swing_count;
                }
            }
            continue;
        }
        if (strong) {
            if (++strong_run == BACK_CELLS) {
                const long long back = i - (BACK_CELLS - 1);
                if (back - weak_from >= GAP_CELLS) {
                    // After a gap: another program's header, or the same program.
                    header_search search;
                    search_start(search, static_cast<long long>(held(back).start) - 200);
                    header_lock lock;
                    bool ends = find_header(
                        search, line,
                        static_cast<long long>(held(back).start + HEADER_AFTER_SECONDS * TAPE_RATE), lock,
                        true);
                    if (!ends && back - weak_from >= bridge_cells && !keep_edges) {
                        // A long silence: the cells in it cannot be counted,
                        // so what follows is not this program's next bits.
                        double sum = 0;
                        for (long long j = weak_from; j < back; ++j) sum += held(j).size;
                        ends = sum / static_cast<double>(back - weak_from) < std::max(3 * noise, LAST_CLEAR * level);
                    }
                    if (ends) {
                        end_cell = weak_from;
                        out.why = PROGRAM_END_OF_SIGNAL;
                        out.resume = held(back).start - 200;
                        trim = true;
                        break;
                    }
                }
                weak_from = -1;  // a dropout, bridged
                clock.recheck = 32;  // (a splice may have moved the cells by half a cell)
            }
        } else {
            strong_run = 0;
            if (i - weak_from >= gap_cells) {
                end_cell = weak_from;
                out.why = PROGRAM_END_OF_SIGNAL;
                out.resume = held(weak_from).start + CELL_SAMPLES;
                trim = true;
                break;
            }
        }
    }
    if (end_cell < 0) {
        // The recording ended: a weak stretch up to its end is not part of
        // the program.
        out.resume = static_cast<double>(line_end(line));
        end_cell = weak_from >= 0 ? weak_from : n;
        if (weak_from >= 0) out.why = PROGRAM_END_OF_SIGNAL;
        trim = true;
    }
    if (trim) {
        // Nor are the cells after its last clear edge (hum or hiss that
        // follows the signal, a recording that stops).
        long long last = end_cell - 1;
        while (last >= committed && end_cell - last < TRIM_CELLS && held(last).size < LAST_EDGE * level) --last;
        if (end_cell - last < TRIM_CELLS && last >= committed && last >= 0) end_cell = last + 1;
    }
    // Print-through after the end: a fall to a tenth, quiet up to the end.
    {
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
    }
    // The last edges' chances, then the bits up to the end.
    if (!commit.failed) {
        // (What goes out now goes out in one piece at the end.)
        commit.out_once = true;
        judge_add(judge, start_edge, 1, false, start_noise);
        take_chances(true);
        for (long long j = committed; j < end_cell; ++j) {
            if (held(j).chance < 0) held(j).chance = 0.5;
            commit.put(held(j), j);
        }
    }
    out.trailer = trailer_read(commit.packer, commit.bytes, commit.last_byte);
    // A fade: the level of the last cells against those before.
    {
        double last_sum = 0, before_sum = 0;
        long long last_n = 0, before_n = 0;
        for (long long j = std::max(committed - 0, end_cell - 400); j < end_cell - 1; ++j) {
            if (j < 0 || j < n - static_cast<long long>(RING)) continue;
            if (j >= end_cell - 65) {
                last_sum += held(j).size;
                ++last_n;
            } else {
                before_sum += held(j).size;
                ++before_n;
            }
        }
        out.faded = last_n && before_n && last_sum / last_n < FADED * (before_sum / before_n);
    }
    // The byte in progress, unless none of its bits was decided.
    const bool partial = commit.packer.in_progress() && !(line.reached_end && sound_failed());
    if (partial) commit.pending.push_back(static_cast<unsigned char>(commit.packer.value));
    commit.flush(true);
    out.written = !commit.failed;
    out.bytes = commit.bytes + (partial ? 1 : 0);
    out.end = end_cell < n ? held(end_cell).start : clock.start;
    out.period = end_cell > 0 ? (out.end - out.data_start) / static_cast<double>(end_cell) : clock.period;
    out.level = swing_count > 0 ? 2 * swing_sum / static_cast<double>(swing_count) : level;
    out.margin_db = judge_margin_db(judge);
    out.edge_noise = judge.header_noise;
    clock.hold = clock.steady = false;
    if (keep_edges) {
        // (With the cells that were read after the last clear edge, up to
        // KEPT_AFTER: the sum of the takes may read them, and tells where
        // its signal ends.)
        const size_t cells = static_cast<size_t>(std::max(0LL, end_cell)) + KEPT_AFTER;
        if (out.cell_starts.size() > cells) out.cell_starts.resize(cells);
        if (out.edges.size() > cells + 1) out.edges.resize(cells + 1);
    }
}
