#include "data_loop.h"

#include <algorithm>
#include <cmath>

#include "held_cells.h"
#include "program_end.h"

namespace {

// The state of the loop over one program's data.
struct data_run {
    cell_clock &clock;
    sample_line &line;
    edge_judge &judge;
    program_data &out;
    bool keep_edges;
    bit_committer commit;
    held_cells held;
    end_watch watch;
    long long n = 0;          // cells decided
    long long committed = 0;  // cells whose bits are final
    double start_edge;        // the edge at the start of the next cell, and the noise on it
    double start_noise;
    double last_chance = 0;   // the chance of the last data edge judged
    std::vector<double> chances;
    double steady_period;     // (for keep_edges) the period lately, slowly
    long long exact_streak = 0;
};

// The chances of the edges that the judge has out now (all, when `final`):
// each cell's bit rests on the edges at its two boundaries.
void take_chances(data_run &r, bool final)
{
    r.chances.clear();
    const long long first = r.judge.judged;
    judge_out(r.judge, final, r.chances);
    for (size_t k = 0; k < r.chances.size(); ++k) {
        const long long edge = first + static_cast<long long>(k) - r.judge.data_from;
        if (edge < 0) continue;  // the header's
        // Data edge `edge` begins cell `edge`; the bit before rests on it
        // and on the edge before.
        if (edge >= 1 && edge - 1 < r.n && edge - 1 >= r.committed)
            r.held(edge - 1).chance = std::min(1.0, r.last_chance + r.chances[k]);
        r.last_chance = r.chances[k];
    }
}

// A bit after a place where the clock may have slipped is this likely wrong
// at least.
const double UNCOUNTED_CHANCE = 0.01;

void commit_cell(data_run &r, long long j)
{
    const held_cell &c = r.held(j);
    const long long from = r.watch.uncounted_from;
    const double judged = c.known ? 0 : c.chance;
    const double chance = from >= 0 && j >= from ? std::max(judged, UNCOUNTED_CHANCE) : judged;
    r.commit.put(c.bit, chance, j, std::llround(c.start));
}

// A clean signal of two exact values: its cells hold no doubt, and no end
// found later reaches back past them. Decides as many as come clean at
// once and returns how many (0: none, the cell is decided as any other).
size_t exact_cells(data_run &r, unsigned char *bits, size_t room)
{
    for (long long j = r.committed; j < r.n; ++j) {
        if (r.held(j).chance < 0) r.held(j).chance = 0;
        commit_cell(r, j);
    }
    r.committed = r.n;
    cell_clock &clock = r.clock;
    const size_t k = decide_exact_cells(clock, r.line, bits, room);
    if (k == 0) return 0;
    const double swing = static_cast<double>(clock.high) - clock.low;
    const double at = clock.start - CELL_SAMPLES * static_cast<double>(k);
    // the signed start edge of the first cell, then each end edge
    double edge = r.start_edge;
    // Only the last cells are held (for the end's checks and the judge); a 0
    // turns the edge's direction, a 1 keeps it.
    const size_t held_from = k > 512 ? k - 512 : 0;
    size_t ones = 0;
    if (r.keep_edges) {
        double e = edge;
        for (size_t b = 0; b < k; ++b) {
            if (!bits[b]) e = -e;
            r.out.edges.push_back(static_cast<float>(e));
            r.out.cell_starts.push_back(at + CELL_SAMPLES * static_cast<double>(b));
        }
    }
    for (size_t b = 0; b < held_from; ++b) ones += bits[b];
    if ((held_from - ones) & 1) edge = -edge;
    for (size_t b = held_from; b < k; ++b) {
        const int bit = bits[b];
        const double end = bit ? edge : -edge;
        held_cell &h = r.held(r.n + static_cast<long long>(b));
        h.start = at + CELL_SAMPLES * static_cast<double>(b);
        h.size = swing;
        h.edge = end;
        h.bit = bit;
        h.chance = 0;
        h.known = false;
        edge = end;
    }
    r.commit.put_bits(bits, k);
    r.watch.swing_sum += static_cast<double>(k) * swing / 2;
    r.watch.swing_count += static_cast<long long>(k);
    r.n += static_cast<long long>(k);
    r.committed = r.n;
    r.start_edge = clock.start_edge;
    r.start_noise = 0;
    // The judge holds the last cells as neighbours of what follows.
    const int keep = static_cast<int>(std::min<long long>(16, r.n));
    double edges[16];
    int cell_bits[16];
    for (int q = 0; q < keep; ++q) {
        const long long j = r.n - keep + q;
        edges[q] = j == 0 ? clock.start_edge : r.held(j - 1).edge;
        cell_bits[q] = r.held(j).bit;
    }
    judge_resync(r.judge, r.judge.data_from + r.n - keep, edges, cell_bits, keep);
    line_release(r.line, static_cast<long long>(clock.start) - 2048);
    return k;
}

// Cell `c`, decided, held as the next one: the judge weighs its start edge,
// and the bits held longer than HOLD that are judged go out.
long long hold_cell(data_run &r, const cell &c)
{
    const long long i = r.n++;
    held_cell &h = r.held(i);
    h.start = c.start;
    h.size = std::fabs(c.end_edge);
    h.edge = c.end_edge;
    h.bit = c.bit;
    h.chance = -1;
    h.known = false;
    if (r.keep_edges) {
        r.out.edges.push_back(static_cast<float>(c.end_edge));
        r.out.cell_starts.push_back(c.start);
    }
    if (c.start_measured_again && i > r.committed) {
        // The last cell's end edge, where the clock set to a step of speed
        // now stands.
        held_cell &last = r.held(i - 1);
        last.edge = c.start_edge;
        last.size = std::fabs(c.start_edge);
        r.start_edge = c.start_edge;
        r.start_noise = c.start_noise;
    }
    judge_add(r.judge, r.start_edge, c.bit, c.exact, r.start_noise);
    r.start_edge = c.end_edge;
    r.start_noise = c.end_noise;
    take_chances(r, false);
    while (r.committed < r.n - HOLD && r.held(r.committed).chance >= 0) commit_cell(r, r.committed++);
    line_release(r.line, static_cast<long long>(r.clock.start) - 2048);
    return i;
}

// The loop of the decoder: a cell in, its decision, the bits that are final
// out, and the checks that end the program.
void run_cells(data_run &r)
{
    end_watch &w = r.watch;
    unsigned char exact_bits[4096];
    for (;;) {
        if (r.commit.failed()) break;
        if (r.clock.exact && r.exact_streak >= 16 && w.weak_from < 0 && w.louder_run == 0 && w.uncounted_from < 0 &&
            exact_cells(r, exact_bits, sizeof exact_bits) > 0)
            continue;
        cell c;
        if (!decide_cell(r.clock, r.line, c)) {
            signal_lost(w, r.clock, r.line, r.n, r.out);
            break;
        }
        r.exact_streak = c.exact ? r.exact_streak + 1 : 0;
        if (header_follows(w, c, r.clock, r.line, r.held, r.n, r.out)) break;
        const long long i = hold_cell(r, c);
        watch_cell(w, r.held, i, std::max(r.judge.header_noise, r.clock.noise));
        if (louder_takes_over(w, r.held, i, r.clock, r.out)) break;
        // (The clock runs on through a stretch far weaker than the
        // program, where noise's edges would move it.)
        hold_through_weak(w, r.clock, r.steady_period, r.keep_edges);
        if (weak_stretch(w, c, r.held, i, r.committed, r.line, r.clock, r.keep_edges, r.out)) break;
        check_landing(w, i, r.clock);
    }
}

// The last edges' chances, then the bits up to the end, and what the
// program came to.
void finish_data(data_run &r, const std::function<bool()> &sound_failed)
{
    program_data &out = r.out;
    const long long end_cell = r.watch.end_cell;
    if (!r.commit.failed()) {
        r.commit.hold_to_end();
        judge_add(r.judge, r.start_edge, 1, false, r.start_noise);
        take_chances(r, true);
        for (long long j = r.committed; j < end_cell; ++j) {
            if (r.held(j).chance < 0) r.held(j).chance = 0.5;
            commit_cell(r, j);
        }
    }
    out.trailer = r.commit.trailer();
    out.faded = faded_out(r.held, end_cell, r.n, r.committed);
    // The byte in progress, unless none of its bits was decided.
    const bool partial = r.commit.in_progress() && !(r.line.reached_end && sound_failed());
    r.commit.end(partial);
    out.written = !r.commit.failed();
    out.bytes = r.commit.bytes() + (partial ? 1 : 0);
    out.chance_wrong = r.commit.chance_wrong;
    out.places = std::move(r.commit.places);
    out.doubtful_bits = r.commit.doubtful_bits;
    out.end = end_cell < r.n ? r.held(end_cell).start : r.clock.start;
    out.period = end_cell > 0 ? (out.end - out.data_start) / static_cast<double>(end_cell) : r.clock.period;
    out.level = r.watch.swing_count > 0 ? 2 * r.watch.swing_sum / static_cast<double>(r.watch.swing_count)
                                        : r.watch.level;
    out.margin_db = judge_margin_db(r.judge);
    out.edge_noise = r.judge.header_noise;
    r.clock.hold = r.clock.steady = r.clock.follow_steps = r.clock.measure_steps = false;
    if (r.keep_edges) {
        // (With the cells that were read after the last clear edge, up to
        // KEPT_AFTER: the sum of the takes may read them, and tells where
        // its signal ends.)
        const size_t cells = static_cast<size_t>(std::max(0LL, end_cell)) + KEPT_AFTER;
        if (out.cell_starts.size() > cells) out.cell_starts.resize(cells);
        if (out.edges.size() > cells + 1) out.edges.resize(cells + 1);
    }
}

}  // namespace

