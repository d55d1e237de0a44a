// Where the card plays, as SONAPLAY_CARD chooses: ALSA, a WAV file, nowhere
// (at once or at the pace of real time), or into memory for tests.
#include <fcntl.h>
#include <poll.h>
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
uint32_t CardOutput::stop(bool, const std::atomic<bool>&) { return 0; }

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
    decltype(&snd_pcm_writei) pcm_writei;
    decltype(&snd_pcm_recover) pcm_recover;
    decltype(&snd_pcm_delay) pcm_delay;
    decltype(&snd_pcm_nonblock) pcm_nonblock;
    decltype(&snd_pcm_poll_descriptors_count) poll_descriptors_count;
    decltype(&snd_pcm_poll_descriptors) poll_descriptors;
    decltype(&snd_pcm_poll_descriptors_revents) poll_descriptors_revents;
    decltype(&snd_pcm_hw_params_malloc) hw_params_malloc;
    decltype(&snd_pcm_hw_params_free) hw_params_free;
    decltype(&snd_pcm_hw_params_any) hw_params_any;
    decltype(&snd_pcm_hw_params_set_rate_resample) hw_params_set_rate_resample;
    decltype(&snd_pcm_hw_params_set_access) hw_params_set_access;
    decltype(&snd_pcm_hw_params_set_format) hw_params_set_format;
    decltype(&snd_pcm_hw_params_set_channels) hw_params_set_channels;
    decltype(&snd_pcm_hw_params_set_rate_near) hw_params_set_rate_near;
    decltype(&snd_pcm_hw_params_set_buffer_size_near) hw_params_set_buffer_size_near;
    decltype(&snd_pcm_hw_params_set_period_size_near) hw_params_set_period_size_near;
    decltype(&snd_pcm_hw_params) hw_params;
    decltype(&snd_pcm_sw_params_malloc) sw_params_malloc;
    decltype(&snd_pcm_sw_params_free) sw_params_free;
    decltype(&snd_pcm_sw_params_current) sw_params_current;
    decltype(&snd_pcm_sw_params_set_avail_min) sw_params_set_avail_min;
    decltype(&snd_pcm_sw_params_set_start_threshold) sw_params_set_start_threshold;
    decltype(&snd_pcm_sw_params) sw_params;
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
        find(alsa.pcm_writei, "snd_pcm_writei");
        find(alsa.pcm_recover, "snd_pcm_recover");
        find(alsa.pcm_delay, "snd_pcm_delay");
        find(alsa.pcm_nonblock, "snd_pcm_nonblock");
        find(alsa.poll_descriptors_count, "snd_pcm_poll_descriptors_count");
        find(alsa.poll_descriptors, "snd_pcm_poll_descriptors");
        find(alsa.poll_descriptors_revents, "snd_pcm_poll_descriptors_revents");
        find(alsa.hw_params_malloc, "snd_pcm_hw_params_malloc");
        find(alsa.hw_params_free, "snd_pcm_hw_params_free");
        find(alsa.hw_params_any, "snd_pcm_hw_params_any");
        find(alsa.hw_params_set_rate_resample, "snd_pcm_hw_params_set_rate_resample");
        find(alsa.hw_params_set_access, "snd_pcm_hw_params_set_access");
        find(alsa.hw_params_set_format, "snd_pcm_hw_params_set_format");
        find(alsa.hw_params_set_channels, "snd_pcm_hw_params_set_channels");
        find(alsa.hw_params_set_rate_near, "snd_pcm_hw_params_set_rate_near");
        find(alsa.hw_params_set_buffer_size_near, "snd_pcm_hw_params_set_buffer_size_near");
        find(alsa.hw_params_set_period_size_near, "snd_pcm_hw_params_set_period_size_near");
        find(alsa.hw_params, "snd_pcm_hw_params");
        find(alsa.sw_params_malloc, "snd_pcm_sw_params_malloc");
        find(alsa.sw_params_free, "snd_pcm_sw_params_free");
        find(alsa.sw_params_current, "snd_pcm_sw_params_current");
        find(alsa.sw_params_set_avail_min, "snd_pcm_sw_params_set_avail_min");
        find(alsa.sw_params_set_start_threshold, "snd_pcm_sw_params_set_start_threshold");
        find(alsa.sw_params, "snd_pcm_sw_params");
        find(alsa.strerror, "snd_strerror");
        find(alsa.lib_error_set_handler, "snd_lib_error_set_handler");
        return all ? std::string() : std::string("the ALSA library lacks a call it needs");
    }();
    return failure;
}

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// Set up at the first buffer (and again when a buffer's format changes),
// with a device buffer that holds that play buffer, so that the card's
// thread wakes about twice a play buffer. The device is non-blocking:
// the thread sleeps on its descriptors and on a wake-up that a stop sends,
// so a stop is taken up at once. A device that refuses the format is opened
// again through ALSA's plug layer, which converts the format, the channels
// and the rate.
class AlsaOutput : public CardOutput {
public:
    static constexpr unsigned periods = 2;
    // The tail is left to the device's drain once no more than this is left
    // to play: a drain cannot be cut short, and one of a stream that still
    // plays ends with its last sample.
    static constexpr unsigned drain_tail_ms = 40;
    static constexpr unsigned tail_look_ms = 40;

