// The frame loop of one stream and its console reporting.
#include <cstdio>
#include <cstring>

#include "layer2/layer2.h"
#include "layer3/layer3.h"
#include "output/output.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

// How the stream's last header read ended (hdr_ok until one failed).
int stream_end = hdr_ok;

// Whether the time display is seen: written to the null device, its writes
// would be a few percent of a fast decode for nothing.
bool time_shown = true;

bool break_pending() { return (Signals | SetSignal(0, 0)) & SIGBREAKF_CTRL_C; }

}  // namespace

int play(const char* name) {
    if (strcmp(name, "-") == 0) {
        in_file = stdin;
    } else {
        in_file = open_input(name);
        if (!in_file) {
            fprintf(stderr, "Could not open file: %s: %s\n", name, io_error_reason());
            return play_input_failed;
        }
    }
    if (card_writes_input(in_file)) {
        fclose(in_file);
        in_file = nullptr;
        return play_output_refused;
    }
    stream_end = hdr_ok;
    time_shown = !writes_are_discarded(stderr);
    int result = decodeMPEG();
    // A stream that ended without a break is played to its last sample. A
    // break that came while the input was awaited is still pending.
    bool broken = break_pending();
    if (!broken) flush_output();
    fclose(in_file);
    in_file = nullptr;
    fprintf(stderr, "\n");
    // Whatever a break cut short ends as the user asked.
    if (broken) return play_ended;
    return result != 0 || stream_end == hdr_read_error ? play_input_failed : play_ended;
}

void initialise_globals() {
    reset_bitstream();
    reset_layer3();
    reset_synthesis_input();
}

static int decode_frame(const FrameHeader& header) {
    return header.layer == 1 ? layer3_frame(header) : layer2_frame(header);
}

static uint32_t frame_play_mode(const FrameHeader& header) { return header.mode == 3 ? play_mode_mono : play_mode_stereo; }
static uint32_t frame_frequency(const FrameHeader& header) {
    return uint32_t(t_sampling_frequency[header.ID][header.sampling_frequency]);
}

// Play time counts in ticks of 1/14112000 s, the least common multiple of the
// sampling periods: every frame lasts a whole number of ticks, at any frequency.
constexpr int64_t ticks_per_second = 14112000;

static int64_t frame_ticks(const FrameHeader& header) {
    int64_t frame_samples = (header.layer == 1 && header.ID == 0) ? 576 : 1152;
    return frame_samples * (ticks_per_second / frame_frequency(header));
}

int decodeMPEG() {
    FrameHeader header;
    initialise_globals();
    skip_id3v2_tag();

    int status = gethdr(header);
    if (status != hdr_ok) {
        stream_end = status;
        report_header_error(status);
        if (status == hdr_end_of_stream && !break_pending()) fprintf(stderr, "no mpeg audio frames found.\n");
        return -1;
    }
    if (header.protection_bit == 0) getcrc();
    show_header(header);
    int32_t shown_layer = header.layer;
    set_play_format(frame_play_mode(header), frame_frequency(header));
    if (decode_frame(header) != 0) {
        fprintf(stderr, " error. blip.\n");
        return -1;
    }

    snd_eof = 0;
    int32_t frame_count = 0;
    int64_t play_ticks = 0;
    while (snd_eof == 0) {
        status = gethdr(header);
        if (status != hdr_ok) {
            stream_end = status;
            report_header_error(status);
            snd_eof = 1;
            break;
        }
        if (header.protection_bit == 0) getcrc();
        // A part in another format plays in its own, and a part of another
        // layer is decoded by its own: the console says so.
        bool new_format = set_play_format(frame_play_mode(header), frame_frequency(header));
        if (new_format || header.layer != shown_layer) {
            show_header(header);
            shown_layer = header.layer;
        }
        statusDisplay(frame_count, play_ticks);
        if (decode_frame(header) != 0) {
            fprintf(stderr, " error. blip.\n");
            return -1;
        }
        frame_count++;
        play_ticks += frame_ticks(header);
    }
    return 0;
}

void report_header_error(int status) {
    switch (status) {
        case hdr_read_error:
            fprintf(stderr, "error reading mpeg bitstream: %s. exiting.\n", io_error_reason());
            break;
        case hdr_mpeg25:
            fprintf(stderr, "this is a file in MPEG 2.5 format, which is not defined\n");
            fprintf(stderr, "by ISO/MPEG. It is \"a special Fraunhofer format\".\n");
            fprintf(stderr, "oru does not support this format. sorry.\n");
            break;
        case hdr_layer1:
            fprintf(stderr, "ISO/MPEG layer 1 is not supported by oru (yet).\n");
            break;
        case hdr_free_format:
            fprintf(stderr, "free format bitstreams are not supported. sorry.\n");
            break;
        default:
            break;
    }
}

void show_header(const FrameHeader& header) {
    printf("\nProperties:    %s %dHz\nCoding Method: MPEG%1d.0 layer%1d\nBitrate:       %dkbit/s\n",
           header.mode == 3 ? "mono" : "stereo",
           t_sampling_frequency[header.ID][header.sampling_frequency],
           header.ID == 1 ? 1 : 2, 4 - header.layer,
           t_bitrate[header.ID][3 - header.layer][header.bitrate_index]);
    fflush(stdout);  // a program reading the output sees it while the stream plays
}

void statusDisplay(int32_t frame_count, int64_t play_ticks) {
    if (frame_count % 10 == 0 && time_shown) {
        int32_t seconds = int32_t(play_ticks / ticks_per_second);
        // One write for the return and the time: the error stream is unbuffered.
        fprintf(stderr, "\rTime [%d:%02d]", seconds / 60, seconds % 60);
        fflush(stderr);
    }
}
