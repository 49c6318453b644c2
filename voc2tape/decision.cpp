/*
 * Builds once, at start-up, the table that decide_bit uses to move its window when no crossing
 * lies at entry 8.
 */
#include "decision.h"

namespace decision_detail {

crossing_table::crossing_table() : entry()
{
    for (int mask = 0; mask < 128; ++mask) {
        int best = 8, distance = 99;
        for (int p = 5; p <= 11; ++p) {
            const int away = p > 8 ? p - 8 : 8 - p;
            // Strictly less, so a tie keeps the earlier entry: mask 0x14 (entries 7 and 9) gives
            // 7.
            if ((mask >> (p - 5) & 1) && away < distance) {
                distance = away;
                best = p;
            }
        }
        entry[mask] = static_cast<unsigned char>(best);
    }
}

const crossing_table nearest_crossing;

}  // namespace decision_detail
