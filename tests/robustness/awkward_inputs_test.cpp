// Damaged and awkward inputs played by the real binary into a WAV file: junk
// before the first frame, tags in a row full of false headers, a false header
// between frames, a last frame cut short. Each plays as the clean stream does
// (a cut stream as its complete frames do), bit for bit. And joined files
// whose first part ends in a frame cut short, and damaged headers in a stream
// whose frame data emulates headers: every frame that is whole plays.
#include <gtest/gtest.h>

#include <random>

#include "common/pcm.h"
#include "common/stream_outline.h"
#include "player/program_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes random_bytes(size_t n, std::mt19937& random) {
    Bytes bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// An ID3v2.4 tag holding an attached picture of random bytes.
Bytes id3v2_with_picture(size_t picture_bytes, std::mt19937& random) {
    Bytes frame = {'A', 'P', 'I', 'C'};
    Bytes body = Bytes{0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0} + random_bytes(picture_bytes, random);
    auto syncsafe = [](size_t n) {
        return Bytes{uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    };
    frame = frame + syncsafe(body.size()) + Bytes{0, 0} + body;
    return Bytes{'I', 'D', '3', 4, 0, 0} + syncsafe(frame.size()) + frame;
}

// Of the MPEG-1 Layer II or III frame at `at`.
size_t frame_length(const Bytes& stream, size_t at) {
    const int layer = stream[at + 1] >> 1 & 3;
    const int kbps = frame_kbits[1][3 - layer][stream[at + 2] >> 4];
    return size_t(144000 * kbps / frame_hz[1][stream[at + 2] >> 2 & 3] + (stream[at + 2] >> 1 & 1));
}

// Where each frame of a clean MPEG-1 Layer II or III stream starts.
std::vector<size_t> frame_starts(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t p = 0; p + 4 <= stream.size(); p += frame_length(stream, p)) starts.push_back(p);
    return starts;
}

struct Played {
    ProgramResult run;
    Wav wav;
};

Played play(const Bytes& bytes) {
    TempDir dir;
    write_file(dir.file("in.mp3"), bytes);
    Played p;
    p.run = run_program({dir.file("in.mp3")}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")});
    p.wav = read_wav(dir.file("out.wav"));
    return p;
}

TEST(AwkwardInputs, PlayAsTheCleanStream) {
    const Bytes clean = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/l3_joint_44k_128.mp3");
    const std::vector<size_t> starts = frame_starts(clean);
    ASSERT_GT(starts.size(), 40u);
    ASSERT_EQ(starts.back() + frame_length(clean, starts.back()), clean.size()) << "a clean stream of whole frames";
    const Played reference = play(clean);
    ASSERT_TRUE(reference.wav.valid) << reference.wav.fault;
    ASSERT_FALSE(reference.wav.data.empty());

    struct Case {
        std::string name;
        Bytes bytes;
        size_t pcm_bytes;  // of the clean decoding's start that it plays
    };
    std::vector<Case> cases;
    const size_t whole = reference.wav.data.size();
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 random(seed);
        cases.push_back({"1000 junk bytes, seed " + std::to_string(seed), random_bytes(1000, random) + clean, whole});
    }
    for (unsigned seed = 1; seed <= 3; seed++) {
        std::mt19937 random(100 + seed);
        Bytes tags;
        for (int t = 0; t < 3; t++) tags = tags + id3v2_with_picture(20000 + 15000 * t, random);
        cases.push_back({"three ID3v2 tags with pictures, seed " + std::to_string(seed), tags + clean, whole});
    }
    const Bytes false_header = {0xFF, 0xF7, 0x90, 0x00};
    for (size_t frame : {2, 3, 17, 40}) {
        Bytes damaged = clean;
        damaged.insert(damaged.begin() + long(starts[frame]), false_header.begin(), false_header.end());
        cases.push_back({"FF F7 90 00 before frame " + std::to_string(frame), damaged, whole});
    }
    const size_t last = starts.back();
    for (size_t kept : {size_t(1), size_t(4), size_t(5), size_t(40), size_t(200), frame_length(clean, last) - 1}) {
        Bytes cut(clean.begin(), clean.begin() + long(last + kept));
        size_t complete = outline_stream(Bytes(clean.begin(), clean.begin() + long(last))).samples * 2;
        cases.push_back({"last frame cut after " + std::to_string(kept) + " bytes", cut, complete});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played p = play(c.bytes);
        EXPECT_EQ(p.run.exit_code, 0);
        EXPECT_EQ(p.run.out, reference.run.out) << "the clean stream's properties";
        ASSERT_TRUE(p.wav.valid) << p.wav.fault << "; stderr: " << p.run.err;
        EXPECT_EQ(p.wav.channels, reference.wav.channels);
        EXPECT_EQ(p.wav.frequency, reference.wav.frequency);
        ASSERT_EQ(p.wav.data.size(), c.pcm_bytes);
        EXPECT_TRUE(std::equal(p.wav.data.begin(), p.wav.data.end(), reference.wav.data.begin()));
    }
}

