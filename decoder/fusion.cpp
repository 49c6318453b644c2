#include "fusion.h"

#include <algorithm>
#include <cmath>

#include "edge_judge.h"

namespace {

// Two programs are takes of one when their edges' signs agree (or, one
// inverted, disagree) over their whole length, from the sync byte on, far
// more than chance: by this many times the spread of chance (1 / the root
// of their count), at least by the first share and never needing more than
// the second. (Different programs agree by chance; two noisy takes of one
// by the product of their edges' reliabilities, 0.2 or more even where no
// take alone gives the tape back.) Fewer edges than this are no program to
// match.
const double CHANCE_SPREADS = 6, LEAST_AGREEMENT = 0.15, MOST_AGREEMENT = 0.9;
// The lag of a take against another is found on their first edges (a clock
// may slip later on).
const size_t FEWEST_EDGES = 8, LAG_EDGES = 1024;
// The sync byte of a noisy take may be read some cells early or late (a
// byte or more where noise made a sync of header bits).
const long long MATCH_LAG = 40;
// A program that starts at no sync of another take's (its clock lost the
// tape and found it again: a piece of a program) is looked for at every
// place of the others, on this many of its first edges at least; since it
// is looked for at thousands of places, by this many spreads of chance.
const size_t PIECE_EDGES = 256;
const double PIECE_SPREADS = 8;
// A take is lined up block by block: a lag of up to this many cells from the
// one before is looked for, and taken when its edges agree with the sum so
// far by this share of the block more.
const long long BLOCK = 256;
const long long MOST_SLIP = 2;
const double SLIP_GAIN = 0.25;
// After a stretch where a take was this weak (the mean size of its edges
// against its noise), as in a dropout, through which its clock ran on at
// its period while the tape's speed wandered, a lag of up to this many
// cells is looked for.
const double WEAK_READ = 1.5;
const long long WIDE_SLIP = 48;
// Which take slipped: the one whose weakest stretch of this many cells is weakest.
const long long WEAK_CELLS = 32;
// A take's level where it is: from its edges this many cells either side.
const long long LOCAL_CELLS = 16;
// ... and at least this share of its level.
const double LEAST_LEVEL = 0.02;
// A take is held against the others over stretches of this many cells: it
// disagrees beyond the noise where the signs that differ pass what the noise
// of both explains by this many spreads and this many cells more.
const long long AGREE_CELLS = 128;
const double AGREE_SPREADS = 5, AGREE_SLACK = 4;
// The chance given to each bit of a stretch where the takes disagree.
const double DISAGREED_CHANCE = 0.5;
// The signal ends where what follows is more likely noise than tape signal
// by at least this (a log-likelihood ratio, in nepers).
const double END_EVIDENCE = 20;
// The trailing byte is looked for this many bits either side of that end.
const long long END_BITS = 12;
// Two takes whose edges differ by less than this share of what their
// noises make (in power, over at least this many cells) are one recording.
const double REPEAT_SHARE = 0.25;
const long long REPEAT_CELLS = 256;

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The mean product of the edges' signs of a and b (b `lag` cells later)
// over the first `edges` of a.
double agreement(const std::vector<float> &a, const std::vector<float> &b, long long lag, size_t *count,
                 size_t edges = static_cast<size_t>(-1))
{
    long long sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), edges); ++i) {
        const long long j = static_cast<long long>(i) + lag;
        if (j < 0 || j >= static_cast<long long>(b.size())) continue;
        sum += sign_of(a[i]) * sign_of(b[static_cast<size_t>(j)]);
        ++n;
    }
    *count = n;
    return n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
}

struct group {
    std::vector<fused_part> parts;
    std::vector<const program_summary *> programs;
    std::vector<fused_program::repeat> repeats;
};

// The chance that noise turned an edge of the sum f, whose noise (and
// whose size for a clean edge, in the same units) is strength.
double edge_chance(double f, double strength)
{
    // (As a single take's edges are judged.)
    return strength > 0 ? turned_chance(std::fabs(f), std::sqrt(strength)) : 0.5;
}

