#include "bit_committer.h"

#include <cmath>

bit_committer::bit_committer(const byte_sink &sink, std::vector<doubtful_place> &&room)
    : places(std::move(room)), sink_(sink)
{
    places.clear();
    // The sync byte goes out with the first bytes that are final: by then
    // the program has gone on for seconds, longer than a print-through echo
    // lasts before the program it echoes.
    pending_.push_back(SYNC_BYTE);
}

void bit_committer::put(int bit, double chance, long long index, long long at)
{
    if (!out_once_) flush();
    chance_wrong += chance;
    if (chance >= DOUBTFUL) count_doubt(places, doubtful_bits, last_doubt_, index, at, bytes_);
    put_bit(bit);
}

void bit_committer::put_bits(const unsigned char *bits, size_t k)
{
    if (!out_once_) flush();
    size_t b = 0;
    while (b < k && packer_.in_progress()) put_bit(bits[b++]);
    for (; b + 8 <= k; b += 8) push_byte(pack_byte(bits + b));
    while (b < k) put_bit(bits[b++]);
}

void bit_committer::end(bool partial)
{
    if (partial) pending_.push_back(static_cast<unsigned char>(packer_.value));
    flush(true);
}

void bit_committer::put_bit(int bit)
{
    unsigned byte;
    if (packer_.put(bit, byte)) push_byte(byte);
}

void bit_committer::push_byte(unsigned v)
{
    pending_.push_back(static_cast<unsigned char>(v));
    last_byte_ = static_cast<int>(v);
    ++bytes_;
    if (pending_.size() >= 4096) flush();
}

void bit_committer::flush(bool last)
{
    out_once_ = true;
    if (!failed_ && !sink_(pending_.data(), pending_.size(), last)) failed_ = true;
    pending_.clear();
}
