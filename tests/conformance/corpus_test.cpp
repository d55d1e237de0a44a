// The committed streams of tests/data (made by tools/make_streams.sh): each
// decodes to its committed fingerprint with every frame's samples, and, where
// Debian's mpg123 is installed, lies within rounding of mpg123's decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "decoding.h"

namespace {

// Checks the player's decoding of a directory of streams in two ways: exactly, by a sample count
// and hash per stream, and within a tolerance against mpg123. The directory listing supplies the
// test parameters, so a stream added there gets both checks without an edit here; its file name is
// the key into the fingerprint file. Names starting with vectors/ share that file but stand for
// streams in another directory, which may be absent, so one loop checks them apart from the
// parameterized tests.
const std::string data_dir = std::string(SONAPLAY_TEST_DATA) + "/";

// The count is of interleaved 16-bit values, so a stereo frame of 1152 samples adds 2304. The hash
// runs over the data chunk's stored little-endian bytes, so host byte order does not enter into
// it.
struct Fingerprint {
    size_t samples = 0;
    uint64_t fnv = 0;
};

// fingerprints.txt: "NAME SAMPLES FNV1A64-HEX" per line, # comments.
std::map<std::string, Fingerprint> load_fingerprints() {
    std::map<std::string, Fingerprint> prints;
    std::ifstream file(data_dir + "fingerprints.txt");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, hex;
        Fingerprint f;
        // A line lacking one of the three fields is passed over, and a repeated name keeps its
        // last line.
        if (fields >> name >> f.samples >> hex) {
            f.fnv = std::stoull(hex, nullptr, 16);
            prints[name] = f;
        }
    }
    return prints;
}

// Directory order is unspecified, so sorting keeps the test order stable; subdirectories are not
// entered.
std::vector<std::string> corpus_streams() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".mp2" || ext == ".mp3") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Corpus, EveryStreamHasOneFingerprint) {
    std::map<std::string, Fingerprint> prints = load_fingerprints();
    std::vector<std::string> streams = corpus_streams();
    ASSERT_FALSE(streams.empty());
    for (const std::string& name : streams) EXPECT_EQ(prints.count(name), 1u) << name << ": run tools/make_fingerprints.sh";
    for (const auto& [name, print] : prints) {
        // Searching backwards from position 0 can match only there, which makes this a prefix
        // test.
        if (name.rfind("vectors/", 0) == 0) continue;
        EXPECT_TRUE(std::count(streams.begin(), streams.end(), name)) << "a fingerprint without its stream: " << name;
    }
}

// The conformance streams decode to the same PCM on every build, bit for bit.
TEST(Corpus, VectorsDecodeToTheirFingerprints) {
    const std::string vectors = std::string(SONAPLAY_SHARED_DIR) + "/vectors/";
    if (!file_exists(vectors + "README.md")) GTEST_SKIP() << "no conformance streams in " << vectors;
    int checked = 0;
    for (const auto& [name, print] : load_fingerprints()) {
        if (name.rfind("vectors/", 0) != 0) continue;
        SCOPED_TRACE(name);
        // Dropping the 8 characters of "vectors/" leaves the file name to append to the directory.
        Decoding d = decode_with_sonaplay(vectors + name.substr(8));
        ASSERT_TRUE(d.wav.valid) << d.wav.fault << "; stderr: " << d.run.err;
        EXPECT_EQ(d.wav.data.size() / 2, print.samples);
        EXPECT_EQ(fnv1a64(d.wav.data), print.fnv) << std::hex << "decoded to " << fnv1a64(d.wav.data);
        checked++;
    }
    EXPECT_GT(checked, 0) << "no fingerprints of the conformance streams: run tools/make_fingerprints.sh";
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, DecodesToItsFingerprint) {
    std::map<std::string, Fingerprint> prints = load_fingerprints();
    auto print = prints.find(GetParam());
    // The missing entry is already reported as a failure by EveryStreamHasOneFingerprint.
    if (print == prints.end()) GTEST_SKIP() << "no fingerprint yet";
    Decoding d = decode_with_sonaplay(data_dir + GetParam());
    EXPECT_EQ(d.run.exit_code, 0);
    EXPECT_EQ(d.run.out.find("bit alloc info"), std::string::npos) << "every frame has an allocation pair";
    ASSERT_TRUE(d.wav.valid) << d.wav.fault << "; stderr: " << d.run.err;
    EXPECT_EQ(d.wav.channels, d.outline.channels);
    EXPECT_EQ(int(d.wav.frequency), d.outline.frequency);
    // This count comes from the stream's headers, so a fingerprint recorded from a short decoding
    // does not pass on its own.
    EXPECT_EQ(d.wav.data.size() / 2, d.outline.samples) << "every frame's samples, no more";
    EXPECT_EQ(d.wav.data.size() / 2, print->second.samples);
    EXPECT_EQ(fnv1a64(d.wav.data), print->second.fnv) << std::hex << "decoded to " << fnv1a64(d.wav.data);
}

TEST_P(Corpus, MatchesMpg123) {
    if (!file_exists(mpg123_path)) GTEST_SKIP() << "Debian's mpg123 is not installed";
    Decoding d = decode_with_sonaplay(data_dir + GetParam());
    ASSERT_TRUE(d.wav.valid) << d.wav.fault << "; stderr: " << d.run.err;
    std::vector<int16_t> out = d.wav.samples();
    std::vector<int16_t> ref = decode_with_mpg123(data_dir + GetParam());
    ASSERT_FALSE(ref.empty()) << "mpg123 decoded nothing";
    // The comparison stops at the end of the shorter decoding, so the sizes need their own check
    // below.
    PcmDifference diff = compare_pcm(out, ref);
    std::printf("%-32s %zu samples, mpg123 %zu; %s\n", GetParam().c_str(), out.size(), ref.size(), describe(diff).c_str());
    // Both start with the first frame's first sample and end with the last's.
    EXPECT_EQ(out.size(), ref.size());
    EXPECT_LE(diff.max_diff, max_sample_diff) << describe(diff);
    EXPECT_LE(diff.rms, max_rms_diff) << describe(diff);
}

// gtest wants letters, digits and underscores in these names, so a-b.mp3 becomes a_b_mp3; files
// differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Data, Corpus, testing::ValuesIn(corpus_streams()),
                         [](const testing::TestParamInfo<std::string>& info) { return test_name_of(info.param); });

}  // namespace