// The upper tail of the standard normal distribution (the Q-function).
double q_function(double z) { return 0.5 * std::erfc(z * 0.7071067811865476); }

// The takes of one program lined up: where each take's edge for cell c of
// the sum is (c + its lag at c).
struct lineup {
    const group &g;
    size_t M;
    std::vector<fused_part> parts;
    std::vector<double> weight, noise;
    // Each take's lag from a cell on: (cell, lag), in order.
    std::vector<std::vector<std::pair<long long, long long>>> moves;
    long long end = 0;  // the cells looked at

    explicit lineup(const group &gr) : g(gr), M(gr.programs.size()), parts(gr.parts), weight(M), noise(M), moves(M)
    {
        for (size_t m = 0; m < M; ++m) {
            const program_summary &p = *g.programs[m];
            noise[m] = std::max(p.edge_noise, 1e-6 * p.edge_level) + 1e-12;
            weight[m] = parts[m].polarity * p.edge_level / (noise[m] * noise[m]);
        }
    }
    double edge(size_t m, long long j) const
    {
        const std::vector<float> &e = g.programs[m]->edges;
        return j >= 0 && j < static_cast<long long>(e.size()) ? static_cast<double>(e[static_cast<size_t>(j)]) : 0.0;
    }
    bool present(size_t m, long long j) const
    {
        return j >= 0 && j < static_cast<long long>(g.programs[m]->edges.size());
    }
    long long lag_at(size_t m, long long c) const
    {
        long long l = parts[m].lag;
        for (const auto &mv : moves[m]) {
            if (mv.first > c) break;
            l = mv.second;
        }
        return l;
    }
};

// Where the sync bytes of most takes say the data begin (one read a few
// cells off, the first take's too, is set right by the others). Returns
// each take's lag against the first.
std::vector<long long> start_lags(lineup &L)
{
    long long first = 0;
    size_t fewest = L.M + 1;
    std::vector<long long> choices{0};
    for (size_t m = 1; m < L.M; ++m) choices.push_back(-L.parts[m].lag);
    for (long long s0 : choices) {
        size_t off = s0 != 0;
        for (size_t m = 1; m < L.M; ++m) off += L.parts[m].lag + s0 != 0;
        if (off < fewest) fewest = off, first = s0;
    }
    std::vector<long long> relative(L.M, 0);
    for (size_t m = 0; m < L.M; ++m) {
        relative[m] = m == 0 ? 0 : L.parts[m].lag;
        L.parts[m].lag = relative[m] + first;
    }
    return relative;
}

