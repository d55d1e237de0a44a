// Where the card plays, as SONAPLAY_CARD chooses: ALSA, a WAV file, nowhere
// (at once or at the pace of real time), or into memory for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#ifdef SONAPLAY_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif

#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/platform.h"

void CardOutput::take(const uint8_t*, uint32_t, uint32_t, uint32_t) {}
void CardOutput::stop(bool) {}

namespace {

const char* const card_choices = "alsa[:DEVICE], wav:PATH, null, paced[:MS], memory";

void refuse(const char* choice, const std::string& reason);

// The folder that holds the file at path.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A sample of a play buffer as a host value.
int16_t sample_from(const uint8_t* pcm) { return play_buffer_sample(pcm); }

class NullOutput : public CardOutput {
public:
    uint32_t play(const uint8_t*, uint32_t, int, uint32_t, const std::atomic<bool>&) override { return 0; }
    bool finishes_at_once() const override { return true; }
};

// Each buffer takes as long as it would play, or a fixed time.
class PacedOutput : public CardOutput {
public:
    explicit PacedOutput(long fixed_ms) : fixed_ms(fixed_ms) {}

    uint32_t play(const uint8_t*, uint32_t bytes, int channels, uint32_t frequency, const std::atomic<bool>& stop) override {
        using namespace std::chrono;
        microseconds length(0);
        if (fixed_ms >= 0) length = milliseconds(fixed_ms);
        else if (frequency) length = microseconds(int64_t(bytes / (2 * channels)) * 1000000 / frequency);
        auto until = steady_clock::now() + length;
        while (!stop && steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(5), until - steady_clock::now()));
        return 0;
    }

private:
    long fixed_ms;  // -1: real time
};

class MemoryOutput : public CardOutput {
public:
    MemoryOutput() { memory_card_buffers().clear(); }

    void take(const uint8_t* pcm, uint32_t bytes, uint32_t mode, uint32_t frequency) override {
        memory_card_buffers().push_back({pcm, mode, frequency, std::vector<uint8_t>(pcm, pcm + bytes)});
    }
    uint32_t play(const uint8_t*, uint32_t, int, uint32_t, const std::atomic<bool>&) override { return 0; }
    bool finishes_at_once() const override { return true; }
};

// A RIFF/WAVE file whose header is rewritten after every buffer, so a run cut
// short leaves a valid file up to its last buffer. The header is written after
// the data it counts and counts whole sample frames only, so that a process
// killed at any instant leaves a header that matches a prefix of the data. The
// file takes the first buffer's format: later buffers of the other channel
// count are converted, another frequency ends the file. An existing file is
// replaced only when the first buffer arrives.
class WavOutput : public CardOutput {
public:
    static constexpr uint32_t header_bytes = 44;
    static constexpr uint32_t most_data = 0xFFFFFFFFu - 36;  // RIFF sizes are 32-bit
    static constexpr uint32_t player_buffer_bytes = 147456;    // what the player hands over

    // fd: the existing file at path, opened for writing; -1 when it is to be created.
    WavOutput(std::string choice, std::string path, int fd) : choice(std::move(choice)), path(std::move(path)), fd(fd) {
        // Room for the conversion of a player's buffer of one channel, so that
        // memory is missed when the card is opened rather than while it plays.
        little_endian.reserve(2 * size_t(player_buffer_bytes));
        struct stat file;
        if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
            device = uint64_t(file.st_dev);
            inode = uint64_t(file.st_ino);
        }
    }
    ~WavOutput() override {
        if (fd >= 0) close(fd);
    }

    bool writes_into(uint64_t file_device, uint64_t file_inode) const override {
        if (inode == 0 || file_device != device || file_inode != inode) return false;
        refuse(choice.c_str(), "cannot write " + path + ": it is the input file");
        return true;
    }

    uint32_t play(const uint8_t* pcm, uint32_t bytes, int buffer_channels, uint32_t buffer_frequency,
                  const std::atomic<bool>&) override {
        if (!started) {
            started = true;
            channels = buffer_channels;
            frequency = buffer_frequency;
            if (int err = begin_file()) return write_failed(err);
        }
        if (buffer_frequency != frequency) {
            fprintf(stderr, "\nsonaplay: %s ends at %s: the stream changes there from %u Hz to %u Hz, "
                    "and a WAV file holds one sampling frequency\n",
                    path.c_str(), time_written().c_str(), unsigned(frequency), unsigned(buffer_frequency));
            return card_fault_format;
        }
        convert(pcm, bytes / (2 * uint32_t(buffer_channels)), buffer_channels);
        uint32_t frame_bytes = 2 * uint32_t(channels);
        uint32_t fits = (most_data - data_bytes) / frame_bytes * frame_bytes;
        bool full = little_endian.size() > fits;
        if (full) little_endian.resize(fits);
        int err = write_data();
        if (err == 0) err = write_header();
        if (err) return write_failed(err);
        if (!full) return 0;
        fprintf(stderr, "\nsonaplay: %s ends at %s: a WAV file holds no more than 4 GiB of sound\n",
                path.c_str(), time_written().c_str());
        return card_fault_format;
    }

