// Test helpers for end-to-end decoding checks: reading the WAV files of the
// wav: card and raw 16-bit PCM, comparing two decodings, and a fingerprint of
// decoded samples. Everything is built from bytes, whatever the host order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline uint32_t le16_at(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
inline uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) { return le16_at(b, at) | le16_at(b, at + 2) << 16; }

// Interleaved signed 16-bit samples from little-endian bytes.
inline std::vector<int16_t> samples_from_le16(const std::vector<uint8_t>& bytes, size_t from = 0) {
    std::vector<int16_t> samples;
    samples.reserve((bytes.size() - std::min(from, bytes.size())) / 2);
    for (size_t i = from; i + 1 < bytes.size(); i += 2) samples.push_back(int16_t(le16_at(bytes, i)));
    return samples;
}

struct Wav {
    bool valid = false;
    std::string fault;  // why the file is not valid
    int channels = 0;
    uint32_t frequency = 0;
    std::vector<uint8_t> data;  // the data chunk as stored: 16-bit little-endian
    std::vector<int16_t> samples() const { return samples_from_le16(data); }
};

// What is wrong with a format chunk for 16-bit integer PCM ("" when nothing): every
// field a reader may take the layout from must agree with the channels and rate.
inline std::string wav_format_fault(const std::vector<uint8_t>& b, size_t body) {
    const uint32_t channels = le16_at(b, body + 2), frequency = le32_at(b, body + 4);
    const uint32_t byte_rate = le32_at(b, body + 8), block_align = le16_at(b, body + 12);
    const uint32_t bits = le16_at(b, body + 14);
    auto wrong = [](const char* field, uint32_t value, uint32_t expected) {
        return std::string(field) + " " + std::to_string(value) + ", expected " + std::to_string(expected);
    };
    if (le16_at(b, body) != 1) return wrong("format tag", le16_at(b, body), 1);
    if (bits != 16) return wrong("bits per sample", bits, 16);
    if (block_align != 2 * channels) return wrong("block align", block_align, 2 * channels);
    if (byte_rate != frequency * 2 * channels) return wrong("byte rate", byte_rate, frequency * 2 * channels);
    return "";
}

// A RIFF/WAVE file of 16-bit integer PCM; any chunk order, odd chunks padded.
inline Wav read_wav(const std::string& path) {
    Wav wav;
    std::vector<uint8_t> b = read_bytes(path);
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
        wav.fault = "not a RIFF/WAVE file";
        return wav;
    }
    wav.fault = "no format chunk before the data";
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        size_t size = le32_at(b, at + 4), body = at + 8;
        size_t end = std::min(b.size(), body + size);
        if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
            wav.fault = wav_format_fault(b, body);
            wav.channels = int(le16_at(b, body + 2));
            wav.frequency = le32_at(b, body + 4);
        } else if (id == "data") {
            wav.data.assign(b.begin() + long(body), b.begin() + long(end));
            wav.valid = wav.fault.empty();
            return wav;
        }
        at = body + size + (size & 1);
    }
    if (wav.fault.empty()) wav.fault = "no data chunk";
    return wav;
}

// Interleaved samples of from_channels as a WAV file of `channels` holds
// them: mono doubled into both channels, stereo mixed as (L + R) / 2.
inline std::vector<int16_t> converted(const std::vector<int16_t>& samples, int from_channels, int channels) {
    if (from_channels == channels) return samples;
    std::vector<int16_t> out;
    if (channels == 2) {
        for (int16_t s : samples) out.insert(out.end(), {s, s});
    } else {
        for (size_t i = 0; i + 1 < samples.size(); i += 2) out.push_back(int16_t((samples[i] + samples[i + 1]) / 2));
    }
    return out;
}

// How far a decoding lies from a reference, over their common length.
struct PcmDifference {
    size_t compared = 0;
    int max_diff = 0;
    size_t first_max_at = 0;  // index (interleaved) of the first largest difference
    double rms = 0;
};

inline PcmDifference compare_pcm(const std::vector<int16_t>& out, const std::vector<int16_t>& ref) {
    PcmDifference d;
    d.compared = std::min(out.size(), ref.size());
    double sum = 0;
    for (size_t i = 0; i < d.compared; i++) {
        int diff = std::abs(int(out[i]) - int(ref[i]));
        if (diff > d.max_diff) {
            d.max_diff = diff;
            d.first_max_at = i;
        }
        sum += double(diff) * diff;
    }
    d.rms = d.compared ? std::sqrt(sum / double(d.compared)) : 0.0;
    return d;
}

// Limits for a decoder that computes exactly and truncates its output: every
// sample within 1 of an exactly rounding decoder, and an RMS below 0.75.
constexpr int max_sample_diff = 1;
constexpr double max_rms_diff = 0.75;

inline std::string describe(const PcmDifference& d) {
    char text[160];
    std::snprintf(text, sizeof text, "compared %zu samples, max diff %d (first at %zu), RMS %.4f", d.compared,
                  d.max_diff, d.first_max_at, d.rms);
    return text;
}

// FNV-1a, 64 bits, over bytes.
inline uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t byte : bytes) {
        h ^= byte;
        h *= 0x100000001b3ull;
    }
    return h;
}
