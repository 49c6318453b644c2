#include "takes.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "fusion_sum.h"
#include "memory_reader.h"

namespace {

// A program's bytes kept in memory.
class memory_output : public tape_output {
public:
    explicit memory_output(std::vector<unsigned char> &to) : to_(to) {}
    int write(const unsigned char *bytes, size_t n) override
    {
        to_.insert(to_.end(), bytes, bytes + n);
        return 0;
    }
    int finish() override { return 0; }

private:
    std::vector<unsigned char> &to_;
};

// The observer of a take decoded as a single recording: its steps to the
// caller's observer (but for its programs' ends), its programs and their
// bytes kept.
class alone_observer : public decode_observer {
public:
    explicit alone_observer(decode_observer &to) : to_(to) {}
    void event(const decode_event &e) override
    {
        if (e.step != STEP_PROGRAM_ENDED) to_.event(e);
    }
    program_target program_found(int number, long long, double) override
    {
        programs.emplace_back();
        outputs_.emplace_back(new memory_output(programs.back().bytes));
        program_target target;
        target.name = "program " + std::to_string(number);
        target.output = outputs_.back().get();
        return target;
    }
    void program_done(const program_summary &p) override
    {
        // (Each program is found, once, before it is done.)
        if (programs.size() < static_cast<size_t>(p.number)) programs.resize(static_cast<size_t>(p.number));
        programs[static_cast<size_t>(p.number) - 1].summary = p;
    }
    void signal_without_header(long long at, double rate) override
    {
        if (lost_at < 0) lost_at = at, lost_rate = rate;
    }
    std::vector<take_program> programs;
    long long lost_at = -1;
    double lost_rate = 0;

private:
    decode_observer &to_;
    std::vector<std::unique_ptr<memory_output>> outputs_;
};

// The observer of a take decoded with its edges: nothing but its programs.
class edges_observer : public decode_observer {
public:
    void event(const decode_event &) override {}
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &p) override { programs.push_back(p); }
    void signal_without_header(long long, double) override { lost = true; }
    std::vector<program_summary> programs;
    bool lost = false;
};

// The program of a take alone that begins where `p` (decoded with edges)
// does, if any.
const take_program *alone_program(const take_record &take, const program_summary &p)
{
    const take_program *best = nullptr;
    for (const take_program &a : take.alone) {
        const long long apart = std::llabs(a.summary.start - p.start);
        if (apart <= p.rate / 5 && (!best || apart < std::llabs(best->summary.start - p.start))) best = &a;
    }
    return best;
}

// Whether the take alone decoded the program without doubt: nothing in
// doubt in it, and no tape signal without a header after it before the
// next (where a dropout ended it early, by chance at a trailing byte).
bool without_doubt(const take_record &take, const take_program *p)
{
    if (!p || !p->summary.complete || !p->summary.places.empty() || p->summary.ends_early) return false;
    if (take.alone_lost_at < p->summary.start) return true;
    for (const take_program &q : take.alone)
        if (q.summary.start > p->summary.start && q.summary.start <= take.alone_lost_at) return true;
    return false;
}

// The summary of a fused program, as a single recording's tells it; its
// times are those of `first` (the program of its first part).
side_program fused_side_program(const program_summary &first, const fused_program &fp)
{
    side_program sp;
    program_summary &sum = sp.summary;
    sp.bytes = fp.bytes;
    sum.bytes = static_cast<long long>(fp.bytes.size());
    sum.start = first.start;
    sum.end = fp.end_at;
    sum.rate = first.rate;
    sum.why = first.why;
    sum.speed_percent = first.speed_percent;
    sum.level_dbfs = first.level_dbfs;
    sum.margin_db = fp.margin_db;
    sum.ends_early = !fp.trailer;
    const bool doubtful = fp.chance_wrong > FUSED_IN_DOUBT || fp.disagreeing_cells > 0;
    if (doubtful) {
        sum.places = fp.places;
        sum.doubtful_bits = fp.doubtful_bits;
        if (sum.places.empty()) sum.places.push_back(doubtful_place{first.start, 1, 0});
    }
    if (sum.ends_early) sum.end_place = doubtful_place{sum.end, sum.bytes - 1, 0};
    sp.in_doubt = doubtful || sum.ends_early;
    sp.chance_wrong = fp.chance_wrong + static_cast<double>(fp.disagreeing_cells) * 0.5;
    return sp;
}

