#include "prepare.h"

#include <algorithm>
#include <cmath>

#include "channels.h"
#include "speed.h"

namespace {

// The choice tries restoration only on a header whose edges are this poor
// against their spread (20 dB; a clean one scores in the thousands or far
// more, hiss 12 dB below the tape about 60), and takes a filter only if its
// header is this many times cleaner, and at least this clean.
const double POOR_HEADER = 100;
const double CLEANER = 4;
const double MIN_QUALITY = 50;
// The high-passes tried, the likeliest first (last the two that take hum
// out: its tones fitted, or a high-pass below the tape's band); the first
// whose header is as clean as this is taken.
const restore_filter CANDIDATES[] = {{2, 600, false, false}, {1, 800, false, false}, {1, 500, false, false},
                                     {2, 800, false, false},   {0, 0, true, true},     {2, 300, true, false}};
const double GOOD_HEADER = 400;
// A header read well whose cells of a 0 sag this far (the level a quarter
// of a cell on below this share of the level after their edge: a 1-pole
// high-pass above some 300 Hz) has the coupling undone all the same (its
// edges read, but each by how the levels before it sagged), where undoing
// it leaves the cells this near the sag of the undoing's own leak; the
// corners tried about the one the sag tells.
const double SAGGED = 0.7;
const double FLAT = 0.1;
// (A level that sags through 0 or rises again, as a 2-pole high-pass makes
// it, is none of a 1-pole's: by more than this share of the level after the
// edge. The header itself,
// whose edges all follow the same levels, reads about as cleanly either
// way: the undoing may leave it no worse than this share of as clean.)
const double LEAST_SAG = 0.005;
const double STRAY = 0.05;
const double NO_WORSE = 0.9;
const double SAG_CORNERS[] = {0.8, 1, 1.25};

// The speed measured on the first header of the kept frames (those of the
// mix chosen); a mono recording is kept two seconds first, where the header
// nearly always lies, then 20.
double measure_speed(sound_source &source, mono_source &mono, const preparation &p,
                     prepare_room &room)
{
    if (p.channels > 1) {
        mono_mix_kept(mono, p.mix, room.mixed);
        return header_speed(room.mixed.data(), room.mixed.size());
    }
    double speed = 0;
    for (size_t frames = FIRST_FRAMES;; frames = KEPT_FRAMES) {
        mono_keep(mono, frames);
        speed = header_speed(mono.kept.data(), mono.kept.size());
        if (speed > 0 || frames == KEPT_FRAMES || source_end(source) != END_NOT_YET) break;
    }
    return speed;
}

// The hum's frequency in `x`, between 45 and 65 Hz: where it, its 2nd and
// its 3rd harmonic hold the most power together (on means of 8 samples,
// plenty for 200 Hz), found every 0.1 Hz and then to 0.01 Hz.
double hum_frequency(const std::vector<sample_t> &x)
{
    const size_t D = 8;
    std::vector<double> m(x.size() / D);
    for (size_t i = 0; i < m.size(); ++i) {
        double sum = 0;
        for (size_t k = 0; k < D; ++k) sum += x[i * D + k];
        m[i] = sum / D;
    }
    const double rate = TAPE_RATE / D, two_pi = 6.283185307179586;
    auto power = [&](double f) {
        double total = 0;
        for (int h = 1; h <= HUM_TONES; ++h) {
            const double w = two_pi * f * h / rate, sc = std::cos(w), ss = std::sin(w);
            double c = 1, s = 0, re = 0, im = 0;
            for (size_t i = 0; i < m.size(); ++i) {
                re += m[i] * c;
                im -= m[i] * s;
                const double c2 = c * sc - s * ss;
                s = s * sc + c * ss;
                c = c2;
            }
            total += re * re + im * im;
        }
        return total;
    };
    double best = 50, best_power = -1;
    for (double f = 45; f <= 65; f += 0.1) {
        const double p = power(f);
        if (p > best_power) best_power = p, best = f;
    }
    const double coarse = best;
    for (double f = coarse - 0.1; f <= coarse + 0.1; f += 0.01) {
        const double p = power(f);
        if (p > best_power) best_power = p, best = f;
    }
    return best;
}

// How the level sags through the header's cells of a 0 (a whole cell at
// one level) in `x`, whose header `cells` hold, as a 1-pole high-pass makes
// it sag: the level an eighth of a cell after the edge, three eighths and
// five eighths after it, signed by the level the cell stands at, fall
// (by e^(-2 w) a quarter of a cell, w = 2 pi f over the tape's rate, for a
// 1-pole high-pass at f Hz), and neither rise again nor cross 0 by the
// sixth eighth. The level at three eighths against that at an eighth, where
// they do so; 1 where they do not (a level that rises after its edge, as
// two channels a little apart summed give it; one that a 2-pole high-pass
// carries through 0 and back), or the header has too few such cells.
double header_sag(const std::vector<sample_t> &x, const std::vector<cell> &cells)
{
    const double AT[] = {1.0 / 8, 3.0 / 8, 5.0 / 8, 6.0 / 8};
    double level[4] = {0, 0, 0, 0};
    int counted = 0;
    for (size_t k = 0; k + 1 < cells.size(); ++k) {
        if (cells[k].bit != 0) continue;
        const double start = cells[k].start, length = cells[k + 1].start - start;
        if (start < 0 || start + length + 1 >= static_cast<double>(x.size()) || length < 4) continue;
        const double first = x[static_cast<size_t>(std::lrint(start + length * AT[0]))];
        for (int j = 0; j < 4; ++j) {
            const double v = x[static_cast<size_t>(std::lrint(start + length * AT[j]))];
            level[j] += first < 0 ? -v : v;
        }
        ++counted;
    }
    if (counted < 64 || level[0] <= 0 || level[1] <= 0) return 1;
    const double stray = STRAY * level[0];
    const bool falls = level[1] < level[0] && level[2] < level[1] && level[3] < level[2] + stray;
    return falls && level[3] > -stray ? level[1] / level[0] : 1;
}

}  // namespace

