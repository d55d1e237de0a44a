// The conformance streams beside the checkout: each decodable stream played
// into a WAV file matches its reference decoding and holds every frame's
// samples; Layer I and free-format streams are refused with their message.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoding.h"

namespace {

// Runs the player over a fixed table of streams and checks each result against what its row
// promises: PCM close to a stored reference, or a refusal with a given message. The outline
// computed from the stream's headers says how many samples to expect and how to cut the reference
// into frames, so that the reference can be brought to the WAV file's channel count before the two
// are compared. A last test holds the table against the directory, and all of them skip when the
// directory's README.md is absent.
const std::string vectors_dir = std::string(SONAPLAY_SHARED_DIR) + "/vectors/";

struct Vector {
    const char* name;
    const char* refusal;  // the message for a refused stream, else null
};

const char* const layer1_message = "ISO/MPEG layer 1 is not supported by oru (yet).\n";
const char* const free_format_message = "free format bitstreams are not supported. sorry.\n";
constexpr int exit_input_failed = 1;  // a refused stream plays nothing

// A row with a null message needs both NAME.bit and NAME.pcm; a row with a message must have no
// .pcm, which TableCoversEveryStream checks.
const Vector vectors[] = {
    {"l2-fl10", nullptr},  {"l2-fl11", nullptr},     {"l2-fl12", nullptr},     {"l2-fl13", nullptr},
    {"l2-fl14", nullptr},  {"l2-fl15", nullptr},     {"l2-fl16", nullptr},     {"l2-test32", nullptr},
    {"l3-compl", nullptr}, {"l3-he_32khz", nullptr}, {"l3-he_48khz", nullptr}, {"l3-hecommon", nullptr},
    {"l3-si", nullptr},    {"l3-si_block", nullptr}, {"l3-si_huff", nullptr},  {"M2L3_bitrate_16_all", nullptr},
    {"M2L3_compl24", nullptr}, {"l3-he_mode", nullptr},   {"l3-test46", nullptr},
    {"l1-fl1", layer1_message},
    {"l1-fl2", layer1_message},
    {"l3-he_free", free_format_message},
};

// gtest finds this overload by the argument's type and shows the stream's name in place of the
// struct's raw bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

bool have_vectors() { return file_exists(vectors_dir + "README.md"); }

class Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Vectors, PlaysAsTheReferenceOrIsRefused) {
    if (!have_vectors()) GTEST_SKIP() << "no conformance streams in " << vectors_dir;
    const Vector& v = GetParam();
    Decoding d = decode_with_sonaplay(vectors_dir + v.name + ".bit");
    EXPECT_EQ(d.run.exit_code, v.refusal ? exit_input_failed : 0) << d.run.err;
    if (v.refusal) {
        // Zero frames means the very first header accepted as one was refused, so no PCM may
        // precede the message.
        ASSERT_TRUE(d.outline.refused && d.outline.frames == 0) << "the stream does not start with a refused header";
        // The message already ends in a newline, so this expects an empty line after it.
        EXPECT_NE(d.run.err.find(std::string(v.refusal) + "\n"), std::string::npos) << d.run.err;
        EXPECT_EQ(d.run.out, "") << "no property block for a refused stream";
        EXPECT_TRUE(d.wav.data.empty()) << d.wav.data.size() << " bytes of PCM";
        return;
    }
    ASSERT_TRUE(d.wav.valid) << d.wav.fault << "; stderr: " << d.run.err;
    EXPECT_EQ(d.wav.channels, d.outline.channels);
    EXPECT_EQ(int(d.wav.frequency), d.outline.frequency);
    std::vector<int16_t> out = d.wav.samples();
    // The reference keeps each frame's channel count; the WAV file converts
    // frames of the other count into the first frame's.
    std::vector<int16_t> ref_frames = samples_from_le16(read_bytes(vectors_dir + v.name + ".pcm")), ref;
    size_t at = 0, samples = 0;
    // Withheld frames are not in this list, so the reference is taken to start at the first frame
    // that yields samples. A mono MPEG-1 frame in a stereo file takes 1152 values from the
    // reference and adds 2304 to both ref and samples; a stereo frame in a mono file takes 2304
    // and adds 1152.
    for (const StreamOutline::Frame& frame : d.outline.decoded) {
        // A reference that ends early gives a short or empty part here, while samples still counts
        // the whole frame.
        size_t end = std::min(ref_frames.size(), at + frame.samples);
        std::vector<int16_t> part = converted({ref_frames.begin() + long(at), ref_frames.begin() + long(end)},
                                              frame.channels, d.wav.channels);
        ref.insert(ref.end(), part.begin(), part.end());
        samples += frame.samples / size_t(frame.channels) * size_t(d.wav.channels);
        at = end;
    }
    // The tail is appended unconverted; with out at its expected length it lies past the compared
    // range.
    ref.insert(ref.end(), ref_frames.begin() + long(at), ref_frames.end());  // a padded reference's tail
    PcmDifference diff = compare_pcm(out, ref);
    std::printf("%-20s %d frames (%d withheld), %zu samples out, %zu in the reference; %s\n", v.name,
                d.outline.frames, d.outline.silent_frames, out.size(), ref.size(), describe(diff).c_str());
    EXPECT_EQ(out.size(), samples) << "every frame's samples, no more";
    EXPECT_GE(out.size(), std::min(ref.size(), samples));
    EXPECT_LE(diff.max_diff, max_sample_diff) << describe(diff);
    EXPECT_LE(diff.rms, max_rms_diff) << describe(diff);
}

INSTANTIATE_TEST_SUITE_P(Shared, Vectors, testing::ValuesIn(vectors),
                         [](const testing::TestParamInfo<Vector>& info) { return test_name_of(info.param.name); });

// A stream added to the directory gets a row in the table above.
TEST(Vectors, TableCoversEveryStream) {
    if (!have_vectors()) GTEST_SKIP() << "no conformance streams in " << vectors_dir;
    std::vector<std::string> missing;
    for (const auto& entry : std::filesystem::directory_iterator(vectors_dir)) {
        if (entry.path().extension() != ".bit") continue;
        std::string name = entry.path().stem().string();
        // The check goes from directory to table; a row without its stream is not noticed here.
        bool listed = std::any_of(std::begin(vectors), std::end(vectors), [&](const Vector& v) { return name == v.name; });
        bool has_reference = file_exists(vectors_dir + name + ".pcm");
        if (!listed) missing.push_back(name);
        for (const Vector& v : vectors) {
            if (name == v.name) {
                EXPECT_EQ(has_reference, v.refusal == nullptr) << name;
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << "streams without a row: " << testing::PrintToString(missing);
}

}  // namespace