side_program fused_side_program(const takes_run &run, const fused_program &fp)
{
    const fused_part &lead = fp.parts[0];
    side_program sp = fused_side_program(
        run.takes[static_cast<size_t>(lead.take)].with_edges[static_cast<size_t>(lead.program)], fp);
    sp.times_of = lead.take;
    return sp;
}

// A program in doubt that one take alone holds, as that take's decoding
// gave it, may read on through the noise after its trailing byte to the end
// of the recording (or to where its end may be missing). Where its edges say
// the signal ends before (the change point from tape signal to noise, at a
// trailing byte's seven ones: `fp`, its edges alone), it ends there, with
// the trailing byte; it stays in doubt, its places those before that end.
void end_where_the_signal_ends(side_program &sp, const fused_program &fp)
{
    const size_t n = fp.bytes.size();
    program_summary &sum = sp.summary;
    const bool read_on = sum.ends_early || sum.why == PROGRAM_END_OF_RECORDING;
    if (!read_on || !fp.trailer || n < 2 || n >= sp.bytes.size()) return;
    sp.bytes.resize(n);
    sp.bytes.back() = fp.bytes.back();
    sum.bytes = static_cast<long long>(n);
    sum.end = fp.end_at;
    sum.why = PROGRAM_END_OF_SIGNAL;
    sum.ends_early = false;
    sum.end_place = doubtful_place();
    std::vector<doubtful_place> kept;
    sum.doubtful_bits = 0;
    for (doubtful_place d : sum.places) {
        if (d.byte >= static_cast<long long>(n)) continue;
        d.bits = std::min(d.bits, 8 * (static_cast<long long>(n) - d.byte));
        sum.doubtful_bits += d.bits;
        kept.push_back(d);
    }
    if (kept.empty()) {
        kept.push_back(doubtful_place{sum.end, static_cast<long long>(n) - 1, 1});
        sum.doubtful_bits = 1;
    }
    sum.places = kept;
}

// What a program of the side comes to: the tape of a take that alone
// decoded it without doubt (the best such), else that of its only take, else
// the fused one.
side_program decide(const takes_run &run, const fused_program &fp)
{
    const take_program *chosen = nullptr;
    int from = -1;
    for (const fused_part &part : fp.parts) {
        const take_record &take = run.takes[static_cast<size_t>(part.take)];
        const take_program *a = alone_program(take, take.with_edges[static_cast<size_t>(part.program)]);
        if (without_doubt(take, a) && (!chosen || a->summary.margin_db > chosen->summary.margin_db))
            chosen = a, from = part.take;
        if (fp.parts.size() == 1 && a && !chosen) chosen = a, from = part.take;
    }
    side_program sp;
    if (chosen) {
        sp.summary = chosen->summary;
        sp.bytes = chosen->bytes;
        sp.times_of = sp.alone_from = from;
        sp.in_doubt = !without_doubt(run.takes[static_cast<size_t>(from)], chosen);
        if (sp.in_doubt) {
            sp.chance_wrong = HUGE_VAL;
            if (fp.parts.size() == 1) end_where_the_signal_ends(sp, fp);
        }
    } else {
        sp = fused_side_program(run, fp);
    }
    sp.parts = fp.parts;
    sp.repeats = fp.repeats;
    return sp;
}

// Whether a program that one take alone holds, in doubt, is a piece of a
// tape header read as a program (noise made a sync byte of header bits, and
// the signal was lost before the header's end): shorter than a header, its
// bytes nearly all the header's (in either phase of its bits).
bool header_piece(const side_program &sp)
{
    if (sp.parts.size() != 1 || !sp.in_doubt || sp.bytes.size() < 2 || sp.bytes.size() > HEADER_LENGTH) return false;
    size_t header = 0;
    for (size_t k = 1; k < sp.bytes.size(); ++k)
        header += sp.bytes[k] == HEADER_BYTE || sp.bytes[k] == static_cast<unsigned char>(~HEADER_BYTE);
    return 4 * header >= 3 * (sp.bytes.size() - 1);
}

