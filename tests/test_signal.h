// The one generator of the tape signal for the tests: a tape's bits as the
// square wave of a recording, cells of any length (a tape running fast or
// slow), at any two levels, with silence around it and noise on it; and the
// bits of headers, bytes and random data to feed it.
#ifndef TESTS_TEST_SIGNAL_H
#define TESTS_TEST_SIGNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound_format.h"

struct signal_shape {
    double cell = 8;            // samples a bit cell (8 / speed)
    int high = 20000, low = -20000;
    bool first_high = true;     // the level of the first cell's first half
    size_t before = 0, after = 0;  // samples of silence around the bits
    int silence = 0;            // their value
    int noise = 0;              // the largest value of uniform noise added to every sample
    unsigned seed = 1;          // of the noise
};

// The same sequence of pseudo-random numbers on every system (15 bits).
inline unsigned next_random(unsigned &seed)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 16 & 0x7FFF;
}

// The level changes at the start of every cell and in the middle of a 1;
// each sample takes the level in force at its middle. Samples are clipped
// to 16 bits.
inline std::vector<sample_t> tape_samples(const std::vector<int> &bits, const signal_shape &s)
{
    const double length = s.cell * static_cast<double>(bits.size());
    const size_t n = s.before + static_cast<size_t>(length + 0.5) + s.after;
    // The level of each cell's first half: the other than the one the cell
    // before ended at.
    std::vector<bool> starts(bits.size());
    bool level = !s.first_high;
    for (size_t k = 0; k < bits.size(); ++k) {
        level = !level;
        starts[k] = level;
        if (bits[k]) level = !level;
    }
    std::vector<sample_t> out(n);
    unsigned seed = s.seed;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) + 0.5 - static_cast<double>(s.before);
        int v = s.silence;
        if (t >= 0 && t < length) {
            const size_t k = static_cast<size_t>(t / s.cell);
            const bool second_half = t - static_cast<double>(k) * s.cell >= s.cell / 2;
            const bool high = starts[k] != (second_half && bits[k]);
            v = high ? s.high : s.low;
        }
        if (s.noise) v += static_cast<int>(next_random(seed) % (2u * static_cast<unsigned>(s.noise) + 1)) - s.noise;
        out[i] = static_cast<sample_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return out;
}

// The bits of a tape header: alternating, a 1 first (the bytes 0xAA).
inline std::vector<int> header_bits(size_t n)
{
    std::vector<int> bits(n);
    for (size_t i = 0; i < n; ++i) bits[i] = i % 2 == 0;
    return bits;
}

// The bits of bytes, most significant first.
inline std::vector<int> bits_of(const std::vector<unsigned char> &bytes)
{
    std::vector<int> bits;
    for (unsigned char b : bytes)
        for (int bit = 7; bit >= 0; --bit) bits.push_back(b >> bit & 1);
    return bits;
}

// `n` random bits.
inline std::vector<int> random_bits(size_t n, unsigned seed)
{
    std::vector<int> bits(n);
    for (int &b : bits) b = static_cast<int>(next_random(seed) & 1);
    return bits;
}

inline std::vector<int> joined(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole program as tape2voc sends it: 255 header bytes, the sync byte,
// the tape's bytes, the trailing 0xFF.
inline std::vector<int> program_bits(const std::vector<unsigned char> &tape)
{
    std::vector<unsigned char> bytes(255, 0xAA);
    bytes.push_back(0x66);
    bytes.insert(bytes.end(), tape.begin(), tape.end());
    bytes.push_back(0xFF);
    return bits_of(bytes);
}

// The tape signal of the tests of AC coupling: 2000 samples
// of silence, a header of 2040 bits, 4000 random bits, silence again.
inline std::vector<sample_t> coupling_signal(int amplitude)
{
    signal_shape shape;
    shape.high = amplitude;
    shape.low = -amplitude;
    shape.before = shape.after = 2000;
    return tape_samples(joined(header_bits(2040), random_bits(4000, 99)), shape);
}

// A deck's or a sound card's high-pass (AC coupling): 2-pole Butterworth
// or 1-pole, at the tape's rate.
inline std::vector<sample_t> high_pass(const std::vector<sample_t> &x, int poles, double hz)
{
    const double w = 2 * 3.14159265358979323846 * hz / TAPE_RATE;
    double b0, b1, b2 = 0, a1, a2 = 0;
    if (poles == 2) {
        const double alpha = std::sin(w) / (2 * std::sqrt(0.5)), a0 = 1 + alpha;
        b0 = (1 + std::cos(w)) / 2 / a0;
        b1 = -(1 + std::cos(w)) / a0;
        b2 = b0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    } else {
        const double p = std::exp(-w);
        b0 = (1 + p) / 2;
        b1 = -b0;
        a1 = -p;
    }
    std::vector<sample_t> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = static_cast<sample_t>(std::lrint(v));
    }
    return y;
}

// The couplings of the tests: those of decks and sound cards that the
// restoration undoes.
struct coupling_case {
    const char *what;
    int poles;
    double hz;
};

inline const coupling_case coupling_cases[] = {
    {"two_poles_400_hz", 2, 400},
    {"two_poles_600_hz", 2, 600},
    {"one_pole_1200_hz", 1, 1200},
};

#endif
