// The choice of Layer III's kernel paths.
#include "layer3/internal.h"
#include "layer3/layer3.h"

void select_layer3_paths(int) {}