    AlsaOutput(snd_pcm_t* pcm, std::string device) : pcm(pcm), device(std::move(device)) {
        alsa.pcm_nonblock(pcm, 1);
        if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    }
    ~AlsaOutput() override {
        alsa.pcm_close(pcm);
        for (int fd : wake_pipe)
            if (fd >= 0) close(fd);
    }

    uint32_t play(const uint8_t* bytes_in, uint32_t bytes, int buffer_channels, uint32_t buffer_frequency,
                  const std::atomic<bool>& stop) override {
        if (!configured || buffer_channels != channels || buffer_frequency != frequency) {
            if (configured && queued) {  // the last part plays out in its own format
                if (uint32_t fault = finish(stop)) return fault;
                if (stop) return 0;
            }
            channels = buffer_channels;
            frequency = buffer_frequency;
            if (int err = configure(bytes / (2 * uint32_t(channels)))) {
                fprintf(stderr, "\nsonaplay: sound device %s refuses 16-bit %s at %u Hz: %s\n", device.c_str(),
                        channels == 1 ? "mono" : "stereo", unsigned(frequency), alsa.strerror(err));
                return card_fault_output;
            }
        }
        // The whole buffer at once: each write is a wake-up of the sound server's thread.
        uint32_t frames = bytes / (2 * channels);
        samples.resize(size_t(frames) * channels);
        for (size_t i = 0; i < samples.size(); i++) samples[i] = sample_from(bytes_in + 2 * i);
        for (uint32_t written = 0; written < frames && !stop;) {
            snd_pcm_sframes_t n = alsa.pcm_writei(pcm, samples.data() + size_t(written) * channels, frames - written);
            if (n == -EAGAIN) {
                wait_for_room(stop);
                continue;
            }
            if (n == -EPIPE && ran_dry_early()) return failed(int(n));
            if (n < 0) n = alsa.pcm_recover(pcm, int(n), 1);
            if (n < 0) return failed(int(n));
            written += uint32_t(n);
            if (n > 0) {
                queued = true;
                note_queued_sound();
            }
        }
        return 0;
    }

    uint32_t stop(bool drain, const std::atomic<bool>& cut) override {
        if (!queued || broken) return 0;  // a drain of nothing costs some servers a tenth of a second
        uint32_t fault = 0;
        if (drain) fault = finish(cut);
        else alsa.pcm_drop(pcm);
        queued = false;
        alsa.pcm_prepare(pcm);
        return fault;
    }

    void wake() override {
        char byte = 0;
        ssize_t ignored = write(wake_pipe[1], &byte, 1);
        (void)ignored;
    }

private:
    // Sound queued for the device goes on as before; cut short, it ends at once.
    uint32_t finish(const std::atomic<bool>& cut) {
        for (;;) {
            if (cut) {
                alsa.pcm_drop(pcm);
                return 0;
            }
            snd_pcm_sframes_t left = 0;
            int err = alsa.pcm_delay(pcm, &left);
            if (err == -EPIPE && !ran_dry_early()) {  // played out already
                queued = false;
                return 0;
            }
            if (err < 0) return failed(err);
            long left_ms = long(int64_t(left) * 1000 / frequency);
            if (left_ms <= long(drain_tail_ms)) break;
            // Still holding sound well after it should have played: stopped.
            if (std::chrono::steady_clock::now() > dry_at + std::chrono::seconds(1)) return failed(-EIO);
            // In slices, so that a device that stops playing is found out.
            sleep_until_woken(int(std::min(left_ms - long(drain_tail_ms), long(tail_look_ms))));
        }
        alsa.pcm_nonblock(pcm, 0);
        int err = alsa.pcm_drain(pcm);
        alsa.pcm_nonblock(pcm, 1);
        queued = false;
        return err < 0 ? failed(err) : 0;
    }

