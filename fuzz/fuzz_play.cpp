// libFuzzer target: the whole play path (header walk, both decoders,
// synthesis, play buffers) on arbitrary bytes, into the in-memory card.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "player/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const std::string path = "/tmp/sonaplay-fuzz-" + std::to_string(getpid()) + ".bin";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(bytes, 1, size, file);
    fclose(file);

    setenv("SONAPLAY_CARD", "memory", 1);
    char program[] = "sonaplay";
    std::string argument = path;
    char* argv[] = {program, argument.data(), nullptr};
    int code = sonaplay_main(2, argv);
    if (platform_outstanding() != 0) abort();  // every resource released

    // Every block is 1152 or 2304 bytes and every frame at least 24 bytes long.
    size_t played = 0;
    for (const CardBuffer& b : memory_card_buffers()) played += b.bytes.size();
    if (played > (size / 24 + 1) * 2 * 2304) abort();
    // 1 only for a run that played nothing (frames whose reservoir never
    // filled play nothing too, and end normally).
    if (code != 0 && (code != 1 || played != 0)) abort();
    return 0;
}
