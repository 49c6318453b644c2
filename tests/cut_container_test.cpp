// Sound files of every container that libsndfile writes, holding a side
// of three programs, cut short as a download that stopped: no run may end
// with status 0 while a program is missing or ends inside the cut. Where
// the container declares its length, the cut is said ("cut short").
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "wording.h"
#include "test_signal.h"
#include "written_sound.h"

namespace {

class counting_output : public tape_output {
public:
    int write(const unsigned char *, size_t) override { return 0; }
    int finish() override { return 0; }
};

// Counts the programs that came out whole and not in doubt.
class counting_listener : public decode_listener {
public:
    void message(message_kind, const std::string &) override {}
    program_target program_found(int, long long, double) override
    {
        program_target target;
        target.output = &output_;
        target.name = "P.CAS";
        return target;
    }
    void program_done(const program_summary &p) override
    {
        if (p.complete && !p.ends_early && p.places.empty()) ++sure;
    }
    int sure = 0;

private:
    counting_output output_;
};

// Three programs, each after a second of silence, the third from 50 % to
// 80 % of the sound, so that a cut at 70 % falls inside it and one at 47 %
// between the second and the third.
std::vector<short> three_programs()
{
    std::vector<sample_t> all;
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> tape(k == 2 ? 900 : 300);
        for (size_t i = 0; i < tape.size(); ++i) tape[i] = static_cast<unsigned char>(i * (k + 3) + 1);
        signal_shape s;
        s.before = 11000;
        const std::vector<sample_t> part = tape_samples(program_bits(tape), s);
        all.insert(all.end(), part.begin(), part.end());
    }
    all.insert(all.end(), all.size() / 4, 0);
    return std::vector<short>(all.begin(), all.end());
}

enum told {
    SAYS_CUT_SHORT,  // the header's length tells the cut, also one between programs
    OTHER_ERROR,     // the library finds the file damaged
    IN_DOUBT,        // no length in the header: the program that the cut ends is in doubt
};

struct container_case {
    const char *what;
    int format;
    told how;
};

const container_case containers[] = {
    {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"WAVEX", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"AU u-law", SF_FORMAT_AU | SF_FORMAT_ULAW, SAYS_CUT_SHORT},
    {"NIST", SF_FORMAT_NIST | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"AVR", SF_FORMAT_AVR | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, OTHER_ERROR},
    {"16SV", SF_FORMAT_SVX | SF_FORMAT_PCM_16, SAYS_CUT_SHORT},
    {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, OTHER_ERROR},
    // No length in the header: only the program that the cut ends is told.
    {"PAF", SF_FORMAT_PAF | SF_FORMAT_PCM_16, IN_DOUBT},
    {"IRCAM", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, IN_DOUBT},
    {"PVF", SF_FORMAT_PVF | SF_FORMAT_PCM_16, IN_DOUBT},
    // No length either, but the last page of a cut Ogg file tells the cut.
    {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, SAYS_CUT_SHORT},
};

struct decoded {
    int status = 0;
    int sure = 0;
    std::string err;
};

decoded decode_bytes(const std::vector<unsigned char> &bytes)
{
    static loaded_sound_libraries libs;
    memory_stream input(bytes.data(), bytes.size());
    sound_source source;
    decode_workspace ws;
    report r;
    counting_listener listener;
    if (source_open(source, input, "side", &libs, r)) report_merge(r, decode_recording(source, ws, listener));
    source_close(source);
    return {r.status, listener.sure, r.err};
}

class cut_container_test : public testing::TestWithParam<container_case> {};

TEST_P(cut_container_test, is_never_whole_with_a_program_missing)
{
    const container_case &c = GetParam();
    static const std::vector<short> side = three_programs();
    loaded_sound_libraries libs;
    std::string why;
    const sndfile_api *sf = libs.sndfile(why);
    ASSERT_NE(sf, nullptr) << why;
    memory_file file;
    ASSERT_TRUE(write_sound(*sf, c.format, 1, 10989, side, file)) << c.what;

    const decoded whole = decode_bytes(file.bytes);
    EXPECT_EQ(whole.status, 0) << c.what << ": " << whole.err;
    EXPECT_EQ(whole.sure, 3) << c.what;

    for (const double share : {0.7, 0.47}) {
        if (c.how == IN_DOUBT && share < 0.5) continue;  // nothing can tell a cut between programs
        std::vector<unsigned char> cut(file.bytes.begin(),
                                       file.bytes.begin() + static_cast<long>(file.bytes.size() * share));
        const decoded got = decode_bytes(cut);
        EXPECT_NE(got.status, 0) << c.what << " cut at " << share << ": " << got.sure << " programs";
        if (c.how == SAYS_CUT_SHORT) {
            EXPECT_NE(got.err.find("side is cut short"), std::string::npos) << c.what << " at " << share << ": " << got.err;
        }
        if (c.how == IN_DOUBT) {
            EXPECT_EQ(got.status, 2) << c.what << ": " << got.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cut, cut_container_test, testing::ValuesIn(containers),
                         [](const testing::TestParamInfo<container_case> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