// The lags of the takes block by block: where a take's clock lost or gained
// a cell against the first, and which take slipped is what most takes say:
// where the others all moved alike, it was the first; where two disagree,
// the one that reads worse there.
void align_blocks(lineup &L)
{
    const size_t M = L.M;
    std::vector<long long> relative = start_lags(L), lag(M);
    for (size_t m = 0; m < M; ++m) lag[m] = L.parts[m].lag;
    for (long long c0 = 0;; c0 += BLOCK) {
        bool any = false;
        for (size_t m = 0; m < M; ++m) any = any || L.present(m, c0 + lag[m]) || L.present(m, c0 + lag[m] + BLOCK - 1);
        if (!any) break;
        L.end = c0 + BLOCK;
        if (c0 == 0 || M < 2) continue;
        std::vector<long long> moved(M, 0);
        std::vector<double> reads(M, 0);
        // How well each take reads about here: its weakest stretch in this
        // block and the one before (a clock slips where its signal was weak:
        // in a dropout).
        for (size_t m = 0; m < M; ++m) {
            double weakest = 1e300;
            for (long long w = c0 - BLOCK; w < c0 + BLOCK; w += WEAK_CELLS) {
                double a = 0;
                for (long long c = w; c < w + WEAK_CELLS; ++c) a += std::fabs(L.edge(m, c + lag[m]));
                weakest = std::min(weakest, a / (L.noise[m] * WEAK_CELLS));
            }
            reads[m] = weakest;
        }
        for (size_t m = 1; m < M; ++m) {
            auto agree = [&](long long d) {
                double a = 0;
                for (long long r = c0 + lag[0]; r < c0 + lag[0] + BLOCK; ++r)
                    if (L.present(0, r) && L.present(m, r + d))
                        a += sign_of(L.weight[0] * L.edge(0, r)) * sign_of(L.weight[m] * L.edge(m, r + d));
                return a;
            };
            const double here = agree(relative[m]);
            long long best = relative[m];
            double best_agree = here;
            const long long most = reads[m] < WEAK_READ ? WIDE_SLIP : MOST_SLIP;
            for (long long d = relative[m] - most; d <= relative[m] + most; ++d) {
                const double a = agree(d);
                if (a > best_agree) best_agree = a, best = d;
            }
            if (best_agree > here + SLIP_GAIN * BLOCK) moved[m] = best - relative[m];
        }
        // The first take's own move s: the others then moved by theirs + s.
        long long first_moved = 0;
        double best_cost = 1e300;
        std::vector<long long> choices{0};
        for (size_t m = 1; m < M; ++m)
            if (moved[m]) choices.push_back(-moved[m]);
        for (long long s0 : choices) {
            double cost = 0;
            for (size_t m = 0; m < M; ++m) {
                const long long own = m == 0 ? s0 : moved[m] + s0;
                if (own) cost += 1 + 1e-3 * reads[m];  // (the one that reads better slipped less likely)
            }
            if (cost < best_cost) best_cost = cost, first_moved = s0;
        }
        for (size_t m = 0; m < M; ++m) {
            const long long own = m == 0 ? first_moved : moved[m] + first_moved;
            if (m > 0) relative[m] += moved[m];
            if (!own) continue;
            lag[m] += own;
            L.parts[m].slips += static_cast<int>(std::llabs(own));
            L.moves[m].push_back({c0, lag[m]});
        }
    }
}

// Where within the blocks about it each move was: the cell from which the
// take agrees best with the others at its new lag, before it at the old.
void place_moves(lineup &L)
{
    for (size_t m = 0; m < L.M && L.M > 1; ++m) {
        auto &moves = L.moves[m];
        for (size_t k = 0; k < moves.size(); ++k) {
            const long long c0 = moves[k].first;
            const long long before = k > 0 ? moves[k - 1].second : L.parts[m].lag, after = moves[k].second;
            const long long lo = std::max(k > 0 ? moves[k - 1].first : 0LL, c0 - BLOCK);
            const long long hi = c0 + BLOCK;
            std::vector<double> gain;  // at the new lag rather than the old, cell by cell
            for (long long c = lo; c < hi; ++c) {
                double others = 0;
                for (size_t t = 0; t < L.M; ++t)
                    if (t != m) others += L.weight[t] * L.edge(t, c + L.lag_at(t, c));
                const double s = static_cast<double>(sign_of(others));
                gain.push_back(s * (sign_of(L.weight[m] * L.edge(m, c + after)) -
                                    sign_of(L.weight[m] * L.edge(m, c + before))));
            }
            // The split that takes the new lag from x on: the largest sum of the gains from x.
            double tail = 0, best_tail = 0;
            long long best_x = hi;
            for (long long c = hi - 1; c >= lo; --c) {
                tail += gain[static_cast<size_t>(c - lo)];
                if (tail > best_tail) best_tail = tail, best_x = c;
            }
            if (best_x < hi) moves[k].first = best_x;
        }
    }
}

// Each take's edges on the cells of the sum, and what each adds to it.
struct combined {
    std::vector<std::vector<float>> edge, level;  // per take: its edge (polarity turned) and local level; 0 if none
    std::vector<std::vector<char>> present;
    std::vector<double> sum, strength;  // the weighed sum, and its clean edge's size (= its noise squared)
    long long used = 0;                 // cells that any take holds
};