private:
    static void put16(uint8_t* at, uint32_t v) {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
    }
    static void put32(uint8_t* at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }

    // Creates the file, or replaces what the one there held; at every step
    // the file is whatever was there before or a WAV file without sound.
    int begin_file() {
        if (fd < 0) return create_file();
        if (int err = write_header()) return err;
        struct stat file;
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && ftruncate(fd, header_bytes) != 0) return errno;
        return 0;
    }

    // A new file appears under its name with its header already in it (made
    // unnamed in its folder and linked there), where the system can do that.
    int create_file() {
#ifdef O_TMPFILE
        fd = open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (write_header() == 0 && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            close(fd);
        }
#endif
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        return write_header();
    }

    // The buffer's frames as little-endian samples in the file's channel
    // count: mono doubled into both channels, stereo mixed as (L + R) / 2.
    void convert(const uint8_t* pcm, uint32_t frames, int buffer_channels) {
        little_endian.resize(size_t(frames) * 2 * uint32_t(channels));
        uint8_t* out = little_endian.data();
        auto put = [&out](int v) {
            *out++ = uint8_t(v);
            *out++ = uint8_t(uint32_t(v) >> 8);
        };
        for (uint32_t f = 0; f < frames; f++) {
            const uint8_t* in = pcm + size_t(f) * 2 * uint32_t(buffer_channels);
            if (buffer_channels == channels) {
                for (int c = 0; c < channels; c++) put(sample_from(in + 2 * c));
            } else if (channels == 2) {
                put(sample_from(in));
                put(sample_from(in));
            } else {
                put((sample_from(in) + sample_from(in + 2)) / 2);
            }
        }
    }

    int write_data() {
        for (uint32_t done = 0; done < little_endian.size();) {
            ssize_t n = pwrite(fd, little_endian.data() + done, little_endian.size() - done, off_t(header_bytes) + data_bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return ENOSPC;
            done += uint32_t(n);
            data_bytes += uint32_t(n);
        }
        return 0;
    }

    // The header for the whole frames written; 0 or the error.
    int write_header() {
        uint32_t frame_bytes = 2 * uint32_t(channels);
        uint32_t sound_bytes = data_bytes / frame_bytes * frame_bytes;
        uint8_t h[header_bytes];
        memcpy(h, "RIFF", 4);
        put32(h + 4, 36 + sound_bytes);
        memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 1);  // integer PCM
        put16(h + 22, uint32_t(channels));
        put32(h + 24, frequency);
        put32(h + 28, frequency * frame_bytes);
        put16(h + 32, frame_bytes);
        put16(h + 34, 16);
        memcpy(h + 36, "data", 4);
        put32(h + 40, sound_bytes);
        for (;;) {
            ssize_t n = pwrite(fd, h, header_bytes, 0);
            if (n == ssize_t(header_bytes)) return 0;
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? errno : ENOSPC;
        }
    }

    uint32_t write_failed(int err) {
        if (fd >= 0) write_header();  // what was written stays readable where it can
        fprintf(stderr, "\nsonaplay: cannot write %s: %s\n", path.c_str(), strerror(err));
        return card_fault_output;
    }

    // The play time the file holds, as m:ss.mmm.
    std::string time_written() const {
        uint64_t ms = uint64_t(data_bytes / (2 * uint32_t(channels))) * 1000 / frequency;
        char text[32];
        snprintf(text, sizeof text, "%u:%02u.%03u", unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
        return text;
    }

    std::string choice;  // SONAPLAY_CARD, for messages
    std::string path;
    int fd;
    uint64_t device = 0, inode = 0;  // of the existing regular file at path; inode 0: none
    bool started = false;
    int channels = 2;
    uint32_t frequency = 44100;
    uint32_t data_bytes = 0;
    std::vector<uint8_t> little_endian;
};

