#include "fusion.h"

#include <algorithm>
#include <cmath>

#include "edge_judge.h"

namespace {

// Two programs are takes of one when their edges' signs agree (or, one
// inverted, disagree) over their first edges, from the sync byte on, far
// more than chance: by this many times the spread of chance (1 / the root
// of their count), at least by the first share and never needing more than
// the second. (Different programs agree by chance; two noisy takes of one
// by the product of their edges' reliabilities, 0.2 or more even where no
// take alone gives the tape back.) Fewer edges than this are no program to
// match.
const double CHANCE_SPREADS = 6, LEAST_AGREEMENT = 0.15, MOST_AGREEMENT = 0.9;
const size_t MATCH_EDGES = 1024, FEWEST_EDGES = 8;
// The sync byte of a noisy take may be read a few cells early or late.
const long long MATCH_LAG = 12;
// A take is lined up block by block: a lag of up to this many cells from the
// one before is looked for, and taken when its edges agree with the sum so
// far by this share of the block more.
const long long BLOCK = 256;
const long long MOST_SLIP = 2;
const double SLIP_GAIN = 0.25;
// Which take slipped: the one whose weakest stretch of this many cells is weakest.
const long long WEAK_CELLS = 32;
// A take's level where it is: from its edges this many cells either side.
const long long LOCAL_CELLS = 16;
// ... and at least this share of its level.
const double LEAST_LEVEL = 0.02;

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The mean product of the edges' signs of a and b (b `lag` cells later)
// over their first edges.
double agreement(const std::vector<float> &a, const std::vector<float> &b, long long lag, size_t *count)
{
    long long sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), MATCH_EDGES); ++i) {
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
};

// The chance that noise turned an edge of the sum f, whose noise (and
// whose size for a clean edge, in the same units) is strength.
double edge_chance(double f, double strength)
{
    // (As a single take's edges are judged.)
    return strength > 0 ? turned_chance(std::fabs(f), std::sqrt(strength)) : 0.5;
}

