#include "header_search.h"

#include "median.h"

#include <algorithm>
#include <cmath>

namespace {

// A header is recognised by this many triples in a row of short, short and
// long half-waves (a 1 and a 0), then confirmed by a clock that decides this
// many cells, nearly all of them alternating.
const size_t TRIPLES = 8;
const int LOCK_CELLS = 64;
const int LOCK_ALTERNATING = 58;
// Triples this long in samples (speeds from about 0.47 to 2.3).
const double SHORTEST_TRIPLE = 7, LONGEST_TRIPLE = 34;
// The events' hysteresis: a quarter of the recent peak of the difference,
// which falls back by this much a sample; never below this (silence).
const double PEAK_FALL = 0.995;
const double SMALLEST_THRESHOLD = 16;
// The header run gives up when its bits have not alternated for this many
// cells and the sync pattern has not come.
const int HEADER_LOST_AFTER = 16;
// A stretch of edges this many in a row, each a half cell or a cell after
// the one before, with no header in it, is tape signal whose header is lost.
const long long SIGNAL_WITHOUT_HEADER = 800;
// Samples kept behind the search for a lock that starts at an earlier edge.
const long long SEARCH_BEHIND = 1024;

// Two short half-waves and a long one: the long the longest, about as long
// as the two short ones together. (Loose: filtering and AC coupling move the
// changes of level by a sample or two; the lock's clock confirms a header.)
bool header_triple(double a, double b, double c)
{
    return c > a && c > b && a + b >= 0.6 * c && a + b <= 1.7 * c;
}

// The box difference of width w at whole sample u (the line must hold it).
inline double box_edge(const sample_line &line, long long u, int w)
{
    const sample_t *x = line.buffer.data() + (u - line.first);
    long long after = 0, before = 0;
    for (int i = 0; i < w; ++i) {
        after += x[i];
        before += x[i - w];
    }
    return static_cast<double>(after - before) / w;
}

// Feeds sample position u to the events; true when an event was added.
bool event_step(edge_events &ev, const sample_line &line, long long u)
{
    const double e = box_edge(line, u, ev.width);
    const double a = std::fabs(e);
    ev.peak = a > ev.peak ? a : ev.peak * PEAK_FALL;
    const double threshold = std::max(ev.peak / 4, SMALLEST_THRESHOLD);
    bool added = false;
    if (ev.state >= 0 && e < -threshold) {
        if (ev.state > 0) {
            ev.times.push_back(ev.best_at);
            added = true;
        }
        ev.state = -1;
        ev.best = e;
        ev.best_at = u;
    } else if (ev.state <= 0 && e > threshold) {
        if (ev.state < 0) {
            ev.times.push_back(ev.best_at);
            added = true;
        }
        ev.state = 1;
        ev.best = e;
        ev.best_at = u;
    } else if ((ev.state > 0 && e > ev.best) || (ev.state < 0 && e < ev.best)) {
        ev.best = e;
        ev.best_at = u;
    }
    return added;
}

// After an event: are the last TRIPLES triples, ending at the newest event,
// a header's rhythm? Then *boundary is the newest event (a cell with a 1
// begins there) and *period the length of a cell.
bool rhythm(const edge_events &ev, double *boundary, double *period, double *from)
{
    const std::vector<double> &t = ev.times;
    const size_t need = 3 * TRIPLES + 1;
    if (t.size() < need) return false;
    const size_t first = t.size() - need;
    double mean = 0;
    for (size_t k = 0; k < TRIPLES; ++k) {
        const size_t j = first + 3 * k;
        const double a = t[j + 1] - t[j], b = t[j + 2] - t[j + 1], c = t[j + 3] - t[j + 2];
        const double q = a + b + c;
        if (!header_triple(a, b, c) || q < SHORTEST_TRIPLE || q > LONGEST_TRIPLE) return false;
        if (k > 0 && std::fabs(q - mean) > 0.2 * mean) return false;
        mean += (q - mean) / static_cast<double>(k + 1);
    }
    *boundary = t.back();
    *period = (t.back() - t[first]) / (2.0 * TRIPLES);
    *from = t[first];
    return true;
}

// Confirms a header at `boundary`: a clock decides LOCK_CELLS cells there,
// nearly all alternating. The cells are decided into `cells`, room kept
// from one try to the next (most rhythms found in noise confirm nothing),
// which goes to the lock when they do.
bool confirm(sample_line &line, double boundary, double period, header_lock &lock,
             std::vector<cell> &cells)
{
    cell_clock clock;
    clock_start(clock, line, boundary, period);
    const double first_edge = clock.start_edge;
    cells.clear();
    cells.reserve(LOCK_CELLS);
    int alternating = 0, last = -1;
    for (int i = 0; i < LOCK_CELLS; ++i) {
        cell c;
        if (!decide_cell(clock, line, c)) return false;
        alternating += c.bit != last;
        last = c.bit;
        cells.push_back(c);
    }
    if (alternating < LOCK_ALTERNATING) return false;
    lock.clock = clock;
    std::swap(lock.cells, cells);
    lock.first_edge = first_edge;
    lock.boundary = boundary;
    return true;
}

}  // namespace

