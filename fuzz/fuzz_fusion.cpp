// Fuzz target: the fusion of takes, on programs of any edges. The input's
// bytes make up to four takes of up to three programs each: per program a
// length, a level, a noise and its edges (signed bytes, scaled); the fused
// programs must be whole (every program of every take named once, as a part
// or as a repeat of another take's recording; bytes as many as their cells
// make), their chances between 0 and their bits' count, and in doubt
// wherever their takes disagree. Odd inputs also make up to three sounds of
// their bytes, added by sum_takes: the first always in the sum, as long as
// it, and a polarity for each take in it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fusion.h"
#include "fusion_sum.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

struct reader {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    int next() { return at < size ? data[at++] : -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    reader in{data, size};
    std::vector<std::vector<program_summary>> takes;
    const int take_count = 1 + (in.next() & 3);
    for (int t = 0; t < take_count && in.at < size; ++t) {
        takes.emplace_back();
        const int program_count = in.next() % 4;
        for (int k = 0; k < program_count && in.at < size; ++k) {
            program_summary p;
            const int length = (in.next() & 0xFF) * 16 + (in.next() & 0xF);
            p.edge_level = (in.next() & 0xFF) * 10.0;
            p.edge_noise = (in.next() & 0xFF) * 3.0;
            p.margin_db = (in.next() & 0x7F) - 20;
            p.rate = 10989;
            // Edges from the bytes, repeated with a turn of sign where they run out.
            const std::size_t from = in.at;
            for (int i = 0; i < length; ++i) {
                const int b = from + static_cast<std::size_t>(i) < size ? data[from + static_cast<std::size_t>(i)] : i * 37;
                p.edges.push_back(static_cast<float>((static_cast<std::int8_t>(b)) * p.edge_level / 64));
            }
            in.at = std::min(size, from + static_cast<std::size_t>(length));
            for (std::size_t i = 0; i + 1 < p.edges.size(); ++i) p.cell_at.push_back(static_cast<long long>(8 * i));
            p.end = static_cast<long long>(8 * p.edges.size());
            takes.back().push_back(p);
        }
    }
    // (Odd inputs: the first program of each take may not match another.)
    const bool apart = size > 0 && (data[0] & 4);
    const std::vector<fused_program> fused =
        fuse_takes(takes, [&](int, int pa, int, int pb) { return !apart || (pa != 0 && pb != 0); });
    std::vector<std::vector<int>> named(takes.size());
    for (std::size_t t = 0; t < takes.size(); ++t) named[t].assign(takes[t].size(), 0);
    auto name = [&](int take, int program) {
        check(take >= 0 && static_cast<std::size_t>(take) < takes.size());
        check(program >= 0 && static_cast<std::size_t>(program) < takes[static_cast<std::size_t>(take)].size());
        ++named[static_cast<std::size_t>(take)][static_cast<std::size_t>(program)];
    };
    for (const fused_program &f : fused) {
        check(!f.parts.empty() && !f.bytes.empty() && f.bytes[0] == SYNC_BYTE);
        check(std::isfinite(f.chance_wrong) && f.chance_wrong >= 0);
        check(f.chance_wrong <= 8.0 * static_cast<double>(f.bytes.size()));
        check(std::isfinite(f.margin_db));
        check(f.disagreeing_cells == 0 || f.chance_wrong > FUSED_IN_DOUBT);
        for (const fused_part &part : f.parts) name(part.take, part.program);
        for (const fused_program::repeat &r : f.repeats) name(r.take, r.program);
    }
    for (const std::vector<int> &take : named)
        for (int n : take) check(n == 1);
    if (size > 0 && (data[0] & 8)) {
        // (Each sound the input's bytes again, from another place, as
        // samples of two bytes, repeated to a length of the input's.)
        std::vector<std::vector<sample_t>> sounds(1 + data[0] % 3);
        for (std::size_t k = 0; k < sounds.size(); ++k) {
            const std::size_t length = 9000 + (size * 7 + k * 997) % 20000;
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t at = (2 * i + k * 131) % size;
                sounds[k].push_back(static_cast<sample_t>(data[at] << 8 | data[(at + 1) % size]));
            }
        }
        std::vector<const std::vector<sample_t> *> signals;
        for (const auto &s : sounds) signals.push_back(&s);
        const summed_takes sum = sum_takes(signals);
        check(!sum.takes.empty() && sum.takes[0] == 0 && sum.polarity.size() == sum.takes.size());
        check(sum.samples.empty() ? sum.takes.size() == 1 : sum.samples.size() == sounds[0].size());
        for (std::size_t k = 1; k < sum.takes.size(); ++k) check(sum.takes[k] > sum.takes[k - 1]);
    }
    return 0;
}
