// Sound files as libsndfile writes them, made in memory: for the tests of
// the readers and for the sound-file fuzz target.
#ifndef TEST_SUPPORT_WRITTEN_SOUND_H
#define TEST_SUPPORT_WRITTEN_SOUND_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "sound_libs.h"

// A file in memory that libsndfile writes through its virtual I/O.
struct memory_file {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;

    static sf_count_t length(void *data)
    {
        return static_cast<sf_count_t>(static_cast<memory_file *>(data)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *data)
    {
        memory_file &f = *static_cast<memory_file *>(data);
        const sf_count_t base = whence == SEEK_CUR ? f.pos
                                : whence == SEEK_END ? static_cast<sf_count_t>(f.bytes.size())
                                                     : 0;
        if (base + offset < 0) return -1;
        f.pos = base + offset;
        return f.pos;
    }
    static sf_count_t read(void *to, sf_count_t count, void *data)
    {
        memory_file &f = *static_cast<memory_file *>(data);
        const sf_count_t size = static_cast<sf_count_t>(f.bytes.size());
        const sf_count_t n = f.pos >= size ? 0 : std::min(count, size - f.pos);
        if (n > 0) std::memcpy(to, f.bytes.data() + f.pos, static_cast<size_t>(n));
        f.pos += n;
        return n;
    }
    static sf_count_t write(const void *from, sf_count_t count, void *data)
    {
        memory_file &f = *static_cast<memory_file *>(data);
        const size_t end = static_cast<size_t>(f.pos + count);
        if (end > f.bytes.size()) f.bytes.resize(end);
        std::memcpy(f.bytes.data() + f.pos, from, static_cast<size_t>(count));
        f.pos += count;
        return count;
    }
    static sf_count_t tell(void *data) { return static_cast<memory_file *>(data)->pos; }
};

// Writes `samples` (interleaved) as a file of `format` (SF_FORMAT_WAV |
// SF_FORMAT_PCM_16, ...) into `file`; false when the library does not write
// that combination.
inline bool write_sound(const sndfile_api &sf, int format, int channels, int rate,
                        const std::vector<short> &samples, memory_file &file)
{
    file.bytes.clear();
    file.pos = 0;
    SF_VIRTUAL_IO io = {memory_file::length, memory_file::seek, memory_file::read,
                        memory_file::write, memory_file::tell};
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *out = sf.open_virtual(&io, SFM_WRITE, &info, &file);
    if (out == nullptr) return false;
    sf.write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf.close(out);
    return true;
}

#endif