void search_start(header_search &search, long long from)
{
    std::vector<double> wide = std::move(search.wide.times), narrow = std::move(search.narrow.times);
    std::vector<cell> tried = std::move(search.tried_cells);
    const double lost = search.signal_without_header, lost_level = search.signal_without_header_level;
    search = header_search();
    search.tried_cells = std::move(tried);
    search.signal_without_header = lost;
    search.signal_without_header_level = lost_level;
    search.position = from;
    search.wide.width = 4;
    search.narrow.width = 2;
    wide.clear();
    narrow.clear();
    search.wide.times = std::move(wide);
    search.narrow.times = std::move(narrow);
}

bool find_header(header_search &search, sample_line &line, long long limit, header_lock &lock,
                 bool look_only)
{
    for (long long u = std::max(search.position, line.first + 8);; ++u) {
        if (u >= limit || !line_reach(line, u + 8)) {
            search.position = u;
            return false;
        }
        for (edge_events *ev : {&search.wide, &search.narrow}) {
            if (!event_step(*ev, line, u)) continue;
            std::vector<double> &t = ev->times;
            // Tape-like edges in a row (on the wide events).
            if (ev == &search.wide && t.size() >= 2) {
                const double d = t[t.size() - 1] - t[t.size() - 2];
                if (d >= 2.5 && d <= 13) {
                    if (search.cell_like++ == 0) search.cell_like_from = t[t.size() - 2];
                    if (search.cell_like >= SIGNAL_WITHOUT_HEADER && search.signal_without_header < 0) {
                        search.signal_without_header = search.cell_like_from;
                        search.signal_without_header_level = ev->peak;
                    }
                } else {
                    search.cell_like = 0;
                }
            }
            double boundary, period, from;
            if (rhythm(*ev, &boundary, &period, &from)) {
                const long long keep = line.keep;
                if (confirm(line, boundary, period, lock, search.tried_cells)) {
                    lock.start = from;
                    search.position = u + 1;
                    search.cell_like = 0;
                    return true;
                }
                line.keep = keep;
            }
            if (t.size() > 4 * (3 * TRIPLES + 1)) t.erase(t.begin(), t.end() - (3 * TRIPLES + 1));
        }
        if (!look_only) line_release(line, u - SEARCH_BEHIND);
    }
}

header_run_end run_header(cell_clock &clock, sample_line &line, std::vector<cell> &cells, long long *bits,
                          long long most)
{
    unsigned pattern = 0;
    for (const cell &c : cells) pattern = (pattern << 1 | static_cast<unsigned>(c.bit)) & 0xFFFF;
    int since_alternating = 0;
    for (long long k = 0; most < 0 || k < most; ++k) {
        cell c;
        if (!decide_cell(clock, line, c)) {
            // A signal that ends right after the sync byte leaves its last bit
            // (a 0) undecided: the pattern without it is the sync all the same.
            if ((pattern & 0x7FFF) == SYNC_PATTERN >> 1) return HEADER_SYNC;
            return HEADER_SIGNAL_ENDED;
        }
        cells.push_back(c);
        ++*bits;
        pattern = (pattern << 1 | static_cast<unsigned>(c.bit)) & 0xFFFF;
        if (pattern == SYNC_PATTERN) return HEADER_SYNC;
        if ((pattern & 0xFF) == HEADER_BYTE || (pattern & 0xFF) == (HEADER_BYTE ^ 0xFF))
            since_alternating = 0;
        else if (++since_alternating > HEADER_LOST_AFTER)
            return HEADER_BROKE;
    }
    return HEADER_BROKE;
}

namespace {
// A header read for this many cells counts in full.
const double FULL_HEADER = 400;
}  // namespace

double header_quality(const sample_t *signal, size_t n, header_measure &m, long long *where,
                      bool *whole)
{
    if (whole) *whole = false;
    memory_feed feed(signal, n);
    line_start(m.line, feed);
    search_start(m.search, 0);
    double best = 0;
    header_lock lock;
    std::vector<double> &steps = m.steps;
    while (find_header(m.search, m.line, 1LL << 62, lock)) {
        m.cells = lock.cells;
        cell_clock clock = lock.clock;
        long long bits = 0;
        run_header(clock, m.line, m.cells, &bits, 2000);
        // The header's edges of each phase (before a 1 and before a 0) are
        // alike: their spread is the noise, from the second differences of
        // each phase's sizes (which a slow drift of the level, or hum, leaves
        // out), a robust median.
        double sum = 0;
        steps.clear();
        const size_t count = m.cells.size();
        for (size_t k = 0; k < count; ++k) {
            sum += std::fabs(m.cells[k].end_edge);
            if (k >= 4)
                steps.push_back(std::fabs(std::fabs(m.cells[k].end_edge) - 2 * std::fabs(m.cells[k - 2].end_edge) +
                                          std::fabs(m.cells[k - 4].end_edge)));
        }
        if (steps.size() < 16) {
            search_start(m.search, static_cast<long long>(clock.start));
            continue;
        }
        const double level = sum / static_cast<double>(count);
        // (An exact signal has no noise at all: its header is as clean as any.)
        const double noise = std::max(MAD_TO_SIGMA * median_of(steps) / std::sqrt(6.0), 1e-6 * level);
        const double q = (level / noise) * (level / noise) * std::min(1.0, static_cast<double>(count) / FULL_HEADER);
        if (q > best) {
            best = q;
            if (where) *where = static_cast<long long>(lock.boundary);
        }
        if (static_cast<double>(count) >= FULL_HEADER) {
            if (whole) *whole = true;
            break;
        }
        search_start(m.search, static_cast<long long>(clock.start));
    }
    return best;
}