// A block of 576 stereo sample frames: the first after a gap differs from
// the clean stream's, as the synthesis filterbank's history does.
constexpr size_t block_bytes = 576 * 2 * 2;

// The second part starts with its first frame: only the short frame before it
// is lost. The first part is silent, so that the second plays as it does alone.
TEST(AwkwardInputs, JoinedFileWhoseFirstPartEndsInAShortFrame) {
    const struct { const char* name; int layer; } streams[] = {{"l3_joint_44k_128.mp3", 1}, {"l2_stereo_44k_192_pad.mp2", 2}};
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        FrameShape silent_frame;
        silent_frame.layer = stream.layer;
        Bytes first = silent_frames(silent_frame, 3);
        first.pop_back();
        const Played second = play(read_bytes(std::string(SONAPLAY_TEST_DATA) + "/" + stream.name));
        ASSERT_TRUE(second.wav.valid);

        const Played joined = play(first + read_bytes(std::string(SONAPLAY_TEST_DATA) + "/" + stream.name));
        EXPECT_EQ(joined.run.exit_code, 0);
        ASSERT_TRUE(joined.wav.valid) << joined.run.err;
        const size_t silence = 2 * 2 * block_bytes;  // the two whole frames
        ASSERT_EQ(joined.wav.data.size(), silence + second.wav.data.size());
        EXPECT_EQ(std::count(joined.wav.data.begin(), joined.wav.data.begin() + long(silence), 0), long(silence));
        EXPECT_TRUE(std::equal(joined.wav.data.begin() + long(silence), joined.wav.data.end(), second.wav.data.begin()))
            << "the second part from its first frame";
    }
}

// Frame data with an emulated free-format header at the same place in every
// frame (the emulations confirm each other at the frames' distance), and
// some real headers damaged: the search for the next frame meets the
// emulations, which must not end the stream as free format.
TEST(AwkwardInputs, DamagedHeadersAmongEmulatedFreeFormatHeaders) {
    Bytes emulating = read_bytes(std::string(SONAPLAY_TEST_DATA) + "/l2_stereo_44k_192_pad.mp2");
    const std::vector<size_t> starts = frame_starts(emulating);
    ASSERT_GT(starts.size(), 60u);
    const Bytes free_format = {0xFF, 0xFD, 0x00, 0x04};
    for (size_t start : starts) std::copy(free_format.begin(), free_format.end(), emulating.begin() + long(start + 300));
    const Played reference = play(emulating);
    ASSERT_TRUE(reference.wav.valid);
    const size_t frame_pcm = 2 * block_bytes;
    ASSERT_EQ(reference.wav.data.size(), starts.size() * frame_pcm);

    const std::vector<size_t> damaged_frames = {10, 30, 31, 50};
    Bytes damaged = emulating;
    for (size_t frame : damaged_frames) damaged[starts[frame] + 1] = 0x00;
    const Played p = play(damaged);
    EXPECT_EQ(p.run.exit_code, 0);
    EXPECT_EQ(p.run.err.find("free format"), std::string::npos) << p.run.err;
    ASSERT_TRUE(p.wav.valid);
    ASSERT_EQ(p.wav.data.size(), (starts.size() - damaged_frames.size()) * frame_pcm) << "every other frame";
    size_t out = 0;
    bool after_gap = false;
    for (size_t frame = 0; frame < starts.size(); frame++) {
        if (std::count(damaged_frames.begin(), damaged_frames.end(), frame)) {
            after_gap = true;
            continue;
        }
        const size_t skip = after_gap ? block_bytes : 0;
        EXPECT_TRUE(std::equal(p.wav.data.begin() + long(out + skip), p.wav.data.begin() + long(out + frame_pcm),
                               reference.wav.data.begin() + long(frame * frame_pcm + skip)))
            << "frame " << frame;
        out += frame_pcm;
        after_gap = false;
    }
}

}  // namespace
