#include "player/player.h"

int sonaplay_main(int, char**) { return 0; }  // placeholder