preparation prepare(sound_source &source, mono_source &mono, prepare_room &room)
{
    preparation p;
    mono_start(mono, source);
    p.channels = source.channels;
    if (p.channels > 1) p.mix = choose_channels(mono, room.measure, room.mixed);
    p.speed = measure_speed(source, mono, p, room);
    const bool off_speed = p.speed > 0 && std::fabs(p.speed - 1) > SPEED_CORRECTED;
    // Mixed before the rate conversion, and at the nominal speed, from the
    // start again where the file allows; else the kept seconds are mixed,
    // then the rest. A single channel of a sound that is all kept is taken
    // from the kept frames as it is: reading it again would give the same
    // samples.
    const bool all_kept = source_end(source) != END_NOT_YET && p.mix.second < 0;
    if ((off_speed || (p.channels > 1 && !all_kept)) &&
        source_restart_mixed(source, p.mix, off_speed ? p.speed : 1)) {
        mono_drop_kept(mono);
        if (off_speed) p.stretch = p.speed;
    } else if (p.channels > 1) {
        mono_set_mix(mono, p.mix);
    }
    // A recording whose header reads poorly may have been AC-coupled.
    p.restoration = choose_restoration(mono, room);
    return p;
}

namespace {

// `plain` through the restoration `f` (the hum's fit at the hum's own
// frequency) into `signal`; it becomes `best` if its header is cleaner.
template <typename Quality>
void try_restoration(const restore_filter &f, const std::vector<sample_t> &plain, std::vector<sample_t> &signal,
                     const Quality &quality, restore_filter &best, double &best_quality)
{
    restorer r;
    restore_filter tried = f;
    if (f.fit) tried.hz = hum_frequency(plain);
    restore_start(r, tried);
    signal = plain;
    restore_run(r, signal.data(), signal.size());
    const double q = quality(signal);
    if (q > best_quality) {
        best_quality = q;
        best = tried;
    }
}

}  // namespace

namespace {

// On a header that reads well as it is (`as_is`, its cells in
// room.measure), the 1-pole high-pass that its cells' sag tells, undone:
// of the corners tried, the one that leaves the header's cells nearest
// the sag of the undoing's own leak, where that is near and the header
// still reads cleanly (else poles 0).
restore_filter undo_sag(const std::vector<sample_t> &plain, std::vector<sample_t> &signal, prepare_room &room,
                        double as_is)
{
    restore_filter best;
    const double sag = header_sag(plain, room.measure.cells);
    if (sag >= SAGGED || sag < LEAST_SAG) return best;
    const double two_pi = 6.283185307179586;
    const double hz = -std::log(sag) / 2 * TAPE_RATE / two_pi;
    double best_off = FLAT;
    for (double k : SAG_CORNERS) {
        const restore_filter f{1, hz * k, false, false};
        restorer r;
        restore_start(r, f);
        signal = plain;
        restore_run(r, signal.data(), signal.size());
        const double q = header_quality(signal.data(), signal.size(), room.measure, nullptr);
        const double leak_sag = std::exp(-2 * two_pi * restore_leak_hz(f) / TAPE_RATE);
        const double off = std::fabs(header_sag(signal, room.measure.cells) - leak_sag);
        if (q >= as_is * NO_WORSE && off < best_off) best_off = off, best = f;
    }
    return best;
}

}  // namespace

restore_filter choose_restoration(mono_source &mono, prepare_room &room)
{
    restore_filter best;
    std::vector<sample_t> &plain = room.mixed, &signal = room.restored;
    auto quality = [&room](const std::vector<sample_t> &s) {
        return header_quality(s.data(), s.size(), room.measure, nullptr);
    };
    // A header that the decisions read well as it is stays as it is (unless
    // its cells sag so far that their edges depend on the levels before
    // them): the first two seconds, where it usually lies, tell that most
    // often.
    mono_keep(mono, FIRST_FRAMES);
    mono_mix_kept(mono, mono.mx.mix, plain);
    double as_is = quality(plain);
    if (as_is >= POOR_HEADER) return undo_sag(plain, signal, room, as_is);
    const bool more = mono_more(mono);
    if (more) {
        mono_keep(mono, KEPT_FRAMES);
        mono_mix_kept(mono, mono.mx.mix, plain);
    }
    // Nothing to restore where no stretch looks like tape signal at all,
    // unless hum far louder than the tape hides it (then only the hum's
    // filter is tried).
    const bool like = tape_like(plain.data(), plain.size());
    if (more && like) {
        as_is = quality(plain);
        if (as_is >= POOR_HEADER) return undo_sag(plain, signal, room, as_is);
    }
    double best_quality = std::max(as_is * CLEANER, MIN_QUALITY);
    for (const restore_filter &f : CANDIDATES) {
        if (!like && !f.hum) continue;
        try_restoration(f, plain, signal, quality, best, best_quality);
        if (best_quality >= GOOD_HEADER) return best;
    }
    return best;
}