fused_program fuse_group(const group &g)
{
    fused_program out;
    out.parts = g.parts;
    const size_t M = g.programs.size();
    // Each take's edges weighed by its level against its noise: the sum of
    // level * edge / noise^2 has a clean edge's size, and its noise squared,
    // both equal to the sum of (level / noise)^2.
    std::vector<double> weight(M), power(M), noise(M);
    double margin_power = 0;
    for (size_t m = 0; m < M; ++m) {
        const program_summary &p = *g.programs[m];
        noise[m] = std::max(p.edge_noise, 1e-6 * p.edge_level) + 1e-12;
        weight[m] = out.parts[m].polarity * p.edge_level / (noise[m] * noise[m]);
        power[m] = (p.edge_level / noise[m]) * (p.edge_level / noise[m]);
        margin_power += std::pow(10.0, out.parts[m].margin_db / 10);
    }
    auto edge = [&](size_t m, long long j) {
        const std::vector<float> &e = g.programs[m]->edges;
        return j >= 0 && j < static_cast<long long>(e.size()) ? static_cast<double>(e[static_cast<size_t>(j)]) : 0.0;
    };
    auto present = [&](size_t m, long long j) {
        return j >= 0 && j < static_cast<long long>(g.programs[m]->edges.size());
    };
    // The cells of the sum, and where each take's edge for cell c is
    // (c + lag); lags move where a take's clock lost or gained a cell. They
    // are found against the first take (`relative`), and which take slipped
    // is what most takes say: where the others all moved alike, it was the
    // first; where two disagree, the one that reads worse there.
    std::vector<long long> lag(M, 0), relative(M, 0);
    // Where the sync bytes of most takes say the data begin (one read a few
    // cells off, the first take's too, is set right by the others).
    {
        long long first = 0;
        size_t fewest = M + 1;
        std::vector<long long> choices{0};
        for (size_t m = 1; m < M; ++m) choices.push_back(-out.parts[m].lag);
        for (long long s0 : choices) {
            size_t off = s0 != 0;
            for (size_t m = 1; m < M; ++m) off += out.parts[m].lag + s0 != 0;
            if (off < fewest) fewest = off, first = s0;
        }
        for (size_t m = 0; m < M; ++m) {
            relative[m] = m == 0 ? 0 : out.parts[m].lag;
            lag[m] = relative[m] + first;
            out.parts[m].lag = lag[m];
        }
    }
    // Each take's lag from a cell on: (cell, lag), in order.
    std::vector<std::vector<std::pair<long long, long long>>> moves(M);
    auto lag_at = [&](size_t m, long long c) {
        long long l = out.parts[m].lag;
        for (const auto &mv : moves[m]) {
            if (mv.first > c) break;
            l = mv.second;
        }
        return l;
    };
    long long end = 0;
    for (long long c0 = 0;; c0 += BLOCK) {
        bool any = false;
        for (size_t m = 0; m < M; ++m) any = any || present(m, c0 + lag[m]) || present(m, c0 + lag[m] + BLOCK - 1);
        if (!any) break;
        end = c0 + BLOCK;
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
                for (long long c = w; c < w + WEAK_CELLS; ++c) a += std::fabs(edge(m, c + lag[m]));
                weakest = std::min(weakest, a / (noise[m] * WEAK_CELLS));
            }
            reads[m] = weakest;
        }
        for (size_t m = 1; m < M; ++m) {
            auto agree = [&](long long d) {
                double a = 0;
                for (long long r = c0 + lag[0]; r < c0 + lag[0] + BLOCK; ++r)
                    if (present(0, r) && present(m, r + d))
                        a += sign_of(weight[0] * edge(0, r)) * sign_of(weight[m] * edge(m, r + d));
                return a;
            };
            const double here = agree(relative[m]);
            long long best = relative[m];
            double best_agree = here;
            for (long long d = relative[m] - MOST_SLIP; d <= relative[m] + MOST_SLIP; ++d) {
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
            out.parts[m].slips += static_cast<int>(std::llabs(own));
            moves[m].push_back({c0, lag[m]});
        }
    }
    // Where within the blocks about it each move was: the cell from which
    // the take agrees best with the others at its new lag, before it at the
    // old.
    for (size_t m = 0; m < M && M > 1; ++m) {
        for (size_t k = 0; k < moves[m].size(); ++k) {
            const long long c0 = moves[m][k].first;
            const long long before = k > 0 ? moves[m][k - 1].second : out.parts[m].lag, after = moves[m][k].second;
            const long long lo = std::max(k > 0 ? moves[m][k - 1].first : 0LL, c0 - BLOCK);
            const long long hi = c0 + BLOCK;
            std::vector<double> gain;  // at the new lag rather than the old, cell by cell
            for (long long c = lo; c < hi; ++c) {
                double others = 0;
                for (size_t t = 0; t < M; ++t)
                    if (t != m) others += weight[t] * edge(t, c + lag_at(t, c));
                const double s = static_cast<double>(sign_of(others));
                gain.push_back(s * (sign_of(weight[m] * edge(m, c + after)) - sign_of(weight[m] * edge(m, c + before))));
            }
            // The split that takes the new lag from x on: the largest sum of the gains from x.
            double tail = 0, best_tail = 0;
            long long best_x = hi;
            for (long long c = hi - 1; c >= lo; --c) {
                tail += gain[static_cast<size_t>(c - lo)];
                if (tail > best_tail) best_tail = tail, best_x = c;
            }
            if (best_x < hi) moves[m][k].first = best_x;
        }
    }
    // Each take weighed by its level where it is (a dropout in one take
    // leaves the others to tell those cells): the level from the mean
    // square of its edges about each, less their noise's.
    std::vector<double> sum(static_cast<size_t>(end), 0.0), strength(static_cast<size_t>(end), 0.0);
    long long used = 0;
    for (size_t m = 0; m < M; ++m) {
        const std::vector<float> &e = g.programs[m]->edges;
        const long long n = static_cast<long long>(e.size());
        std::vector<double> squares(static_cast<size_t>(n) + 1, 0.0);
        for (long long j = 0; j < n; ++j)
            squares[static_cast<size_t>(j) + 1] = squares[static_cast<size_t>(j)] + static_cast<double>(e[static_cast<size_t>(j)]) * e[static_cast<size_t>(j)];
        const double level = g.programs[m]->edge_level;
        auto local_level = [&](long long j) {
            const long long lo = std::max(0LL, j - LOCAL_CELLS), hi = std::min(n, j + LOCAL_CELLS + 1);
            const double mean = (squares[static_cast<size_t>(hi)] - squares[static_cast<size_t>(lo)]) / static_cast<double>(hi - lo);
            // (Never quite nothing: where every take is that weak, their
            // signs are still the best guess, and the chance tells the doubt.)
            return std::max(LEAST_LEVEL * level, std::min(level, std::sqrt(std::max(0.0, mean - noise[m] * noise[m]))));
        };
        size_t next = 0;
        long long l = out.parts[m].lag;
        for (long long c = 0; c < end; ++c) {
            while (next < moves[m].size() && moves[m][next].first <= c) l = moves[m][next++].second;
            if (!present(m, c + l)) continue;
            const double a = local_level(c + l);
            sum[static_cast<size_t>(c)] += out.parts[m].polarity * a / (noise[m] * noise[m]) * edge(m, c + l);
            strength[static_cast<size_t>(c)] += (a / noise[m]) * (a / noise[m]);
            used = std::max(used, c + 1);
        }
    }
    sum.resize(static_cast<size_t>(used));
    strength.resize(static_cast<size_t>(used));
    out.margin_db = margin_power > 0 ? 10 * std::log10(margin_power) : 0;

    // The bits: a 1 where the edges about a cell have the same sign.
    const program_summary &first = *g.programs[0];
    out.bytes.push_back(SYNC_BYTE);
    const long long cells = static_cast<long long>(sum.size()) - 1;
    byte_packer packer;
    long long last_doubt = -1000000;
    int last_byte = -1;
    auto cell_at = [&](long long i) {
        if (first.cell_at.empty()) return first.start;
        return first.cell_at[static_cast<size_t>(std::min<long long>(i, static_cast<long long>(first.cell_at.size()) - 1))];
    };
    for (long long i = 0; i < cells; ++i) {
        const size_t k = static_cast<size_t>(i);
        const int bit = sum[k] * sum[k + 1] > 0 ? 1 : 0;
        const double chance =
            std::min(1.0, edge_chance(sum[k], strength[k]) + edge_chance(sum[k + 1], strength[k + 1]));
        out.chance_wrong += chance;
        if (chance >= DOUBTFUL)
            count_doubt(out.places, out.doubtful_bits, last_doubt, i, cell_at(i), static_cast<long long>(out.bytes.size()));
        unsigned byte;
        if (packer.put(bit, byte)) {
            out.bytes.push_back(static_cast<unsigned char>(byte));
            last_byte = static_cast<int>(byte);
        }
    }
    out.trailer = trailer_read(packer, static_cast<long long>(out.bytes.size()), last_byte);
    if (packer.in_progress()) out.bytes.push_back(static_cast<unsigned char>(packer.value));
    out.end_at = std::max(first.end, cells > 0 ? cell_at(cells - 1) : first.start);
    return out;
}

}  // namespace

