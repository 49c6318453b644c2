#include "header.h"

#include <algorithm>
#include <cmath>

#include "classifier.h"
#include "decision.h"

namespace {

// The search needs this many alternating bits in a row.
const int HEADER_BITS_FOUND = 40;
// The header run gives up when its bits have not alternated for this many
// decisions and the sync pattern has not come.
const int HEADER_LOST_AFTER = 16;
// A stretch of bits with the lengths of bit cells this long, with no tape
// header in it, is tape signal without a header.
const int SIGNAL_WITHOUT_HEADER = 400;
// The quality measure looks at most at this many decisions of a header run,
// and a run this long ends the search for the cleanest header.
const size_t MEASURED_DECISIONS = 2000;
const size_t FULL_RUN = 400;

double quality_of_run(const std::vector<double> &margins)
{
    if (margins.size() < 16) return 0;
    double sum = 0, squares = 0;
    for (double m : margins) sum += m;
    const double mean = sum / static_cast<double>(margins.size());
    for (double m : margins) squares += (m - mean) * (m - mean);
    const double variance = squares / static_cast<double>(margins.size()) + 1e-9 * mean * mean + 1e-9;
    const double length = std::min(1.0, static_cast<double>(margins.size()) / 400.0);
    return mean * mean / variance * length;
}

}  // namespace

bool find_header(decoder &d, long long &start, signal_watch *watch)
{
    int headercount = 0;
    int lastbit = 1, bit = 1;
    long long alternating_from = samples_read(d);
    while (!d.ended && headercount < HEADER_BITS_FOUND) {
        const long long before = samples_read(d);
        bit = read_bit(d);
        const long long length = samples_read(d) - before;
        if (bit != lastbit) {
            if (headercount == 0) alternating_from = before;
            ++headercount;
        } else {
            headercount = 0;
        }
        lastbit = bit;
        if (watch == nullptr) continue;
        // Cells of tape signal that lead to no header.
        if (length >= 5 && length <= 12) {
            if (watch->valid_run++ == 0) watch->run_from = before;
            if (watch->valid_run >= SIGNAL_WITHOUT_HEADER && headercount < HEADER_BITS_FOUND &&
                watch->lost_signal_at < 0)
                watch->lost_signal_at = watch->run_from;
        } else {
            watch->valid_run = 0;
        }
    }
    if (d.ended) return false;
    if (watch) watch->valid_run = 0;
    start = alternating_from;
    return true;
}

void lock_header(decoder &d, header_run &h)
{
    h = header_run();
    h.bits = HEADER_BITS_FOUND;
    d.tape_swing = (d.up - d.lo) >> 1;
    advance(d, 11);
    for (int i = 0; i < 7; ++i) {
        h.bit = decide_bit(d, &h.high);
        h.pattern = h.pattern << 1 | static_cast<unsigned>(h.bit);
        ++h.bits;
    }
}

header_step next_header_bit(decoder &d, header_run &h)
{
    h.margin = std::fabs(static_cast<double>(decision_sum(window(d))));
    const int bit = decide_bit(d, &h.high);
    h.alternated = bit != h.bit;
    h.bit = bit;
    h.pattern = (h.pattern << 1 | static_cast<unsigned>(bit)) & 0xFFFF;
    ++h.bits;
    if (h.pattern == SYNC_PATTERN) return HEADER_SYNC;
    if ((h.pattern & 0xFF) == 0xAA || (h.pattern & 0xFF) == 0x55)
        h.since_alternating = 0;
    else if (++h.since_alternating > HEADER_LOST_AFTER)
        return HEADER_BROKEN;
    return HEADER_GOES_ON;
}

double header_quality(const sample_t *signal, size_t n, header_measure &m, long long *where)
{
    memory_feed feed(signal, n);
    decoder &d = m.d;
    decoder_start(d, feed);
    double best = 0;
    long long start = 0;
    while (find_header(d, start, nullptr)) {
        const long long locked_at = samples_read(d);
        header_run h;
        lock_header(d, h);
        // The decisions while the bits alternate (the one that breaks the
        // rhythm included).
        m.margins.clear();
        while (!d.ended && m.margins.size() < MEASURED_DECISIONS) {
            next_header_bit(d, h);
            m.margins.push_back(h.margin);
            if (!h.alternated) break;
        }
        const double q = quality_of_run(m.margins);
        if (q > best) {
            best = q;
            if (where) *where = locked_at;
        }
        if (m.margins.size() >= FULL_RUN) break;
    }
    return best;
}