// Whether fused program `k`, which one take alone holds, is a stretch of
// that take that other programs of the side hold too: the same program of
// the take is a part of another (pieces of it lined up with the other
// takes' programs), or it spans the start of another program of the take.
// No program of a recording lies inside another, so it is a false lock (a
// rhythm of noise, or of the tape at a wrong speed read through the side).
bool overlaps_others(const takes_run &run, const std::vector<fused_program> &fused, size_t k)
{
    const fused_part &only = fused[k].parts[0];
    const take_record &take = run.takes[static_cast<size_t>(only.take)];
    const program_summary &p = take.with_edges[static_cast<size_t>(only.program)];
    // (Its stretch as either decoding of the take read it.)
    const take_program *alone = alone_program(take, p);
    const long long end = std::max(p.end, alone ? alone->summary.end : p.end);
    for (size_t q = 0; q < fused.size(); ++q)
        for (const fused_part &part : fused[q].parts) {
            if (q == k || part.take != only.take) continue;
            if (part.program == only.program) return true;
            const long long start = take.with_edges[static_cast<size_t>(part.program)].start;
            if (p.start < start && start < end) return true;
        }
    return false;
}

// Where both are in doubt, the sum's program stands in for the one from the
// takes' edges only where its bits' chance of being wrong is below this
// share of the other's.
const double SUM_SHARE = 0.25;

// The most of a take's sound kept for the sum (15 minutes at the tape
// signal's rate); a longer take is not summed.
const size_t MOST_SIGNAL = 15 * 60 * 10989;

// The take's sound, its first channel, at the tape signal's rate.
void keep_signal(take_record &take, sound_source &source, const take_opener &open)
{
    report ignored;
    if (!open(source, ignored)) return;
    std::vector<sample_t> frames(4096 * static_cast<size_t>(std::max(1, source.channels)));
    for (;;) {
        const size_t channels = static_cast<size_t>(std::max(1, source.channels));
        if (frames.size() < 4096 * channels) frames.resize(4096 * channels);
        const size_t got = source_read(source, frames.data(), 4096);
        for (size_t f = 0; f < got && take.signal.size() < MOST_SIGNAL; ++f) take.signal.push_back(frames[f * channels]);
        if (got == 0) break;
        if (take.signal.size() >= MOST_SIGNAL) {
            take.signal.clear();
            take.signal.shrink_to_fit();
            break;
        }
    }
    source_close(source);
}

report decode_take(take_record &take, sound_source &source, decode_workspace &ws, decode_observer &observer,
                   const take_opener &open);

}  // namespace

report add_take(takes_run &run, const std::string &name, sound_source &source, decode_workspace &ws,
                decode_observer &observer, const take_opener &open)
{
    take_record take;
    take.name = name;
    report r = decode_take(take, source, ws, observer, open);
    if (!take.failed && r.status != 1) keep_signal(take, source, open);
    if (r.status != 1 || take.failed) run.takes.push_back(std::move(take));
    return r;
}

namespace {

report decode_take(take_record &take, sound_source &source, decode_workspace &ws, decode_observer &observer,
                   const take_opener &open)
{
    report r;
    if (!open(source, r)) return r;
    alone_observer alone(observer);
    const decode_outcome told = decode_run(source, ws, alone);
    source_close(source);
    // Its errors stand; its doubts are the fusion's to tell. A take in which
    // no header was found (too noisy) is no error while another recording
    // gives the programs.
    if (told.source_failed || told.source.status == 1) {
        report_merge(r, told.source);
        take.failed = true;
    }
    for (take_program &p : alone.programs) {
        if (p.summary.number == 0) continue;
        // A tape that ends with the trailing byte's seven ones (its last bit
        // needs an edge after it) where the signal ended before the
        // recording (the edge into what follows) ends with the trailing
        // byte, as the fused ones do.
        if (!p.summary.ends_early && p.summary.why != PROGRAM_END_OF_RECORDING && p.bytes.size() > 1 &&
            p.bytes.back() == (TRAILING_BYTE & 0xFE))
            p.bytes.back() = TRAILING_BYTE;
        take.alone.push_back(std::move(p));
    }
    take.header_found = !take.alone.empty();
    bool lost = alone.lost_at >= 0;
    take.alone_lost_at = alone.lost_at;
    if (take.header_found && r.status != 1) {
        if (!open(source, r)) return r;
        edges_observer edges;
        ws.keep_edges = true;
        decode_run(source, ws, edges);
        ws.keep_edges = false;
        source_close(source);
        take.with_edges = std::move(edges.programs);
        // (Tape signal after a dropout that ended a program alone is that
        // program's where the decoding that bridges weak stretches found
        // none outside its programs.)
        lost = lost && edges.lost;
    }
    take.alone_lost_rate = alone.lost_rate;
    take.signal_without_header = lost;
    take.failed = take.failed || r.status == 1;
    return r;
}

}  // namespace