// Each take weighed by its level where it is (a dropout in one take leaves
// the others to tell those cells): the level from the mean square of its
// edges about each, less their noise's.
combined add_up(const lineup &L)
{
    combined C;
    const size_t cells = static_cast<size_t>(L.end);
    C.sum.assign(cells, 0.0);
    C.strength.assign(cells, 0.0);
    C.edge.assign(L.M, std::vector<float>(cells, 0.0f));
    C.level.assign(L.M, std::vector<float>(cells, 0.0f));
    C.present.assign(L.M, std::vector<char>(cells, 0));
    for (size_t m = 0; m < L.M; ++m) {
        const std::vector<float> &e = L.g.programs[m]->edges;
        const long long n = static_cast<long long>(e.size());
        std::vector<double> squares(static_cast<size_t>(n) + 1, 0.0);
        for (long long j = 0; j < n; ++j) {
            const double v = e[static_cast<size_t>(j)];
            squares[static_cast<size_t>(j) + 1] = squares[static_cast<size_t>(j)] + v * v;
        }
        const double level = L.g.programs[m]->edge_level, noise = L.noise[m];
        auto local_level = [&](long long j) {
            const long long lo = std::max(0LL, j - LOCAL_CELLS), hi = std::min(n, j + LOCAL_CELLS + 1);
            const double mean = (squares[static_cast<size_t>(hi)] - squares[static_cast<size_t>(lo)]) / static_cast<double>(hi - lo);
            // (Never quite nothing: where every take is that weak, their
            // signs are still the best guess, and the chance tells the doubt.)
            return std::max(LEAST_LEVEL * level, std::min(level, std::sqrt(std::max(0.0, mean - noise * noise))));
        };
        size_t next = 0;
        long long l = L.parts[m].lag;
        for (long long c = 0; c < L.end; ++c) {
            while (next < L.moves[m].size() && L.moves[m][next].first <= c) l = L.moves[m][next++].second;
            if (!L.present(m, c + l)) continue;
            const size_t k = static_cast<size_t>(c);
            const double a = local_level(c + l), v = L.parts[m].polarity * L.edge(m, c + l);
            C.edge[m][k] = static_cast<float>(v);
            C.level[m][k] = static_cast<float>(a);
            C.present[m][k] = 1;
            C.sum[k] += a / (noise * noise) * v;
            C.strength[k] += (a / noise) * (a / noise);
            C.used = std::max(C.used, c + 1);
        }
    }
    C.sum.resize(static_cast<size_t>(C.used));
    C.strength.resize(static_cast<size_t>(C.used));
    return C;
}

// log cosh x, without overflow.
double log_cosh(double x)
{
    const double a = std::fabs(x);
    return a + std::log1p(std::exp(-2 * a)) - 0.6931471805599453;
}

// Where the tape signal of the sum ends: the change point after which the
// takes' edges are more likely noise alone (of each take's noise) than tape
// edges of its level in that noise, by the most (the log-likelihood ratio of
// a noise edge e against a tape edge, A^2 / 2 sigma^2 - log cosh(e A /
// sigma^2), summed over the takes and the cells from there on). All cells
// where nothing after them looks like noise.
long long signal_end(const lineup &L, const combined &C)
{
    double after = 0, best = 0;
    long long end = C.used;
    for (long long c = C.used - 1; c >= 1; --c) {
        const size_t k = static_cast<size_t>(c);
        for (size_t m = 0; m < L.M; ++m) {
            if (!C.present[m][k]) continue;
            const double A = L.g.programs[m]->edge_level, s2 = L.noise[m] * L.noise[m];
            after += A * A / (2 * s2) - log_cosh(C.edge[m][k] * A / s2);
        }
        if (after > best) best = after, end = c;
    }
    return best >= END_EVIDENCE ? end : C.used;
}