    // When the sound written so far has played, as far as the device said.
    void note_queued_sound() {
        snd_pcm_sframes_t left = 0;
        if (alsa.pcm_delay(pcm, &left) == 0 && left > 0)
            dry_at = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(left) * 1000000 / frequency);
    }

    // An underrun long before the device could have played what it held: a
    // device that stopped playing (PipeWire's plugin says no more than that
    // when its server has gone), not a decoder that fell behind.
    bool ran_dry_early() const {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(tail_look_ms) < dry_at;
    }

    // Once failed, the device is not asked for anything more.
    uint32_t failed(int err) {
        broken = true;
        fprintf(stderr, "\nsonaplay: sound device %s fails: %s\n", device.c_str(), alsa.strerror(err));
        return card_fault_output;
    }

    // Until the device takes more, a stop's wake-up, or a time well past the
    // device's period (a device that never says it has room is asked again).
    void wait_for_room(const std::atomic<bool>& stop) {
        int count = alsa.poll_descriptors_count(pcm);
        if (count <= 0) {
            sleep_until_woken(int(period_ms));
            return;
        }
        std::vector<pollfd> watched(size_t(count) + 1);
        alsa.poll_descriptors(pcm, watched.data(), unsigned(count));
        watched[size_t(count)] = {wake_pipe[0], POLLIN, 0};
        while (!stop) {
            if (poll(watched.data(), nfds_t(watched.size()), int(4 * period_ms + 1000)) <= 0) return;
            if (watched[size_t(count)].revents) {
                clear_wake_ups();
                return;
            }
            unsigned short events = 0;
            if (alsa.poll_descriptors_revents(pcm, watched.data(), unsigned(count), &events) < 0) return;
            if (events & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) return;
            // Ready descriptors of a device without room would make this loop spin.
            sleep_until_woken(int(std::max(1u, period_ms / 8)));
        }
    }

    void sleep_until_woken(int ms) {
        pollfd watched = {wake_pipe[0], POLLIN, 0};
        if (poll(&watched, 1, ms) > 0) clear_wake_ups();
    }

    void clear_wake_ups() {
        char drained[64];
        while (read(wake_pipe[0], drained, sizeof drained) > 0) {}
    }

    // Format, channels and rate exactly; a device buffer of about the play
    // buffer's frames in two periods (or as many as the device wants), woken
    // each period (the plugins of the sound servers wake their descriptors
    // by the period whatever the wake-up threshold says).
    int set_params(snd_pcm_uframes_t play_frames) {
        snd_pcm_hw_params_t* hw = nullptr;
        if (int err = alsa.hw_params_malloc(&hw)) return err;
        std::unique_ptr<snd_pcm_hw_params_t, decltype(alsa.hw_params_free)> hw_owned(hw, alsa.hw_params_free);
        unsigned rate = frequency;
        snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(play_frames, 2 * periods);
        snd_pcm_uframes_t period = buffer / periods;
        int dir = 0;
        int err = alsa.hw_params_any(pcm, hw);
        if (err >= 0) err = alsa.hw_params_set_rate_resample(pcm, hw, 1);
        if (err >= 0) err = alsa.hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (err >= 0) err = alsa.hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
        if (err >= 0) err = alsa.hw_params_set_channels(pcm, hw, unsigned(channels));
        if (err >= 0) err = alsa.hw_params_set_rate_near(pcm, hw, &rate, nullptr);
        if (err >= 0 && rate != frequency) err = -EINVAL;
        if (err >= 0) err = alsa.hw_params_set_buffer_size_near(pcm, hw, &buffer);
        if (err >= 0) err = alsa.hw_params_set_period_size_near(pcm, hw, &period, &dir);
        if (err >= 0) err = alsa.hw_params(pcm, hw);
        if (err < 0) return err;
        period_ms = unsigned(uint64_t(period) * 1000 / frequency);

        snd_pcm_sw_params_t* sw = nullptr;
        if ((err = alsa.sw_params_malloc(&sw))) return err;
        std::unique_ptr<snd_pcm_sw_params_t, decltype(alsa.sw_params_free)> sw_owned(sw, alsa.sw_params_free);
        err = alsa.sw_params_current(pcm, sw);
        if (err >= 0) err = alsa.sw_params_set_avail_min(pcm, sw, period);
        // Sound starts once the first play buffer is in (or the device is full).
        if (err >= 0) err = alsa.sw_params_set_start_threshold(pcm, sw, std::min(buffer, play_frames));
        if (err >= 0) err = alsa.sw_params(pcm, sw);
        return err;
    }

    // 0, or the device's own reason for refusing when the plug layer cannot help either.
    int configure(snd_pcm_uframes_t play_frames) {
        configured = false;
        int err = set_params(play_frames);
        if (err < 0 && !through_plug) {
            through_plug = true;
            snd_pcm_t* plugged = nullptr;
            if (alsa.pcm_open(&plugged, ("plug:'" + device + "'").c_str(), SND_PCM_STREAM_PLAYBACK,
                              SND_PCM_NONBLOCK) == 0) {
                alsa.pcm_close(pcm);
                pcm = plugged;
                if (set_params(play_frames) == 0) err = 0;
            }
        }
        configured = err == 0;
        return err;
    }

    snd_pcm_t* pcm;
    std::string device;
    int wake_pipe[2] = {-1, -1};
    bool through_plug = false;
    bool configured = false;
    bool queued = false;  // sound written since the device was last drained or dropped
    bool broken = false;
    int channels = 0;
    uint32_t frequency = 0;
    unsigned period_ms = 100;
    std::chrono::steady_clock::time_point dry_at;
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
    int err = alsa.pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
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
