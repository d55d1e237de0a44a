// Main-data buffer: a 4096-byte ring with guard bytes that mirror its first
// four bytes, so a 4-byte fetch never has to be split at the ring's end.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/input.h"

uint8_t buffer[ring_size + fill_max];
int32_t append;
int32_t data;

void fillbfr(int32_t n) {
    if (n <= 0) return;
    if (n > fill_max) n = fill_max;
    size_t got = read_input(buffer + append, size_t(n));
    (void)got;  // a short read is reported by the next header read
    int32_t start = append;
    int32_t end = append + n;
    if (end < ring_size) {
        append = end;
    } else {
        int32_t rem = end - ring_size;
        memmove(buffer, buffer + ring_size, size_t(rem));
        append = rem;
    }
    if (start < 4 || end >= ring_size) memcpy(buffer + ring_size, buffer, 4);
}
