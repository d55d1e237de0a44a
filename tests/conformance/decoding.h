// Plays a stream with the real binary into a WAV file (SONAPLAY_CARD=wav:)
// and decodes it with Debian's mpg123 as a black box, for the end-to-end
// conformance and corpus tests.
#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/pcm.h"
#include "common/stream_outline.h"
#include "player/program_run.h"

struct Decoding {
    ProgramResult run;
    Wav wav;
    StreamOutline outline;  // what the stream says a decoding holds
};

inline Decoding decode_with_sonaplay(const std::string& stream) {
    TempDir dir;
    Decoding d;
    d.run = run_program({stream}, {"SONAPLAY_CARD=wav:" + dir.file("out.wav")});
    d.wav = read_wav(dir.file("out.wav"));
    d.outline = outline_stream(read_bytes(stream));
    return d;
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

const char* const mpg123_path = "/usr/bin/mpg123";

// mpg123's raw output is in its host's byte order: little-endian on the hosts
// that run this suite (a cross build's tests run the host's mpg123).
inline std::vector<int16_t> decode_with_mpg123(const std::string& stream) {
    std::string command = std::string(mpg123_path) + " -q --no-gapless -s '" + stream + "' 2>/dev/null";
    std::vector<uint8_t> bytes;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        uint8_t chunk[65536];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        pclose(pipe);
    }
    return samples_from_le16(bytes);
}

inline std::string test_name_of(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
