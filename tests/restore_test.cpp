// Undoing AC coupling: the inverse filter brings the flat levels of the
// tape signal back.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// Hum (one tone, 50 Hz) so loud that at its peaks it clips alone, under a
// tape that it clips with it, and the tape ending at a peak.
struct clipped_hum {
    std::vector<sample_t> clean, recorded;
    size_t tape_end = 0;
};

clipped_hum clipped_hum_signal()
{
    clipped_hum c;
    const double period = TAPE_RATE / 50;
    c.tape_end = static_cast<size_t>(period * 200.25);
    signal_shape shape;
    shape.high = 9000;
    shape.low = -9000;
    shape.before = 0;
    c.clean = tape_samples(random_bits(c.tape_end / 8 + 1, 5), shape);
    c.clean.resize(c.tape_end);
    c.clean.resize(c.tape_end + static_cast<size_t>(period * 10), 0);
    c.recorded.resize(c.clean.size());
    const double w = 2 * 3.141592653589793 / period;
    for (size_t i = 0; i < c.clean.size(); ++i) {
        const double v = c.clean[i] + 38000 * std::sin(w * static_cast<double>(i));
        c.recorded[i] = static_cast<sample_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
    return c;
}

// The fit of the hum gives each clipped sample back on the side where the
// tape stood (the hum alone would have clipped many of them); where the
// tape ended in a clipped stretch, what the hum alone clipped after it
// reads as no tape, not as the tape's level; and the samples are the same
// however they come.
TEST(restore, hum_fitted_out_through_its_clips)
{
    const clipped_hum c = clipped_hum_signal();
    restore_filter f;
    f.hum = f.fit = true;
    f.hz = 50;
    std::vector<sample_t> whole;
    for (size_t chunk : {c.recorded.size(), size_t{1000}, size_t{37}}) {
        restorer r;
        restore_start(r, f);
        std::vector<sample_t> restored = c.recorded;
        for (size_t at = 0; at < restored.size(); at += chunk) {
            const size_t n = std::min(chunk, restored.size() - at);
            const size_t ahead = std::min(RESTORE_AHEAD, restored.size() - at - n);
            restore_run(r, restored.data() + at, n, restored.data() + at + n, ahead);
        }
        int clipped = 0, wrong_side = 0;
        for (size_t i = static_cast<size_t>(TAPE_RATE); i + 1 < c.tape_end; ++i) {
            if (c.clean[i] != c.clean[i - 1] || c.clean[i] != c.clean[i + 1]) continue;
            clipped += std::abs(c.recorded[i]) == 32767 || c.recorded[i] == -32768;
            wrong_side += (restored[i] > 0) != (c.clean[i] > 0);
        }
        EXPECT_GT(clipped, 1000) << chunk;
        EXPECT_EQ(wrong_side, 0) << chunk;
        double after = 0;
        for (size_t i = c.tape_end; i < restored.size(); ++i) after = std::max(after, std::fabs(static_cast<double>(restored[i])));
        EXPECT_LT(after, 9000 / 4) << chunk;
        if (whole.empty()) whole = restored;
        EXPECT_EQ(restored, whole) << chunk;
    }
}

// Hum whose peaks carry the tape's far side to within the noise of full
// scale: there a clipped sample may be either side, and the fit makes no
// claim of the tape's level on a side that noise may have given it (a
// sample there given the wrong side at full level would outweigh the
// samples clear of the clip).
TEST(restore, no_claim_of_a_side_where_noise_may_have_clipped_either)
{
    const double period = TAPE_RATE / 50;
    signal_shape shape;
    shape.high = 9000;
    shape.low = -9000;
    std::vector<sample_t> clean = tape_samples(random_bits(static_cast<size_t>(4 * TAPE_RATE / 8), 6), shape);
    std::vector<sample_t> recorded(clean.size());
    const double w = 2 * 3.141592653589793 / period;
    unsigned seed = 9;
    for (size_t i = 0; i < clean.size(); ++i) {
        const double noise = static_cast<double>(next_random(seed) % 4001) - 2000;
        const double v = clean[i] + noise + 41000 * std::sin(w * static_cast<double>(i));
        recorded[i] = static_cast<sample_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
    restore_filter f;
    f.hum = f.fit = true;
    f.hz = 50;
    restorer r;
    restore_start(r, f);
    std::vector<sample_t> restored = recorded;
    restore_run(r, restored.data(), restored.size());
    int wrong_claims = 0;
    for (size_t i = static_cast<size_t>(TAPE_RATE); i + 1 < clean.size(); ++i) {
        if (clean[i] != clean[i - 1] || clean[i] != clean[i + 1]) continue;
        wrong_claims += (clean[i] > 0 ? -restored[i] : restored[i]) > 9000 / 2;
    }
    EXPECT_EQ(wrong_claims, 0);
}

}  // namespace
