// marimbo.library: the library base with its control record, and the card
// that plays queued play buffers on its own thread (or at once, for outputs
// that finish a buffer when given it) and signals the task registered in the
// record each time it has finished one; and the PowerUP call gate that reaches
// its vectors.
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t marimbo_version = 2;

const char* reason_of(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}

struct QueuedBuffer {
    const uint8_t* pcm;
    uint32_t bytes;
    int channels;
    uint32_t frequency;
};

class Card {
public:
    explicit Card(std::unique_ptr<CardOutput> chosen) : output(std::move(chosen)) {
        uint32_t* words = record.data();
        memcpy(base.data() + marimbo_record_offset, &words, sizeof words);
    }

    ~Card() {
        stop(true);
        if (!player.joinable()) return;
        {
            std::lock_guard guard(lock);
            quit = true;
        }
        work.notify_all();
        player.join();
    }

    void* library_base() { return base.data(); }

    // An output that plays on its own gets its thread here, so that a thread
    // that cannot start is reported as a card that cannot be opened. False
    // after saying why on stderr.
    bool start() {
        if (output->finishes_at_once()) return true;
        try {
            player = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            fprintf(stderr, "sonaplay: cannot start the card's thread: %s\n", strerror(e.code().value()));
            return false;
        }
        return true;
    }

    const CardOutput& card_output() const { return *output; }

    void play_buffer(const uint8_t* pcm, uint32_t bytes, uint32_t mode, uint32_t frequency) {
        std::lock_guard guard(lock);
        if (shut) return;
        if (!pcm) bytes = 0;
        bytes = std::min(bytes, vec_bytes_from(pcm));  // never past the end of a block we handed out
        output->take(pcm, bytes, mode, frequency);
        QueuedBuffer buffer = {pcm, bytes, mode == play_mode_mono ? 1 : 2, frequency};
        set_busy(busy + 1);
        if (output->finishes_at_once()) {
            play_unless_faulted(buffer);
            finished_one();
            return;
        }
        queue.push_back(buffer);
        work.notify_all();
    }

    // Drops what is queued (or lets the device play out its tail when the card
    // is idle) and returns once the card holds no buffer. shut_after: for good.
    void stop(bool shut_after) {
        std::unique_lock guard(lock);
        if (player.joinable()) {
            stop_requested = true;
            stop_now = true;
            work.notify_all();
            stopped.wait(guard, [&] { return !stop_requested; });
        } else {
            output->stop(true);  // nothing is queued without a thread
        }
        if (shut_after) shut = true;
    }

private:
    void run() {
        block_break_in_this_thread();
        bool interrupted = false;
        std::unique_lock guard(lock);
        for (;;) {
            work.wait(guard, [&] { return quit || stop_requested || !queue.empty(); });
            if (stop_requested) {
                bool drain = queue.empty() && !interrupted;
                interrupted = false;
                queue.clear();
                set_busy(0);
                guard.unlock();
                output->stop(drain);
                guard.lock();
                stop_requested = false;
                stop_now = false;
                stopped.notify_all();
                continue;
            }
            if (quit) return;
            QueuedBuffer buffer = queue.front();
            queue.pop_front();
            guard.unlock();
            play_unless_faulted(buffer);
            guard.lock();
            if (stop_requested) {
                interrupted = true;
                continue;
            }
            finished_one();
        }
    }

    // After a fault the card takes no more sound; only the card's own thread
    // (or the caller, for outputs that finish at once) writes the fault.
    void play_unless_faulted(const QueuedBuffer& buffer) {
        std::atomic_ref<uint32_t> fault(record[marimbo_fault_offset / 4]);
        if (fault.load(std::memory_order_relaxed) != 0) return;
        uint32_t why;
        try {
            why = output->play(buffer.pcm, buffer.bytes, buffer.channels, buffer.frequency, stop_now);
        } catch (const std::exception& e) {  // such as memory for a conversion
            fprintf(stderr, "\nsonaplay: the sound output fails: %s\n", reason_of(e));
            why = card_fault_output;
        }
        fault.store(why, std::memory_order_release);
    }

