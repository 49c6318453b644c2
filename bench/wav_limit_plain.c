/* The yardstick of bench/wav_limit.cpp: the same libsndfile read and
 * libsoxr conversion written as a plain C program. bench/wav_limit_check.sh
 * builds it and runs both in turns; wav_limit must be as fast.
 *
 *   wav_limit_plain recording.wav
 */
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    SF_INFO info = {0};
    SNDFILE *in = sf_open(argv[1], SFM_READ, &info);
    if (!in) return 1;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_LQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = NULL;
    soxr_t rs = soxr_create(info.samplerate, 1000000.0 / 91, 1, &err, &io, &q, &rt);
    if (!rs || err) return 1;
    const size_t frames = 8192, ch = (size_t)info.channels;
    short *wide = malloc(frames * ch * sizeof *wide), *one = malloc(frames * sizeof *one);
    float *out = malloc(frames * sizeof *out);
    double sum = 0;
    sf_count_t got;
    while ((got = sf_readf_short(in, wide, (sf_count_t)frames)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) one[i] = wide[i * ch];
        size_t used = 0;
        for (size_t from = 0; from < (size_t)got; from += used) {
            size_t done = 0;
            soxr_process(rs, one + from, (size_t)got - from, &used, out, frames, &done);
            for (size_t i = 0; i < done; ++i) sum += out[i];
        }
    }
    for (size_t done = 1; done > 0;) {
        size_t used = 0;
        soxr_process(rs, NULL, 0, &used, out, frames, &done);
        for (size_t i = 0; i < done; ++i) sum += out[i];
    }
    soxr_delete(rs);
    sf_close(in);
    printf("%.1f\n", sum);
    return 0;
}