void decode_data(cell_clock &clock, sample_line &line, edge_judge &judge, double header_level,
                 double start_edge_noise, const byte_sink &sink, const std::function<bool()> &sound_failed,
                 program_data &out, bool keep_edges)
{
    // A fresh result in the room of the last one.
    std::vector<doubtful_place> places = std::move(out.places);
    std::vector<float> edges = std::move(out.edges);
    std::vector<double> cell_starts = std::move(out.cell_starts);
    held_cells held = std::move(out.held_room);
    held.reset();
    edges.clear();
    cell_starts.clear();
    out = program_data();
    out.edges = std::move(edges);
    out.cell_starts = std::move(cell_starts);
    if (keep_edges) out.edges.push_back(static_cast<float>(clock.start_edge));
    clock.steady = keep_edges;
    clock.follow_steps = !keep_edges;
    clock.measure_steps = false;
    out.data_start = clock.start;
    judge_data_begin(judge);
    data_run r{clock, line, judge, out, keep_edges, bit_committer(sink, std::move(places)), std::move(held),
               end_watch(), 0, 0, clock.start_edge, start_edge_noise, 0, {}, clock.period, 0};
    watch_start(r.watch, header_level, clock.period, keep_edges);
    out.why = PROGRAM_END_OF_RECORDING;
    out.resume = line_end(line);
    run_cells(r);
    find_end(r.watch, r.held, r.n, r.committed, line, out);
    finish_data(r, sound_failed);
    out.held_room = std::move(r.held);
}
