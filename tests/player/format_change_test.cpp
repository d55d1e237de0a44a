// Streams whose format changes part way (files joined end to end, and the
// conformance stream whose frames change between mono and stereo): each part
// reaches the card in its own play mode and frequency, a WAV file keeps the
// first part's format, and the console shows each part's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "common/in_process.h"
#include "common/pcm.h"
#include "common/stream_outline.h"
#include "output/output.h"
#include "platform/platform.h"
#include "player/player.h"
#include "player/program_run.h"

namespace {

const std::string data_dir = std::string(SONAPLAY_TEST_DATA) + "/";
constexpr int exit_output_cut_short = 7;
// A later part starts from the filterbanks' memory of the part before (the
// IMDCT overlap and the synthesis ring): its first sample frames differ from
// its own decoding.
constexpr size_t coloured_frames = 1152;

struct Joined {
    const char* name;
    std::vector<const char*> parts;  // neighbours differ in channels or frequency
};

const Joined joined_streams[] = {
    {"rates_layer2", {"l2_mono_32k_48.mp2", "l2_stereo_44k_192_pad.mp2", "l2_stereo_48k_64.mp2"}},
    {"channels_48k", {"l3_mono_48k_96.mp3", "l3_attacks_48k_160_crc.mp3", "l3_mono_48k_96.mp3", "l2_joint_48k_128_crc.mp2"}},
    {"lsf", {"l3_lsf_16k_mono_32.mp3", "l3_lsf_22k_joint_64.mp3", "l2_lsf_16k_mono_32.mp2", "l3_lsf_24k_stereo_80_crc.mp3"}},
};

void PrintTo(const Joined& j, std::ostream* os) { *os << j.name; }

// What the card was given in one format.
struct Part {
    uint32_t mode = 0;
    uint32_t frequency = 0;
    std::vector<int16_t> samples;  // interleaved
    int channels() const { return mode == play_mode_mono ? 1 : 2; }
};

std::vector<int16_t> samples_of(const CardBuffer& buffer) {
    std::vector<int16_t> samples;
    for (size_t i = 0; i + 1 < buffer.bytes.size(); i += 2)
        samples.push_back(int16_t(uint16_t(buffer.bytes[i] << 8 | buffer.bytes[i + 1])));
    return samples;
}

// Runs the whole program in-process into the memory card, console to
// /dev/null.
std::vector<CardBuffer> play_in_memory(const std::string& path) {
    setenv("SONAPLAY_CARD", "memory", 1);
    int code = run_quietly(path);
    unsetenv("SONAPLAY_CARD");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(platform_outstanding(), 0);
    return memory_card_buffers();
}

// Consecutive buffers of one mode and frequency, joined.
std::vector<Part> parts_of(const std::vector<CardBuffer>& buffers) {
    std::vector<Part> parts;
    for (const CardBuffer& b : buffers) {
        if (parts.empty() || parts.back().mode != b.mode || parts.back().frequency != b.frequency)
            parts.push_back({b.mode, b.frequency, {}});
        std::vector<int16_t> samples = samples_of(b);
        parts.back().samples.insert(parts.back().samples.end(), samples.begin(), samples.end());
    }
    return parts;
}

std::string join(const Joined& j, const TempDir& dir) {
    std::vector<uint8_t> bytes;
    for (const char* part : j.parts) {
        std::vector<uint8_t> b = read_bytes(data_dir + part);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    std::string path = dir.file(std::string(j.name) + ".mp3");
    write_file(path, bytes);
    return path;
}

// Each part decoded on its own.
std::vector<Part> own_decodings(const Joined& j) {
    std::vector<Part> own;
    for (const char* part : j.parts) {
        std::vector<Part> alone = parts_of(play_in_memory(data_dir + part));
        EXPECT_EQ(alone.size(), 1u) << part;
        own.push_back(alone.at(0));
    }
    return own;
}

// A part's samples as its own decoding gives them, past the start that the
// part before it colours.
void expect_same_part(const std::vector<int16_t>& got, const std::vector<int16_t>& own, int channels, bool first) {
    ASSERT_EQ(got.size(), own.size());
    size_t from = first ? 0 : std::min(own.size(), coloured_frames * size_t(channels));
    auto diff = std::mismatch(got.begin() + long(from), got.end(), own.begin() + long(from));
    EXPECT_EQ(diff.first, got.end()) << "first difference at sample frame " << (diff.first - got.begin()) / channels;
}

class FormatChange : public testing::TestWithParam<Joined> {};

// Every buffer holds one format; a part's last buffer goes over short, with
// its real length, and the next part starts a buffer of its own.
TEST_P(FormatChange, EachPartReachesTheCardInItsOwnFormat) {
    TempDir dir;
    const Joined& j = GetParam();
    std::vector<Part> own = own_decodings(j);
    std::vector<CardBuffer> buffers = play_in_memory(join(j, dir));
    std::vector<Part> got = parts_of(buffers);
    ASSERT_EQ(got.size(), own.size());
    size_t buffer = 0;
    for (size_t k = 0; k < own.size(); k++) {
        SCOPED_TRACE(j.parts[k]);
        EXPECT_EQ(got[k].mode, own[k].mode);
        EXPECT_EQ(got[k].frequency, own[k].frequency);
        expect_same_part(got[k].samples, own[k].samples, own[k].channels(), k == 0);
        size_t bytes = own[k].samples.size() * 2;
        for (; bytes > play_buffer_bytes; bytes -= play_buffer_bytes, buffer++)
            EXPECT_EQ(buffers[buffer].bytes.size(), play_buffer_bytes) << "buffer " << buffer;
        EXPECT_EQ(buffers[buffer++].bytes.size(), bytes) << "the part's last buffer";
    }
}

// What ALSA's file plugin (an .asoundrc in a temporary HOME) records of a
// run, as samples; false when there is no ALSA to play through.
bool capture_through_alsa(const std::string& stream, std::vector<int16_t>& samples) {
    TempDir home;
    std::string capture = home.file("capture.raw");
    std::string rc = "pcm.capture { type file slave.pcm \"null\" file \"" + capture + "\" format \"raw\" }\n";
    write_file(home.file(".asoundrc"), std::vector<uint8_t>(rc.begin(), rc.end()));
    // The empty input plays nothing (exit 1) once the card has opened; 5 when it cannot.
    if (run_program({"/dev/null"}, {"HOME=" + home.path, "SONAPLAY_CARD=alsa:null"}).exit_code == 5) return false;
    ProgramResult run = run_program({stream}, {"HOME=" + home.path, "SONAPLAY_CARD=alsa:capture"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    samples = samples_from_le16(read_bytes(capture));
    return true;
}

std::vector<int16_t> card_samples(const std::vector<CardBuffer>& buffers) {
    std::vector<int16_t> samples;
    for (const CardBuffer& b : buffers) {
        std::vector<int16_t> more = samples_of(b);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return samples;
}

// Through ALSA, reconfigured at each part: the device gets exactly what the
// card was given, part after part.
TEST_P(FormatChange, AlsaPlaysEachPartInItsOwnFormat) {
    TempDir dir;
    std::string stream = join(GetParam(), dir);
    std::vector<int16_t> captured;
    if (!capture_through_alsa(stream, captured)) GTEST_SKIP() << "no ALSA (built without it, or no null device)";
    EXPECT_EQ(captured, card_samples(play_in_memory(stream)));
}

// The property block of every part, in order; the play time counts each
// part at its own frequency.
TEST_P(FormatChange, ConsoleShowsEachPartAndTheTimeAcrossThem) {
    TempDir dir;
    const Joined& j = GetParam();
    ProgramResult run = run_program({join(j, dir)}, {"SONAPLAY_CARD=null"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string blocks;
    double seconds = 0, last_frame = 0;
    for (const char* part : j.parts) {
        blocks += run_program({data_dir + part}, {"SONAPLAY_CARD=null"}).out;
        StreamOutline o = outline_stream(read_bytes(data_dir + part));
        seconds += double(o.samples) / o.channels / o.frequency;
        last_frame = double(o.samples) / o.channels / o.frequency / o.frames;
    }
    EXPECT_EQ(run.out, blocks);

    std::vector<int> shown;  // seconds of each "Time [m:ss]"
    for (size_t at = run.err.find("Time ["); at != std::string::npos; at = run.err.find("Time [", at + 1)) {
        unsigned minutes = 0, seconds_shown = 0;
        if (sscanf(run.err.c_str() + at, "Time [%u:%u]", &minutes, &seconds_shown) == 2)
            shown.push_back(int(minutes * 60 + seconds_shown));
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << run.err;
    EXPECT_LE(shown.back(), int(seconds));
    EXPECT_GE(shown.back(), int(seconds - 11 * last_frame));
}

INSTANTIATE_TEST_SUITE_P(Joined, FormatChange, testing::ValuesIn(joined_streams),
                         [](const testing::TestParamInfo<Joined>& info) { return std::string(info.param.name); });

// Parts of another layer in the same format: the console shows each part's
// properties, as for the other changes, and the sound goes on in one format.
TEST(LayerChange, ConsoleShowsEachPart) {
    TempDir dir;
    const Joined layers = {"layers", {"l3_attacks_48k_160_crc.mp3", "l2_joint_48k_128_crc.mp2", "l3_attacks_48k_160_crc.mp3"}};
    ProgramResult run = run_program({join(layers, dir)}, {"SONAPLAY_CARD=null"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string blocks;
    for (const char* part : layers.parts) blocks += run_program({data_dir + part}, {"SONAPLAY_CARD=null"}).out;
    EXPECT_EQ(run.out, blocks);
    EXPECT_EQ(parts_of(play_in_memory(join(layers, dir))).size(), 1u) << "one format throughout";
}

// A WAV file holds the first part's format: parts with the other channel
// count are converted into it.
TEST(FormatChangeWav, OtherChannelCountsAreConverted) {
    TempDir dir;
    const Joined& j = joined_streams[1];
    std::vector<Part> own = own_decodings(j);
    ProgramResult run = run_program({join(j, dir)}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Wav wav = read_wav(dir.file("out.wav"));
    ASSERT_TRUE(wav.valid) << wav.fault;
    EXPECT_EQ(wav.channels, own[0].channels());
    EXPECT_EQ(wav.frequency, own[0].frequency);
    std::vector<int16_t> samples = wav.samples();
    auto at = samples.begin();
    for (size_t k = 0; k < own.size(); k++) {
        SCOPED_TRACE(j.parts[k]);
        std::vector<int16_t> expected = converted(own[k].samples, own[k].channels(), wav.channels);
        ASSERT_GE(samples.end() - at, long(expected.size()));
        expect_same_part(std::vector<int16_t>(at, at + long(expected.size())), expected, wav.channels, k == 0);
        at += long(expected.size());
    }
    EXPECT_EQ(at, samples.end());
}

// Another sampling frequency ends the file where it begins.
TEST(FormatChangeWav, AnotherFrequencyEndsTheFile) {
    TempDir dir;
    const Joined& j = joined_streams[0];
    std::vector<Part> own = own_decodings(j);
    std::string path = dir.file("out.wav");
    ProgramResult run = run_program({join(j, dir)}, {"SONAPLAY_CARD=wav:" + path});
    EXPECT_EQ(run.exit_code, exit_output_cut_short) << run.err;
    uint64_t ms = own[0].samples.size() / size_t(own[0].channels()) * 1000 / own[0].frequency;
    char time[32];
    snprintf(time, sizeof time, "%u:%02u.%03u", unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    EXPECT_NE(run.err.find("\nsonaplay: " + path + " ends at " + time + ": the stream changes there from " +
                           std::to_string(own[0].frequency) + " Hz to " + std::to_string(own[1].frequency) +
                           " Hz, and a WAV file holds one sampling frequency\n"),
              std::string::npos)
        << run.err;
    Wav wav = read_wav(path);
    ASSERT_TRUE(wav.valid) << wav.fault;
    EXPECT_EQ(wav.channels, own[0].channels());
    EXPECT_EQ(wav.frequency, own[0].frequency);
    EXPECT_EQ(wav.samples(), own[0].samples);
}

// The conformance stream whose frames switch between one channel and two.
const std::string he_mode = std::string(SONAPLAY_SHARED_DIR) + "/vectors/l3-he_mode";

TEST(FormatChangeVector, MonoAndStereoFramesKeepTheirLayout) {
    if (!std::filesystem::exists(he_mode + ".bit")) GTEST_SKIP() << "no conformance streams beside the checkout";
    StreamOutline outline = outline_stream(read_bytes(he_mode + ".bit"));
    auto mono = [](const StreamOutline::Frame& f) { return f.channels == 1; };
    ASSERT_TRUE(std::any_of(outline.decoded.begin(), outline.decoded.end(), mono));
    ASSERT_FALSE(std::all_of(outline.decoded.begin(), outline.decoded.end(), mono));

    // Frames of one channel count after another fill buffers; a change or a full buffer ends one.
    std::vector<std::pair<uint32_t, size_t>> expected;  // mode, bytes
    for (const StreamOutline::Frame& frame : outline.decoded) {
        uint32_t mode = frame.channels == 1 ? play_mode_mono : play_mode_stereo;
        if (expected.empty() || expected.back().first != mode || expected.back().second == play_buffer_bytes)
            expected.push_back({mode, 0});
        expected.back().second += 2 * frame.samples;
    }
    std::vector<CardBuffer> buffers = play_in_memory(he_mode + ".bit");
    std::vector<std::pair<uint32_t, size_t>> got;
    for (const CardBuffer& b : buffers) {
        got.push_back({b.mode, b.bytes.size()});
        EXPECT_EQ(b.frequency, 44100u);
    }
    EXPECT_EQ(got, expected);
    std::vector<int16_t> captured;
    if (capture_through_alsa(he_mode + ".bit", captured)) {
        EXPECT_EQ(captured, card_samples(buffers)) << "through ALSA";
    }
    EXPECT_EQ(samples_from_le16(read_bytes(he_mode + ".pcm")).size(), size_t(std::accumulate(
        expected.begin(), expected.end(), size_t(0), [](size_t sum, const auto& b) { return sum + b.second; })) / 2)
        << "the reference lays its frames out the same way";
}

// The samples, buffer after buffer, match the reference within the
// conformance streams' limits. Disabled until the Layer III decoding of this
// stream's stereo frames matches its reference.
TEST(FormatChangeVector, MonoAndStereoFramesMatchTheReference) {
    if (!std::filesystem::exists(he_mode + ".bit")) GTEST_SKIP() << "no conformance streams beside the checkout";
    std::vector<int16_t> out = card_samples(play_in_memory(he_mode + ".bit"));
    std::vector<int16_t> ref = samples_from_le16(read_bytes(he_mode + ".pcm"));
    ASSERT_EQ(out.size(), ref.size());
    PcmDifference diff = compare_pcm(out, ref);
    EXPECT_LE(diff.max_diff, max_sample_diff) << describe(diff);
    EXPECT_LE(diff.rms, max_rms_diff) << describe(diff);
}

}  // namespace