#ifdef SONAPLAY_HAVE_ALSA
// The ALSA library is loaded when its output is chosen, so the other outputs
// run without it (and the process stays small): the calls we make, by name.
struct AlsaCalls {
    decltype(&snd_pcm_open) pcm_open;
    decltype(&snd_pcm_close) pcm_close;
    decltype(&snd_pcm_drain) pcm_drain;
    decltype(&snd_pcm_drop) pcm_drop;
    decltype(&snd_pcm_prepare) pcm_prepare;
    decltype(&snd_pcm_set_params) pcm_set_params;
    decltype(&snd_pcm_writei) pcm_writei;
    decltype(&snd_pcm_recover) pcm_recover;
    decltype(&snd_strerror) strerror;
    decltype(&snd_lib_error_set_handler) lib_error_set_handler;
};

AlsaCalls alsa;

// Empty when the library is loaded; else why not. Never unloaded.
std::string load_alsa() {
    static std::string failure = [] {
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::string("cannot load the ALSA library: ") + dlerror();
        bool all = true;
        auto find = [&](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            all = all && call;
        };
        find(alsa.pcm_open, "snd_pcm_open");
        find(alsa.pcm_close, "snd_pcm_close");
        find(alsa.pcm_drain, "snd_pcm_drain");
        find(alsa.pcm_drop, "snd_pcm_drop");
        find(alsa.pcm_prepare, "snd_pcm_prepare");
        find(alsa.pcm_set_params, "snd_pcm_set_params");
        find(alsa.pcm_writei, "snd_pcm_writei");
        find(alsa.pcm_recover, "snd_pcm_recover");
        find(alsa.strerror, "snd_strerror");
        find(alsa.lib_error_set_handler, "snd_lib_error_set_handler");
        return all ? std::string() : std::string("the ALSA library lacks a call it needs");
    }();
    return failure;
}

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// Set up at the first buffer (and again when a buffer's format changes);
// written in slices so that a stop is taken up within one slice. A device
// that refuses the format is opened again through ALSA's plug layer, which
// converts the format, the channels and the rate.
class AlsaOutput : public CardOutput {
public:
    static constexpr uint32_t slice_frames = 2048;
    static constexpr unsigned latency_us = 250000;

    AlsaOutput(snd_pcm_t* pcm, std::string device) : pcm(pcm), device(std::move(device)) {}
    ~AlsaOutput() override { alsa.pcm_close(pcm); }

    uint32_t play(const uint8_t* bytes_in, uint32_t bytes, int buffer_channels, uint32_t buffer_frequency,
                  const std::atomic<bool>& stop) override {
        if (!configured || buffer_channels != channels || buffer_frequency != frequency) {
            if (configured) alsa.pcm_drain(pcm);
            channels = buffer_channels;
            frequency = buffer_frequency;
            if (int err = configure()) {
                fprintf(stderr, "\nsonaplay: sound device %s refuses 16-bit %s at %u Hz: %s\n", device.c_str(),
                        channels == 1 ? "mono" : "stereo", unsigned(frequency), alsa.strerror(err));
                return card_fault_output;
            }
        }
        uint32_t frames = bytes / (2 * channels);
        samples.resize(size_t(slice_frames) * channels);
        for (uint32_t frame = 0; frame < frames && !stop;) {
            uint32_t count = std::min(slice_frames, frames - frame);
            const uint8_t* from = bytes_in + size_t(frame) * 2 * channels;
            for (uint32_t i = 0; i < count * channels; i++) samples[i] = sample_from(from + 2 * i);
            uint32_t written = 0;
            while (written < count && !stop) {
                snd_pcm_sframes_t n = alsa.pcm_writei(pcm, samples.data() + written * channels, count - written);
                if (n < 0) n = alsa.pcm_recover(pcm, int(n), 1);
                if (n < 0) {
                    fprintf(stderr, "\nsonaplay: sound device %s fails: %s\n", device.c_str(), alsa.strerror(int(n)));
                    return card_fault_output;
                }
                written += uint32_t(n);
            }
            frame += count;
        }
        return 0;
    }

    void stop(bool drain) override {
        if (!configured) return;
        if (drain) alsa.pcm_drain(pcm);
        else alsa.pcm_drop(pcm);
        alsa.pcm_prepare(pcm);
    }

private:
    int set_params() {
        return alsa.pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                                   frequency, 1, latency_us);
    }

    // 0, or the device's own reason for refusing when the plug layer cannot help either.
    int configure() {
        configured = false;
        int err = set_params();
        if (err < 0 && !through_plug) {
            through_plug = true;
            snd_pcm_t* plugged = nullptr;
            if (alsa.pcm_open(&plugged, ("plug:'" + device + "'").c_str(), SND_PCM_STREAM_PLAYBACK, 0) == 0) {
                alsa.pcm_close(pcm);
                pcm = plugged;
                if (set_params() == 0) err = 0;
            }
        }
        configured = err == 0;
        return err;
    }

    snd_pcm_t* pcm;
    std::string device;
    bool through_plug = false;
    bool configured = false;
    int channels = 0;
    uint32_t frequency = 0;
    std::vector<int16_t> samples;
};
#endif