// Each take held against the sum of the others, stretch by stretch: the
// signs that differ, against the count that their noises explain (a sign is
// turned with the chance Q(level / noise) in either). A stretch where they
// differ far more (a take whose clock lost its place, a take of another
// save) puts its bits in doubt: `chance` of each cell at least
// DISAGREED_CHANCE.
void hold_against_others(lineup &L, const combined &C, long long cells, std::vector<double> &chance,
                         long long &disagreeing)
{
    // Each take's power about each cell at its least (where its level
    // changes, at the edges of a dropout, the smoothed level would promise
    // more than the weaker side holds).
    const size_t n = static_cast<size_t>(std::max(0LL, cells));
    std::vector<std::vector<double>> least(L.M, std::vector<double>(n, 0.0));
    std::vector<double> all(n, 0.0);
    for (size_t m = 0; m < L.M; ++m)
        for (size_t k = 0; k < n; ++k) {
            if (!C.present[m][k]) continue;
            double a = C.level[m][k];
            const size_t lo = k >= static_cast<size_t>(LOCAL_CELLS) ? k - static_cast<size_t>(LOCAL_CELLS) : 0;
            for (size_t j = lo; j <= std::min(n - 1, k + static_cast<size_t>(LOCAL_CELLS)); ++j)
                if (C.present[m][j]) a = std::min(a, static_cast<double>(C.level[m][j]));
            least[m][k] = (a / L.noise[m]) * (a / L.noise[m]);
            all[k] += least[m][k];
        }
    std::vector<std::pair<long long, long long>> stretches;  // in doubt: [from, to)
    for (size_t m = 0; m < L.M && L.M > 1; ++m) {
        for (long long c0 = 0; c0 < cells; c0 += AGREE_CELLS) {
            double differ = 0, expected = 0, spread = 0;
            const long long c1 = std::min(cells, c0 + AGREE_CELLS);
            for (long long c = c0; c < c1; ++c) {
                const size_t k = static_cast<size_t>(c);
                if (!C.present[m][k]) continue;
                const double noise = L.noise[m], a = C.level[m][k];
                const double own = a / (noise * noise) * C.edge[m][k], others = C.sum[k] - own;
                const double own_power = least[m][k], others_power = all[k] - own_power;
                if (others_power <= 0) continue;
                const double p = q_function(std::sqrt(own_power)), q = q_function(std::sqrt(others_power));
                const double pi = p * (1 - q) + q * (1 - p);
                expected += pi;
                spread += pi * (1 - pi);
                if (sign_of(own) * sign_of(others) < 0) ++differ;
            }
            if (differ <= expected + AGREE_SPREADS * std::sqrt(spread) + AGREE_SLACK) continue;
            L.parts[m].disagreeing += c1 - c0;
            stretches.push_back({c0, c1});
        }
    }
    // (Each cell once, where the stretches of several takes overlap.)
    std::sort(stretches.begin(), stretches.end());
    long long done = 0;
    for (const auto &st : stretches)
        for (long long c = std::max(done, st.first); c < st.second; ++c) {
            chance[static_cast<size_t>(c)] = std::max(chance[static_cast<size_t>(c)], DISAGREED_CHANCE);
            ++disagreeing;
            done = c + 1;
        }
}

// The margin of the fused edges, measured on them: the second and fourth
// moments of the sum in units of its noise (the M2M4 estimate of a BPSK
// signal's SNR), over the cells of the program.
double measured_margin(const combined &C, long long cells)
{
    double m2 = 0, m4 = 0;
    long long n = 0;
    for (long long c = 0; c < cells; ++c) {
        const size_t k = static_cast<size_t>(c);
        if (C.strength[k] <= 0) continue;
        const double y2 = C.sum[k] * C.sum[k] / C.strength[k];
        m2 += y2;
        m4 += y2 * y2;
        ++n;
    }
    if (n == 0) return 0;
    m2 /= static_cast<double>(n);
    m4 /= static_cast<double>(n);
    const double s2 = std::sqrt(std::max(0.0, (3 * m2 * m2 - m4) / 2)), n2 = m2 - s2;
    if (s2 <= 0) return -20;
    return n2 > 0 ? std::min(99.0, 10 * std::log10(s2 / n2)) : 99.0;
}