namespace {

// An observer that keeps nothing (the sum's steps are no take's).
class quiet_observer : public decode_observer {
public:
    void event(const decode_event &) override {}
    program_target program_found(int, long long, double) override { return program_target(); }
    void program_done(const program_summary &) override {}
};

// Whether the side may gain from the sum of the takes' sound: a program in
// doubt, or a take that held no header alone.
bool wants_sum(const takes_run &run, const side &s)
{
    size_t signals = 0;
    for (const take_record &t : run.takes) signals += !t.signal.empty();
    if (signals < 2) return false;
    for (const side_program &sp : s.programs)
        if (sp.in_doubt) return true;
    for (const take_record &t : run.takes)
        if (!t.failed && !t.header_found && !t.signal.empty()) return true;
    return false;
}

// The sum of the takes' sound, decoded as one recording; `in_sum` gets the
// takes in it and their polarities.
take_record decode_sum(const takes_run &run, const side &s, std::vector<fused_part> &in_sum)
{
    take_record sum;
    std::vector<const std::vector<sample_t> *> signals;
    std::vector<int> index;
    for (size_t t = 0; t < run.takes.size(); ++t) {
        // (A take that repeats another adds its noise twice.)
        const bool repeat = std::any_of(s.notes.begin(), s.notes.end(), [&](const side_note &n) {
            return n.kind == side_note::REPEATS && n.take == static_cast<int>(t);
        });
        if (!run.takes[t].signal.empty() && !repeat)
            signals.push_back(&run.takes[t].signal), index.push_back(static_cast<int>(t));
    }
    const summed_takes added = sum_takes(signals);
    if (added.samples.empty()) return sum;
    for (size_t k = 0; k < added.takes.size(); ++k) {
        fused_part part;
        part.take = index[static_cast<size_t>(added.takes[k])];
        part.program = -1;
        part.polarity = added.polarity[k];
        in_sum.push_back(part);
    }
    sound_format format;
    format.rate = TAPE_RATE;
    format.channels = 1;
    memory_reader reader(added.samples.data(), added.samples.size(), format);
    std::unique_ptr<sound_source> source(new sound_source);
    std::unique_ptr<decode_workspace> ws(new decode_workspace);
    quiet_observer quiet;
    auto open = [&](sound_source &src, report &r) {
        source_reset(src);
        return reader.rewind() && source_open_reader(src, reader, "sum", run.libs, r);
    };
    decode_take(sum, *source, *ws, quiet, open);
    return sum;
}

// Where a program of the sum goes among the side's: before the first that
// begins after it in the recording of the sum's first take.
size_t place_of(const side &s, int first, long long start)
{
    for (size_t k = 0; k < s.programs.size(); ++k)
        if (s.programs[k].times_of == first && s.programs[k].summary.start > start) return k;
    return s.programs.size();
}

// The programs of the sum of the takes' sound: one in place of the side's
// program in doubt that its takes hold (where the sum gives it without
// doubt, or holds as many takes and its bits are far less likely wrong);
// one that no take holds added (in doubt too where the side has no other).
void add_from_sum(const takes_run &run, side &s)
{
    std::vector<fused_part> in_sum;
    const take_record sum = decode_sum(run, s, in_sum);
    const bool had_programs = !s.programs.empty();
    for (const program_summary &e : sum.with_edges) {
        const take_program *a = alone_program(sum, e);
        if (!a || a->bytes.size() < 2) continue;
        const bool sure = without_doubt(sum, a);
        int match = -1;
        for (size_t k = 0; k < s.programs.size() && match < 0; ++k)
            for (const fused_part &part : s.programs[k].parts)
                if (part.program >= 0 &&
                    same_program(e, run.takes[static_cast<size_t>(part.take)].with_edges[static_cast<size_t>(part.program)]))
                    match = static_cast<int>(k);
        if (match < 0 && !sure && had_programs) continue;
        side_program sp;
        if (sure) {
            sp.summary = a->summary;
            sp.bytes = a->bytes;
        } else {
            // (In doubt, from the sum's edges, which end where its signal
            // ends: the decoding alone may read on through the noise after
            // it. Never without doubt: one recording's edges alone.)
            const std::vector<fused_program> f = fuse_takes({{e}});
            if (f.size() != 1) continue;
            sp = fused_side_program(e, f[0]);
            if (!sp.in_doubt) {
                sp.summary.places.push_back(doubtful_place{e.start, 1, 0});
                sp.summary.doubtful_bits = std::max(1LL, f[0].doubtful_bits);
            }
        }
        // (Where both are in doubt, the sum's where its bits are far less
        // likely wrong, if it holds as many takes: takes' edges weigh each
        // take where it is, through its dropouts, and the sum does not.)
        if (match >= 0) {
            const side_program &had = s.programs[static_cast<size_t>(match)];
            if (!had.in_doubt || (!sure && (in_sum.size() < had.parts.size() || sp.chance_wrong >= SUM_SHARE * had.chance_wrong)))
                continue;
        }
        sp.times_of = in_sum[0].take;
        sp.parts = in_sum;
        sp.in_doubt = !sure;
        sp.from_sum = true;
        if (match >= 0) {
            s.programs[static_cast<size_t>(match)] = sp;
        } else {
            s.programs.insert(s.programs.begin() + static_cast<long>(place_of(s, sp.times_of, sp.summary.start)), sp);
        }
    }
    for (size_t k = 0; k < s.programs.size(); ++k) s.programs[k].summary.number = static_cast<int>(k) + 1;
}

}  // namespace

