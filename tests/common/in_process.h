// Runs the whole program in this process, its console sent to /dev/null.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "player/player.h"

// Calls the player's entry point with one argument while descriptors 1 and 2 point at /dev/null;
// flushing before each switch keeps earlier buffered text on the console and the program's own
// text off it.
inline int run_quietly(const std::string& path) {
    char program[] = "sonaplay";
    std::string name = path;
    char* argv[] = {program, name.data(), nullptr};
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    int code = sonaplay_main(2, argv);
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return code;
}
