// Fuzz target: sound files as libsndfile writes them, with lies in their
// headers, through the whole decoding flow. Random bytes rarely get past a
// container's header checks; here the input's first bytes choose the
// container, the sample format, the channels and the rate, libsndfile
// writes the rest of the input as the samples of a well-formed file, and
// then bytes of the file's header are overwritten from the input. The
// seeds (fuzz/corpus/sound) carry tape signals, so the decoder gets far.
//
// Input layout:
//   byte 0       the container (an entry of `containers`)
//   byte 1       its sample format (an entry of that container's list)
//   byte 2       channels - 1 (1 to 4)
//   byte 3       the rate (an entry of `rates`)
//   byte 4       its low 3 bits: how many header bytes to overwrite (0 to
//                7), then for each its offset in the first 256 bytes and
//                its value; its high 5 bits: where the file is cut, in
//                32nds of its length (0: not cut), as a download that
//                stopped
//   the rest     8-bit unsigned samples, interleaved, as the tape's
//
// The written file goes to the decoding target's entry (fuzz_voc2tape.cpp,
// compiled into this target under the name fuzz_decoding), which checks
// how the run ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound_libs.h"
#include "written_sound.h"

extern "C" int fuzz_decoding(const std::uint8_t *data, std::size_t size);

namespace {

struct container {
    int type;
    std::vector<int> formats;
};

const container containers[] = {
    {SF_FORMAT_WAV,
     {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,
      SF_FORMAT_DOUBLE, SF_FORMAT_ULAW, SF_FORMAT_ALAW, SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM,
      SF_FORMAT_GSM610}},
    {SF_FORMAT_WAVEX, {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}},
    {SF_FORMAT_RF64, {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}},
    {SF_FORMAT_W64, {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}},
    {SF_FORMAT_AIFF,
     {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,
      SF_FORMAT_ULAW, SF_FORMAT_ALAW, SF_FORMAT_IMA_ADPCM}},
    {SF_FORMAT_FLAC, {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}},
    {SF_FORMAT_OGG, {SF_FORMAT_VORBIS}},
    {SF_FORMAT_CAF, {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_ULAW}},
    {SF_FORMAT_AU, {SF_FORMAT_PCM_16, SF_FORMAT_ULAW, SF_FORMAT_G721_32}},
    {SF_FORMAT_VOC, {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16}},
    {SF_FORMAT_IRCAM, {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}},
    {SF_FORMAT_NIST, {SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8}},
    {SF_FORMAT_SVX, {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16}},
    {SF_FORMAT_PAF, {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16}},
    {SF_FORMAT_MAT5, {SF_FORMAT_PCM_16, SF_FORMAT_DOUBLE}},
    {SF_FORMAT_AVR, {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16}},
    {SF_FORMAT_PVF, {SF_FORMAT_PCM_16}},
    {SF_FORMAT_MAT4, {SF_FORMAT_PCM_16}},
    {SF_FORMAT_MPC2K, {SF_FORMAT_PCM_16}},
};
const int rates[] = {10989, 44100, 48000, 22050, 11025, 8000, 16000, 96000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 5) return 0;
    const container &c = containers[data[0] % (sizeof containers / sizeof containers[0])];
    const int format = c.type | c.formats[data[1] % c.formats.size()];
    const int channels = 1 + data[2] % 4;
    const int rate = rates[data[3] % (sizeof rates / sizeof rates[0])];
    const size_t patches = data[4] % 8;
    const size_t cut = data[4] >> 3;
    size_t at = 5 + 2 * patches;
    if (size < at) return 0;
    const size_t frames = (size - at) / static_cast<size_t>(channels);

    static loaded_sound_libraries libs;
    std::string why;
    const sndfile_api *sf = libs.sndfile(why);
    if (sf == nullptr) __builtin_trap();  // the target is useless without the library

    static std::vector<short> samples;
    samples.resize(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>((data[at + i] - 128) * 256);
    static memory_file file;
    // A combination that the library does not write is no input.
    if (!write_sound(*sf, format, channels, rate, samples, file)) return 0;

    for (size_t p = 0; p < patches; ++p) {
        const size_t offset = data[5 + 2 * p];
        if (offset < file.bytes.size()) file.bytes[offset] = data[6 + 2 * p];
    }
    if (cut > 0) file.bytes.resize(file.bytes.size() * cut / 32);
    return fuzz_decoding(file.bytes.data(), file.bytes.size());
}
