// libFuzzer target: the whole play path (entry and set-up, header walk, both
// decoders, synthesis, play buffers, tear-down) on arbitrary bytes, into the
// in-memory card. The platform serves each input from memory, so an
// execution writes and opens no file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "player/player.h"

namespace {

char program[] = "sonaplay";
char input_name[] = "fuzz-input";

// The most a stream of size bytes can play: every frame is at least 24 bytes
// long and gives at most two blocks of 2304 bytes (576 stereo samples).
size_t most_played(size_t size) { return (size / 24 + 1) * 2 * 2304; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SONAPLAY_CARD", "memory", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    platform_serve_input(input_name, bytes, size);
    char* argv[] = {program, input_name, nullptr};
    int code = sonaplay_main(2, argv);
    if (platform_outstanding() != 0) abort();  // every resource released

    size_t played = 0;
    for (const CardBuffer& b : memory_card_buffers()) played += b.bytes.size();
    // Released here, so that a run frees what it allocates and libFuzzer's
    // leak check runs only where something leaked.
    std::vector<CardBuffer>().swap(memory_card_buffers());
    if (played > most_played(size)) abort();
    // The memory card cannot fail (6, 7) nor fail to open (5): a run ends
    // normally, or with 1 only when it played nothing (frames whose
    // reservoir never filled play nothing too, and end normally).
    if (code != 0 && (code != 1 || played != 0)) abort();
    return 0;
}
