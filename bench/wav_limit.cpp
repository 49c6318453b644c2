// The limit of voc2tape's route for a sound file: the file read once with
// libsndfile as 16-bit frames, and one channel of it brought to the tape's
// rate with libsoxr as voc2tape converts it (16-bit samples in, floats out,
// the low-quality filter, no dither). Nothing else is done with the samples.
//
//   wav_limit recording.wav
//   wav_limit --read recording.wav
//
// With --read, the file read alone (the same frames, one channel summed).
#include <sndfile.h>
#include <soxr.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The sum of n samples. (A function of its own, with its own accumulator:
// summed into a total that lives across the library calls of the loop, the
// compiler kept that total in memory and stored it on every sample, which
// made this program 1.17 times as slow as the same loop in C.)
double sum_of(const float *x, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i];
    return sum;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool read_alone = argc == 3 && std::string(argv[1]) == "--read";
    if (argc != 2 && !read_alone) {
        std::fprintf(stderr, "usage: wav_limit [--read] recording.wav\n");
        return 1;
    }
    const char *name = argv[argc - 1];
    SF_INFO info = {};
    SNDFILE *in = sf_open(name, SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "%s: %s\n", name, sf_strerror(nullptr));
        return 1;
    }
    if (read_alone) {
        const size_t frames = 8192, channels = static_cast<size_t>(info.channels);
        std::vector<short> wide(frames * channels);
        long long sum = 0;
        for (sf_count_t got; (got = sf_readf_short(in, wide.data(), static_cast<sf_count_t>(frames))) > 0;)
            for (sf_count_t i = 0; i < got; ++i) sum += wide[static_cast<size_t>(i) * channels];
        sf_close(in);
        std::printf("%lld\n", sum);
        return 0;
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t rs = soxr_create(info.samplerate, 1000000.0 / 91, 1, &error, &io, &quality, &runtime);
    if (rs == nullptr || error) {
        std::fprintf(stderr, "soxr: %s\n", error ? error : "no resampler");
        return 1;
    }
    const size_t frames = 8192, channels = static_cast<size_t>(info.channels);
    std::vector<short> wide(frames * channels), one(frames);
    std::vector<float> out(frames);
    double sum = 0;  // of the output, so that nothing is left out
    for (sf_count_t got; (got = sf_readf_short(in, wide.data(), static_cast<sf_count_t>(frames))) > 0;) {
        for (sf_count_t i = 0; i < got; ++i) one[static_cast<size_t>(i)] = wide[static_cast<size_t>(i) * channels];
        size_t used = 0;
        for (size_t from = 0; from < static_cast<size_t>(got); from += used) {
            size_t done = 0;
            soxr_process(rs, one.data() + from, static_cast<size_t>(got) - from, &used, out.data(),
                         out.size(), &done);
            sum += sum_of(out.data(), done);
        }
    }
    for (size_t done = 1; done > 0;) {
        size_t used = 0;
        soxr_process(rs, nullptr, 0, &used, out.data(), out.size(), &done);
        sum += sum_of(out.data(), done);
    }
    soxr_delete(rs);
    sf_close(in);
    std::printf("%.1f\n", sum);
    return 0;
}