void refuse(const char* choice, const std::string& reason) {
    if (choice) fprintf(stderr, "sonaplay: SONAPLAY_CARD=%s: %s (choose %s)\n", choice, reason.c_str(), card_choices);
    else fprintf(stderr, "sonaplay: %s (SONAPLAY_CARD chooses %s)\n", reason.c_str(), card_choices);
}

std::unique_ptr<CardOutput> open_alsa(const char* choice, const char* device) {
#ifdef SONAPLAY_HAVE_ALSA
    if (std::string failure = load_alsa(); !failure.empty()) {
        refuse(choice, failure);
        return nullptr;
    }
    alsa.lib_error_set_handler(alsa_quiet);  // one line of our own instead of ALSA's
    snd_pcm_t* pcm = nullptr;
    int err = alsa.pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, 0);
    if (err == 0) return std::make_unique<AlsaOutput>(pcm, device);
    refuse(choice, std::string("cannot open sound device ") + device + ": " + alsa.strerror(err));
#else
    (void)device;
    refuse(choice, "built without ALSA");
#endif
    return nullptr;
}

// Opens path for writing; -1 with errno when it cannot be. A FIFO that nobody
// reads refuses a non-blocking open (ENXIO) until someone does: it is tried
// again in short sleeps, which a break ends (broken is then set).
int open_for_writing(const char* path, bool& broken) {
    constexpr int fifo_retry_ms = 10;
    for (;;) {
        int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        int err = errno;
        struct stat file;
        bool unread_fifo = err == ENXIO && stat(path, &file) == 0 && S_ISFIFO(file.st_mode);
        errno = err;
        if (!unread_fifo) return -1;
        if (break_within(fifo_retry_ms)) {
            broken = true;
            return -1;
        }
    }
}

std::unique_ptr<CardOutput> open_wav(const char* choice, const char* path) {
    if (!*path) {
        refuse(choice, "cannot write an empty path");
        return nullptr;
    }
    // Past a file-size limit a write then fails (EFBIG) instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // Only a check that the path can be written: the file is replaced when
    // the first buffer arrives, so a run that plays nothing leaves it alone.
    bool broken = false;
    int fd = open_for_writing(path, broken);
    // The pending break ends the run before its first frame: nothing is written.
    if (broken) return std::make_unique<NullOutput>();
    if (fd >= 0) return std::make_unique<WavOutput>(choice, path, fd);
    if (errno == ENOENT && access(folder_of(path).c_str(), W_OK | X_OK) == 0)
        return std::make_unique<WavOutput>(choice, path, -1);
    refuse(choice, std::string("cannot write ") + path + ": " + strerror(errno));
    return nullptr;
}

// "MS" of paced:MS, or -1 when it is not a plain number of milliseconds.
long parse_ms(const char* text) {
    if (!*text || strlen(text) > 7) return -1;
    for (const char* c = text; *c; c++)
        if (*c < '0' || *c > '9') return -1;
    return atol(text);
}

}  // namespace

std::unique_ptr<CardOutput> open_card_output() {
    const char* choice = getenv("SONAPLAY_CARD");
    if (!choice) return open_alsa(nullptr, "default");
    std::string c = choice;
    if (c == "alsa") return open_alsa(choice, "default");
    if (c.rfind("alsa:", 0) == 0) return open_alsa(choice, choice + 5);
    if (c.rfind("wav:", 0) == 0) return open_wav(choice, choice + 4);
    if (c == "null") return std::make_unique<NullOutput>();
    if (c == "paced") return std::make_unique<PacedOutput>(-1);
    if (c.rfind("paced:", 0) == 0 && parse_ms(choice + 6) >= 0) return std::make_unique<PacedOutput>(parse_ms(choice + 6));
    if (c == "memory") return std::make_unique<MemoryOutput>();
    refuse(choice, "unknown output");
    return nullptr;
}

std::vector<CardBuffer>& memory_card_buffers() {
    static auto* buffers = new std::vector<CardBuffer>;
    return *buffers;
}