side fuse_side(const takes_run &run)
{
    std::vector<std::vector<program_summary>> edges;
    for (const take_record &t : run.takes) edges.push_back(t.with_edges);
    // Two programs that their takes alone decoded without doubt, with other
    // bytes, are two programs (saves of one that differ in a few bytes).
    auto may_match = [&](int ta, int pa, int tb, int pb) {
        const take_record &a = run.takes[static_cast<size_t>(ta)], &b = run.takes[static_cast<size_t>(tb)];
        const take_program *x = alone_program(a, a.with_edges[static_cast<size_t>(pa)]);
        const take_program *y = alone_program(b, b.with_edges[static_cast<size_t>(pb)]);
        return !(without_doubt(a, x) && without_doubt(b, y) && x->bytes != y->bytes);
    };
    const std::vector<fused_program> fused = fuse_takes(edges, may_match);
    side out;
    std::vector<char> shares(run.takes.size(), 0), told_repeat(run.takes.size(), 0);
    size_t holding = 0;
    for (const take_record &t : run.takes) holding += !t.with_edges.empty();
    for (size_t k = 0; k < fused.size(); ++k) {
        const fused_program &fp = fused[k];
        side_program sp = decide(run, fp);
        out.in_doubt = out.in_doubt || sp.in_doubt;
        const bool piece = header_piece(sp);
        if (piece || (sp.parts.size() == 1 && sp.in_doubt && overlaps_others(run, fused, k))) {
            out.notes.push_back(side_note{piece ? side_note::HEADER_PIECE : side_note::OVERLAPS, sp.times_of, -1,
                                          sp.summary.start, sp.summary.rate});
            shares[static_cast<size_t>(sp.times_of)] = 1;  // (told as it is)
            continue;
        }
        sp.summary.number = static_cast<int>(out.programs.size()) + 1;
        out.programs.push_back(std::move(sp));
        for (const fused_program::repeat &rep : fp.repeats) {
            if (!told_repeat[static_cast<size_t>(rep.take)])
                out.notes.push_back(side_note{side_note::REPEATS, rep.take, rep.of_take, 0, 0});
            told_repeat[static_cast<size_t>(rep.take)] = 1;
            shares[static_cast<size_t>(rep.take)] = shares[static_cast<size_t>(rep.of_take)] = 1;
        }
        if (fp.parts.size() > 1)
            for (const fused_part &part : fp.parts) shares[static_cast<size_t>(part.take)] = 1;
    }
    for (size_t t = 0; t < run.takes.size(); ++t) {
        if (run.takes[t].signal_without_header) out.in_doubt = true;
        if (holding > 1 && !run.takes[t].with_edges.empty() && !shares[t])
            out.notes.push_back(side_note{side_note::SHARES_NOTHING, static_cast<int>(t), -1, 0, 0});
    }
    if (wants_sum(run, out)) {
        add_from_sum(run, out);
        bool doubt = false;
        for (const take_record &t : run.takes) doubt = doubt || t.signal_without_header;
        for (const side_program &sp : out.programs) doubt = doubt || sp.in_doubt;
        // (A program passed over was in doubt.)
        for (const side_note &n : out.notes)
            doubt = doubt || n.kind == side_note::HEADER_PIECE || n.kind == side_note::OVERLAPS;
        out.in_doubt = doubt;
    }
    return out;
}