std::vector<fused_program> fuse_takes(const std::vector<std::vector<program_summary>> &takes)
{
    std::vector<group> groups;
    for (size_t t = 0; t < takes.size(); ++t) {
        for (size_t k = 0; k < takes[t].size(); ++k) {
            const program_summary &p = takes[t][k];
            fused_part part;
            part.take = static_cast<int>(t);
            part.program = static_cast<int>(k);
            part.margin_db = p.margin_db;
            // The program of an earlier take that this one agrees with best.
            group *best = nullptr;
            double best_rho = 0;
            long long best_lag = 0;
            for (group &g : groups) {
                if (std::any_of(g.parts.begin(), g.parts.end(), [&](const fused_part &q) { return q.take == part.take; }))
                    continue;
                for (long long d = -MATCH_LAG; d <= MATCH_LAG; ++d) {
                    size_t n = 0;
                    const double rho = agreement(g.programs[0]->edges, p.edges, d, &n);
                    const double needed = std::min(
                        MOST_AGREEMENT, std::max(LEAST_AGREEMENT, CHANCE_SPREADS / std::sqrt(static_cast<double>(n))));
                    if (n >= FEWEST_EDGES && std::fabs(rho) >= needed && std::fabs(rho) > std::fabs(best_rho)) {
                        best = &g;
                        best_rho = rho;
                        best_lag = d;
                    }
                }
            }
            if (best) {
                part.polarity = best_rho < 0 ? -1 : 1;
                part.lag = best_lag;
                best->parts.push_back(part);
                best->programs.push_back(&p);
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
    for (const group &g : groups) out.push_back(fuse_group(g));
    return out;
}