// The bits of the program to take: to the end of its signal, and where the
// trailing byte's seven ones (its last bit needs an edge after it) end a
// byte about there, to them.
long long bits_to_take(const combined &C, long long signal_cells, bool &trailer)
{
    const long long have = static_cast<long long>(C.sum.size()) - 1, wanted = std::min(have, signal_cells - 1);
    auto bit = [&](long long i) { return C.sum[static_cast<size_t>(i)] * C.sum[static_cast<size_t>(i) + 1] > 0; };
    long long best = -1;
    for (long long b = 7; b <= have; b += 8) {
        if (std::llabs(b - wanted) > END_BITS) continue;
        bool ones = true;
        for (long long i = b - 7; i < b && ones; ++i) ones = bit(i);
        if (ones && (best < 0 || std::llabs(b - wanted) < std::llabs(best - wanted))) best = b;
    }
    trailer = best >= 0;
    return best >= 0 ? best : std::max(0LL, wanted);
}

// The takes whose noise is another's: the same recording given twice (a
// copy, a resample). Their edges, each in units of its level, differ by far
// less than the noise of two takes would make them.
std::vector<fused_program::repeat> find_repeats(const lineup &L, const combined &C)
{
    std::vector<fused_program::repeat> out;
    std::vector<char> gone(L.M, 0);
    for (size_t a = 0; a < L.M; ++a) {
        for (size_t b = a + 1; b < L.M; ++b) {
            if (gone[a] || gone[b]) continue;
            const double la = L.g.programs[a]->edge_level, lb = L.g.programs[b]->edge_level;
            if (la <= 0 || lb <= 0) continue;
            const double expected = (L.noise[a] / la) * (L.noise[a] / la) + (L.noise[b] / lb) * (L.noise[b] / lb);
            double apart = 0;
            long long n = 0;
            for (size_t k = 0; k < C.sum.size(); ++k) {
                if (!C.present[a][k] || !C.present[b][k]) continue;
                const double d = C.edge[a][k] / la - C.edge[b][k] / lb;
                apart += d * d;
                ++n;
            }
            if (n < REPEAT_CELLS || apart / static_cast<double>(n) > REPEAT_SHARE * expected) continue;
            gone[b] = 1;
            out.push_back({L.parts[b].take, L.parts[b].program, L.parts[a].take});
        }
    }
    return out;
}

// The bits of the sum to `bits`, judged, into bytes; where they end with
// the trailing byte's seven ones and a take goes on, the trailing byte.
void commit_bits(const lineup &L, const combined &C, const std::vector<double> &chance, long long bits,
                 fused_program &out)
{
    const program_summary &first = *L.g.programs[0];
    out.bytes.push_back(SYNC_BYTE);
    byte_packer packer;
    long long last_doubt = -1000000;
    int last_byte = -1;
    auto cell_at = [&](long long i) {
        if (first.cell_at.empty()) return first.start;
        return first.cell_at[static_cast<size_t>(std::min<long long>(i, static_cast<long long>(first.cell_at.size()) - 1))];
    };
    for (long long i = 0; i < bits; ++i) {
        const size_t k = static_cast<size_t>(i);
        const int bit = C.sum[k] * C.sum[k + 1] > 0 ? 1 : 0;
        const double p = std::min(1.0, chance[k] + chance[k + 1]);
        out.chance_wrong += p;
        if (p >= DOUBTFUL)
            count_doubt(out.places, out.doubtful_bits, last_doubt, i, cell_at(i), static_cast<long long>(out.bytes.size()));
        unsigned byte;
        if (packer.put(bit, byte)) {
            out.bytes.push_back(static_cast<unsigned char>(byte));
            last_byte = static_cast<int>(byte);
        }
    }
    out.trailer = out.trailer && trailer_read(packer, static_cast<long long>(out.bytes.size()), last_byte);
    // The trailing byte whole where a take goes on after it (its last bit is
    // the change into what follows), as a single take gives it.
    bool followed = C.used > bits + 1;
    for (const program_summary *p : L.g.programs) followed = followed || p->why != PROGRAM_END_OF_RECORDING;
    if (packer.in_progress())
        out.bytes.push_back(out.trailer && followed ? TRAILING_BYTE : static_cast<unsigned char>(packer.value));
    out.end_at = bits > 0 ? cell_at(bits) : first.start;
}

