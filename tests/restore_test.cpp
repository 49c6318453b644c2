// Undoing AC coupling: the inverse filter brings the flat levels of the
// tape signal back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "restore.h"
#include "test_signal.h"

namespace {

// The tape signal through the high-passes of decks and sound cards.
class coupling_test : public testing::TestWithParam<coupling_case> {};

TEST_P(coupling_test, restoration_brings_the_flat_levels_back)
{
    const coupling_case &c = GetParam();
    const std::vector<sample_t> clean = coupling_signal(12000);
    std::vector<sample_t> signal = high_pass(clean, c.poles, c.hz);
    restorer r;
    restore_filter f;
    f.poles = c.poles;
    f.hz = c.hz;
    restore_start(r, f);
    restore_run(r, signal.data(), signal.size());
    // Every sample away from an edge clearly on its level's side of the
    // centre again (at least a quarter of the level), as many of the coupled
    // signal's were not (its long half-waves sag to the centre or past it).
    const std::vector<sample_t> coupled = high_pass(clean, c.poles, c.hz);
    auto sagged = [](double v, double level) { return v * (level > 0 ? 1 : -1) < std::fabs(level) / 4; };
    int restored_sagged = 0, coupled_sagged = 0;
    for (size_t i = 2000; i < clean.size() - 2000; ++i) {
        if (clean[i] == clean[i - 1] && clean[i] == clean[i + 1]) {
            restored_sagged += sagged(signal[i], clean[i] / 2.0);
            coupled_sagged += sagged(coupled[i], clean[i]);
        }
    }
    EXPECT_GT(coupled_sagged, 1000);
    EXPECT_EQ(restored_sagged, 0);
}

INSTANTIATE_TEST_SUITE_P(restore, coupling_test, testing::ValuesIn(coupling_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
