/*
 * Hands the arguments to sonaplay_main, whose result becomes the exit status.
 */
#include "player/player.h"

int main(int argc, char** argv) { return sonaplay_main(argc, argv); }