fused_program fuse_group(const group &g)
{
    fused_program out;
    lineup L(g);
    align_blocks(L);
    place_moves(L);
    const combined C = add_up(L);
    out.repeats = find_repeats(L, C);
    if (!out.repeats.empty()) {
        // Once more without them.
        group fewer;
        for (size_t m = 0; m < g.parts.size(); ++m) {
            const bool repeat = std::any_of(out.repeats.begin(), out.repeats.end(), [&](const fused_program::repeat &r) {
                return r.take == g.parts[m].take && r.program == g.parts[m].program;
            });
            if (repeat) continue;
            fewer.parts.push_back(g.parts[m]);
            fewer.programs.push_back(g.programs[m]);
        }
        fused_program again = fuse_group(fewer);
        again.repeats.insert(again.repeats.begin(), out.repeats.begin(), out.repeats.end());
        return again;
    }
    const long long signal_cells = signal_end(L, C);
    std::vector<double> chance(C.sum.size());
    for (size_t k = 0; k < chance.size(); ++k) chance[k] = edge_chance(C.sum[k], C.strength[k]);
    const long long bits = bits_to_take(C, signal_cells, out.trailer);
    // (The cells of its bits and the edge after the last: none where no take
    // holds an edge.)
    const long long cells = std::min(bits + 1, static_cast<long long>(C.sum.size()));
    hold_against_others(L, C, cells, chance, out.disagreeing_cells);
    out.parts = L.parts;
    commit_bits(L, C, chance, bits, out);
    out.margin_db = L.M > 1 ? measured_margin(C, cells) : g.parts[0].margin_db;
    return out;
}

// The groups in the order that the takes agree on: a group before another
// where a take holds its program before the other's (then as first found).
std::vector<size_t> side_order(const std::vector<group> &groups, size_t takes)
{
    const size_t n = groups.size();
    std::vector<std::vector<char>> before(n, std::vector<char>(n, 0));
    for (size_t t = 0; t < takes; ++t) {
        std::vector<std::pair<int, size_t>> held;  // (program, group)
        for (size_t k = 0; k < n; ++k)
            for (const fused_part &p : groups[k].parts)
                if (p.take == static_cast<int>(t)) held.push_back({p.program, k});
        std::sort(held.begin(), held.end());
        for (size_t i = 0; i + 1 < held.size(); ++i)
            if (held[i].second != held[i + 1].second) before[held[i].second][held[i + 1].second] = 1;
    }
    std::vector<size_t> order;
    std::vector<char> placed(n, 0);
    while (order.size() < n) {
        size_t pick = n;
        for (size_t k = 0; k < n && pick == n; ++k) {
            if (placed[k]) continue;
            bool free = true;
            for (size_t j = 0; j < n && free; ++j) free = placed[j] || !before[j][k];
            if (free) pick = k;
        }
        if (pick == n)  // (the takes disagree on the order: the first unplaced)
            for (size_t k = 0; k < n && pick == n; ++k)
                if (!placed[k]) pick = k;
        placed[pick] = 1;
        order.push_back(pick);
    }
    return order;
}

}  // namespace