    // Under the lock, so that no signal follows a stop that has returned. The
    // count drops before the signal, so a task that reads it and then waits
    // cannot miss the last signal.
    void finished_one() {
        set_busy(busy - 1);
        if (shut) return;
        uint32_t mask = record[marimbo_mask_offset / 4];
        if (mask) Signal(task_from_word(record[marimbo_task_offset / 4]), mask);
    }

    void set_busy(uint32_t count) {
        busy = count;
        std::atomic_ref<uint32_t>(record[marimbo_busy_offset / 4]).store(count);
    }

    alignas(8) std::array<uint8_t, 0x40> base = {};
    alignas(8) std::array<uint32_t, 0x20> record = {};
    std::unique_ptr<CardOutput> output;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable stopped;
    std::deque<QueuedBuffer> queue;
    uint32_t busy = 0;
    bool stop_requested = false;
    bool quit = false;
    bool shut = false;
    std::atomic<bool> stop_now = false;
    std::thread player;
};

struct Cards {
    std::mutex lock;
    std::map<void*, std::unique_ptr<Card>> open;
};

// Never destroyed: the process may exit with a card still open.
Cards& cards() {
    static Cards* c = new Cards;
    return *c;
}

Card* find_card(void* base) {
    std::lock_guard guard(cards().lock);
    auto found = cards().open.find(base);
    return found == cards().open.end() ? nullptr : found->second.get();
}

}  // namespace

void* OpenLibrary(const char* name, uint32_t version) {
    log_call("OpenLibrary");
    void* base = nullptr;
    try {
        std::unique_ptr<CardOutput> output;
        if (name && strcmp(name, "marimbo.library") == 0 && version <= marimbo_version) output = open_card_output();
        auto card = output ? std::make_unique<Card>(std::move(output)) : nullptr;
        if (card && card->start()) {
            base = card->library_base();
            std::lock_guard guard(cards().lock);
            cards().open[base] = std::move(card);
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "sonaplay: cannot set up the card: %s\n", reason_of(e));
        base = nullptr;
    }
    if (!base) {
        write_log_file();
        return nullptr;
    }
    resource_taken();
    return base;
}

// Stops and joins the card's thread before the base goes away.
void CloseLibrary(void* base) {
    log_call("CloseLibrary");
    std::unique_ptr<Card> card;
    {
        std::lock_guard guard(cards().lock);
        auto found = cards().open.find(base);
        if (found != cards().open.end()) {
            card = std::move(found->second);
            cards().open.erase(found);
        }
    }
    if (card) {
        card.reset();
        resource_released();
    }
    write_log_file();
}

bool card_writes_input(FILE* input) {
    struct stat file;
    if (!input || fstat(fileno(input), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    std::lock_guard guard(cards().lock);
    for (const auto& [base, card] : cards().open)
        if (card->card_output().writes_into(uint64_t(file.st_dev), uint64_t(file.st_ino))) return true;
    return false;
}

// The card's vectors.
static uint32_t card_call(void* base, int32_t vector_offset, const CallRegs& regs) {
    Card* card = find_card(base);
    switch (vector_offset) {
    case card_play_buffer:
        log_call("card -60 %u 0x%X %u", unsigned(regs.d[0]), unsigned(regs.d[1]), unsigned(regs.d[2]));
        if (card) card->play_buffer(static_cast<const uint8_t*>(regs.a[0]), regs.d[0], regs.d[1] & 0xFFFF, regs.d[2] & 0xFFFF);
        break;
    case card_vector_84:
        log_call("card -84 %u", unsigned(regs.d[0]));
        if (card && (regs.d[0] & 0xFFFF) == 0) card->stop(false);
        break;
    case card_vector_36:
        log_call("card -36");
        if (card) card->stop(true);
        break;
    default:
        log_call("card %d", int(vector_offset));
        break;
    }
    return 0;
}

// The PowerUP call gate: the library base goes in a6, as a library expects it.
uint32_t PPCCallOS(void* base, int32_t vector_offset, const CallRegs& regs) {
    CallRegs call = regs;
    call.a[6] = base;
    return card_call(base, vector_offset, call);
}
