// Program entry: acquires every operating-system and card resource, plays the
// one input, and releases everything in reverse order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "layer2/layer2.h"
#include "layer3/layer3.h"
#include "output/output.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

// 1, as mpg123 and ffmpeg end such runs: the input could not be opened or
// read, or held nothing to play.
constexpr int exit_input_failed = 1;
constexpr int exit_setup_error = 5;
constexpr int exit_output_failed = 6;    // a write failed, or the sound device refused the stream
constexpr int exit_output_cut_short = 7;  // the WAV file could hold no more of the stream
constexpr uint32_t play_buffer_attributes = MEMF_PUBLIC | MEMF_CLEAR;  // 0x10001

constexpr int banner_width = 43;

// A banner line centred to the width of the rules.
void print_centred(const char* text) {
    int left = (banner_width - int(strlen(text))) / 2;
    fprintf(stderr, "%*s%-*s\n", left, "", banner_width - left, text);
}

void print_banner() {
    const char* rule = "-------------------------------------------";
    fprintf(stderr, "\n%s\n", rule);
    print_centred("Sonaplay 0.4 by the Sonaplay developers");
    print_centred("decoder based on oru");
    fprintf(stderr, "%s\n", rule);
}

// The sound output cannot be used: the library would not open, or will not
// take this stream.
void report_no_card() { fprintf(stderr, "\nError: Can't open marimbo.library v2\n\n"); }

uint8_t* control_record() {
    uint8_t* record;
    memcpy(&record, static_cast<uint8_t*>(MarimboBase) + marimbo_record_offset, sizeof record);
    return record;
}

void write_record_word(int offset, uint32_t value) { memcpy(control_record() + offset, &value, sizeof value); }

void card_call(int32_t vector, uint32_t d0) {
    CallRegs regs;
    regs.d[0] = d0;
    PPCCallOS(MarimboBase, vector, regs);
}

void free_play_buffers() {
    for (uint8_t*& play_buffer : PlayBuffer) {
        if (play_buffer) PPCFreeVec(play_buffer);
        play_buffer = nullptr;
    }
}

}  // namespace

int initialise_decoder() {
    const int level = choose_simd_level(getenv("SONAPLAY_SIMD"));
    if (level < 0) return -1;
    select_synthesis_path(level);
    select_layer2_paths(level);
    select_layer3_paths(level);
    // Constant whatever the level: built once, however many runs the process holds.
    static bool tables_built = false;
    if (!tables_built) {
        premultiply();
        imdct_init();
        calculate_t43();
        tables_built = true;
    }
    return 0;
}

namespace {

int run(int argc, char** argv) {
    if (initialise_decoder() != 0) return exit_setup_error;
    Task* task = FindTask(nullptr);

    MarimboBase = OpenLibrary("marimbo.library", 2);
    if (!MarimboBase) {
        report_no_card();
        return exit_setup_error;
    }

    PlayBuffer[0] = static_cast<uint8_t*>(PPCAllocVec(play_buffer_bytes, play_buffer_attributes));
    PlayBuffer[1] = static_cast<uint8_t*>(PPCAllocVec(play_buffer_bytes, play_buffer_attributes));
    if (!PlayBuffer[0] || !PlayBuffer[1]) {
        fprintf(stderr, "\nError: Out of memory for playback buffers\n\n");
        free_play_buffers();
        CloseLibrary(MarimboBase);
        MarimboBase = nullptr;
        return exit_setup_error;
    }

    write_record_word(marimbo_task_offset, task_word(task));
    card_signal = int8_t(AllocSignal(-1));
    write_record_word(marimbo_mask_offset, card_signal == -1 ? 0 : 1u << card_signal);

    if (argc != 2) {
        fprintf(stderr, "\nUsage Sonaplay [infilename]\n\n");
        free_play_buffers();
        if (card_signal != -1) FreeSignal(card_signal);
        CloseLibrary(MarimboBase);
        MarimboBase = nullptr;
        return exit_setup_error;
    }

    reset_play_buffers();
    reset_synthesis_ring();

    print_banner();
    int8_t old_priority = int8_t(SetTaskPri(task, 5));
    int outcome = play(argv[1]);
    if (outcome == play_output_refused) report_no_card();
    SetTaskPri(task, old_priority);

    card_call(card_vector_84, 0);
    card_call(card_vector_36, 0);
    // After the stop calls: the tail the card plays out at the first can fail too.
    uint32_t fault = card_fault();
    free_play_buffers();
    if (card_signal != -1) FreeSignal(card_signal);
    CloseLibrary(MarimboBase);
    MarimboBase = nullptr;
    if (outcome == play_output_refused) return exit_setup_error;
    if (fault == card_fault_format) return exit_output_cut_short;
    if (fault != 0) return exit_output_failed;
    return outcome == play_input_failed ? exit_input_failed : 0;
}

}  // namespace

int sonaplay_main(int argc, char** argv) {
    int code;
    try {
        code = run(argc, argv);
    } catch (const std::exception& e) {  // the platform's, such as memory it could not get
        fprintf(stderr, "\nsonaplay: %s\n", dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
        code = exit_setup_error;
    }
    end_by_termination_signal();
    return code;
}