namespace {

// Where a program could go: the group, its lag there, and how its edges agree.
struct match {
    group *g = nullptr;
    long long lag = 0;
    double rho = 0;
};

// The cells of the group that a part with this lag and these edges covers.
bool overlaps(const group &g, int take, long long lag, size_t edges)
{
    for (size_t m = 0; m < g.parts.size(); ++m) {
        if (g.parts[m].take != take) continue;
        const long long a0 = -g.parts[m].lag, a1 = a0 + static_cast<long long>(g.programs[m]->edges.size());
        const long long b0 = -lag, b1 = b0 + static_cast<long long>(edges);
        if (a0 < b1 && b0 < a1) return true;
    }
    return false;
}

// The group whose first program this one agrees with best over their whole
// length, at the lag of their first edges (near its sync byte); else, for a
// piece of a program, at any place of its first program.
match best_match(std::vector<group> &groups, const program_summary &p, const fused_part &part,
                 const program_match_test &may_match)
{
    match best;
    for (int pass = 0; pass < 2 && !best.g; ++pass) {
        for (group &g : groups) {
            if (std::any_of(g.parts.begin(), g.parts.end(), [&](const fused_part &q) {
                    return may_match && !may_match(q.take, q.program, part.take, part.program);
                }))
                continue;
            const std::vector<float> &first = g.programs[0]->edges;
            const long long lo = pass == 0 ? -MATCH_LAG : -static_cast<long long>(first.size());
            const long long hi = pass == 0 ? MATCH_LAG : 0;
            double lag_rho = 0;
            long long lag = 0;
            for (long long d = lo; d <= hi; ++d) {
                if (pass == 1 && d >= -MATCH_LAG) break;
                size_t n = 0;
                // (Agreement of p's edges with the first's, p -d cells on.)
                const double rho = agreement(p.edges, first, -d, &n, LAG_EDGES);
                const double spreads = pass == 0 ? CHANCE_SPREADS : PIECE_SPREADS;
                const double needed =
                    std::min(MOST_AGREEMENT, std::max(LEAST_AGREEMENT, spreads / std::sqrt(static_cast<double>(n))));
                const size_t fewest = pass == 0 ? FEWEST_EDGES : PIECE_EDGES;
                if (n >= fewest && std::fabs(rho) >= needed && std::fabs(rho) > std::fabs(lag_rho)) lag_rho = rho, lag = d;
            }
            if (lag_rho == 0 || overlaps(g, part.take, lag, p.edges.size())) continue;
            size_t n = 0;
            const double whole = agreement(p.edges, first, -lag, &n);
            if (whole * lag_rho > 0 && std::fabs(whole) > std::fabs(best.rho)) best = match{&g, lag, whole};
        }
    }
    return best;
}

}  // namespace

bool same_program(const program_summary &a, const program_summary &b)
{
    for (long long d = -MATCH_LAG; d <= MATCH_LAG; ++d) {
        size_t n = 0;
        const double rho = agreement(a.edges, b.edges, d, &n);
        const double needed =
            std::min(MOST_AGREEMENT, std::max(LEAST_AGREEMENT, CHANCE_SPREADS / std::sqrt(static_cast<double>(n))));
        if (n >= FEWEST_EDGES && std::fabs(rho) >= needed) return true;
    }
    return false;
}

std::vector<fused_program> fuse_takes(const std::vector<std::vector<program_summary>> &takes,
                                      const program_match_test &may_match)
{
    std::vector<group> groups;
    for (size_t t = 0; t < takes.size(); ++t) {
        for (size_t k = 0; k < takes[t].size(); ++k) {
            const program_summary &p = takes[t][k];
            fused_part part;
            part.take = static_cast<int>(t);
            part.program = static_cast<int>(k);
            part.margin_db = p.margin_db;
            const match found = best_match(groups, p, part, may_match);
            if (found.g) {
                part.polarity = found.rho < 0 ? -1 : 1;
                part.lag = found.lag;
                found.g->parts.push_back(part);
                found.g->programs.push_back(&p);
            } else {
                group g;
                g.parts.push_back(part);
                g.programs.push_back(&p);
                groups.push_back(std::move(g));
            }
        }
    }
    std::vector<fused_program> out;
    out.reserve(groups.size());
    for (size_t k : side_order(groups, takes.size())) out.push_back(fuse_group(groups[k]));
    return out;
}
