#!/usr/bin/env bash
# Regenerates the committed test streams in tests/data/ from synthesized,
# music-like signals with Debian's twolame, lame, shineenc and ffmpeg. Run by
# hand; the streams are committed. "--signal RATE CHANNELS SECONDS OUT.wav"
# only writes a signal (the benchmark makes its long streams from the same
# signal).
set -euo pipefail

# sox with its default random numbers (-R: the same noise on every run) and
# no dither, so the signals, and with them the streams, are reproducible.
sx() { sox -R -D "$@"; }
sox_gen() { sx -n -r "$1" -c 1 -e floating-point -b 32 "${@:2}"; }

# A 4-second bar at 120 beats a minute: a plucked melody in eighth notes, a
# slowly swelling chord, noise hats on the off-beats, a kick on each beat and
# a soft sweep across the band, repeated to SECONDS. KIND: mono; stereo (the
# channels differ: echoed melody, other voicing); narrow (stereo with much in
# common, which an encoder codes as mid/side); attacks (stereo clicks over a
# sparse melody: onsets that make an encoder switch to short blocks).
synth_signal() {
    local rate=$1 kind=$2 seconds=$3 out=$4 t i n
    t=$(mktemp -d)
    i=0
    for n in C4 E4 G4 B4 C5 G4 E4 D4 A3 C4 E4 G4 A4 E4 C4 B3; do
        sox_gen "$rate" "$t/m$(printf %02d $i).wav" synth 0.25 pluck "$n"
        i=$((i + 1))
    done
    sx "$t"/m??.wav "$t/melody.wav"
    sx "$t/melody.wav" "$t/echo.wav" pad 0.125 trim 0 4
    sox_gen "$rate" "$t/c1.wav" synth 4 sine C3 sine E3 tremolo 3.1 40 fade t 1.2 4 1.5
    sox_gen "$rate" "$t/c2.wav" synth 4 sine G3 sine B3 tremolo 2.3 30 fade t 0.4 4 2.5
    sox_gen "$rate" "$t/c3.wav" synth 4 sine E2 fade t 2 4 2
    sox_gen "$rate" "$t/hat.wav" synth 0.05 whitenoise vol 0.4 fade q 0.001 0.05 0.045 highpass 6000 pad 0.25 0.2
    sx "$t/hat.wav" "$t/hats.wav" repeat 7
    sox_gen "$rate" "$t/kick.wav" synth 0.18 sine 150-45 fade q 0.002 0.18 0.17 pad 0 0.32
    sx "$t/kick.wav" "$t/kicks.wav" repeat 7
    sox_gen "$rate" "$t/sweep.wav" synth 4 sine 300-"$((rate * 9 / 20))"
    if [ "$kind" = attacks ]; then
        sox_gen "$rate" "$t/click.wav" synth 0.012 whitenoise vol 0.6 fade q 0.0003 0.012 0.011 pad 0.1 0.0505
        sx "$t/click.wav" "$t/clicks.wav" repeat 24
        sx "$t/clicks.wav" "$t/clicks2.wav" pad 0.0625 trim 0 4
        sx -m -v 0.2 "$t/melody.wav" -v 0.8 "$t/clicks.wav" -v 0.3 "$t/kicks.wav" "$t/left.wav"
        sx -m -v 0.2 "$t/echo.wav" -v 0.6 "$t/clicks2.wav" -v 0.3 "$t/kicks.wav" "$t/right.wav"
    else
        sx -m -v 0.35 "$t/melody.wav" -v 0.15 "$t/c1.wav" -v 0.12 "$t/c3.wav" -v 0.2 "$t/hats.wav" \
            -v 0.4 "$t/kicks.wav" -v 0.02 "$t/sweep.wav" "$t/left.wav"
        sx -m -v 0.25 "$t/echo.wav" -v 0.15 "$t/c2.wav" -v 0.12 "$t/c3.wav" -v 0.25 "$t/hats.wav" \
            -v 0.4 "$t/kicks.wav" -v 0.03 "$t/sweep.wav" "$t/right.wav"
    fi
    case $kind in
    mono) sx -m "$t/left.wav" "$t/right.wav" "$t/bar.wav" ;;
    narrow) sx -M "$t/left.wav" "$t/right.wav" "$t/bar.wav" remix 1v0.7,2v0.3 1v0.3,2v0.7 ;;
    *) sx -M "$t/left.wav" "$t/right.wav" "$t/bar.wav" ;;
    esac
    local repeats=$(((${seconds%.*} + 3) / 4))
    sx "$t/bar.wav" -b 16 -e signed-integer "$out" repeat "$repeats" trim 0 "$seconds"
    rm -rf "$t"
}

if [ "${1:-}" = --signal ]; then
    synth_signal "$2" "$3" "$4" "$5"
    exit 0
fi

cd "$(dirname "$0")/.."
command -v twolame >/dev/null && command -v lame >/dev/null && command -v shineenc >/dev/null &&
    command -v ffmpeg >/dev/null || { echo "needs sox, twolame, lame, shineenc and ffmpeg" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f tests/data/*.mp2 tests/data/*.mp3
mkdir -p tests/data demo

signal() {  # RATE KIND SECONDS: prints the path of a cached signal
    local wav="$work/sig_$1_$2_$3.wav"
    [ -f "$wav" ] || synth_signal "$1" "$2" "$3" "$wav"
    echo "$wav"
}

# RATE SECONDS: prints the path of a cached impulse train, one sample of a quarter
# of full scale every 0.1 s in silence (an encoder codes its granules with a small
# global_gain and large values).
impulses() {
    local wav="$work/impulses_$1_$2.wav"
    if [ ! -f "$wav" ]; then
        sx -r "$1" -c 1 -n -b 16 -e signed-integer "$work/impulse.wav" synth 1s square 1000 vol 0.25 \
            pad 0 "$(($1 / 10 - 1))s"
        sx "$work/impulse.wav" "$wav" repeat "$(($2 * 10 - 1))"
    fi
    echo "$wav"
}

# FILE: sets the mode-extension bits of every Layer III header to 1 and 3 in turn
# (without CRC words the frames stay valid), as some encoders leave them outside joint stereo.
set_mode_extension() {
    python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
b = bytearray(open(path, 'rb').read())
kbits = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
         0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
hz = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}
p = n = 0
while p + 4 <= len(b) and b[p] == 0xFF:
    mpeg1 = (b[p + 1] >> 3) & 1
    b[p + 3] = (b[p + 3] & 0xCF) | ((3 if n % 2 == 0 else 1) << 4)
    p += (144000 if mpeg1 else 72000) * kbits[mpeg1][b[p + 2] >> 4] // hz[mpeg1][(b[p + 2] >> 2) & 3] + ((b[p + 2] >> 1) & 1)
    n += 1
open(path, 'wb').write(b)
PY
}

# NAME RATE KIND SECONDS twolame-options...
layer2() {
    twolame --quiet "${@:5}" "$(signal "$2" "$3" "$4")" "tests/data/$1"
}
# NAME RATE KIND SECONDS ffmpeg-options... (ffmpeg's own mp2 encoder)
ffmpeg_mp2() {
    ffmpeg -hide_banner -loglevel error -i "$(signal "$2" "$3" "$4")" -c:a mp2 -bitexact "${@:5}" -y "tests/data/$1"
}
# NAME RATE KIND SECONDS lame-options... (-t: no Info/Xing frame unless asked)
layer3() {
    local input
    if [ "$3" = impulses ]; then input=$(impulses "$2" "$4"); else input=$(signal "$2" "$3" "$4"); fi
    lame --quiet --resample "$(awk "BEGIN { print $2 / 1000 }")" "${@:5}" "$input" "tests/data/$1"
}
# NAME RATE KIND SECONDS shineenc-options...
shine() {
    shineenc -q "${@:5}" "$(signal "$2" "$3" "$4")" "tests/data/$1" >/dev/null
}

# Layer II: the allocation tables (D at 32 kHz and C at 48 kHz for low rates
# per channel, A and B above), joint stereo bounds, dual channel, padding, CRC,
# and the lower sampling frequencies.
layer2 l2_mono_32k_48.mp2           32000 mono    2   -m m -b 48
layer2 l2_stereo_48k_64.mp2         48000 stereo  2   -m s -b 64
layer2 l2_joint_48k_128_crc.mp2     48000 narrow  2   -m j -b 128 -p
layer2 l2_stereo_44k_192_pad.mp2    44100 stereo  2   -m s -b 192 -d
layer2 l2_dual_32k_224.mp2          32000 stereo  1.5 -m d -b 224
layer2 l2_lsf_24k_joint_96_crc.mp2  24000 narrow  2   -m j -b 96 -p
layer2 l2_lsf_22k_stereo_64_pad.mp2 22050 attacks 2   -m s -b 64 -d
layer2 l2_lsf_16k_mono_32.mp2       16000 mono    2   -m m -b 32
# Rates Layer II does not allow for the mode, which ffmpeg writes when asked:
# 28 and 16 kbit/s per channel of two channels, 384 of one.
ffmpeg_mp2 l2_ffmpeg_48k_56.mp2        48000 stereo  2   -b:a 56k
ffmpeg_mp2 l2_ffmpeg_32k_32.mp2        32000 stereo  2   -b:a 32k
ffmpeg_mp2 l2_ffmpeg_44k_384_mono.mp2  44100 mono    1   -b:a 384k

# Layer III: CBR joint and plain stereo, VBR, mono, dual channel, forced short
# blocks (onsets), CRC words, the lower sampling frequencies; one stream keeps
# lame's Info frame and one carries ID3v2 and ID3v1 tags.
layer3 l3_joint_44k_128.mp3          44100 narrow  2   -t -m j -b 128
layer3 l3_stereo_44k_320.mp3         44100 stereo  1.5 -t -m s -b 320
layer3 l3_vbr_44k_v2.mp3             44100 stereo  2   -t -V 2
layer3 l3_dual_44k_192.mp3           44100 stereo  1.5 -t -m d -b 192
layer3 l3_mono_48k_96.mp3            48000 mono    2   -t -m m -b 96
layer3 l3_attacks_32k_56_mono.mp3    32000 attacks 2   -t -m m -b 56
layer3 l3_attacks_48k_160_crc.mp3    48000 attacks 1.5 -t -m j -b 160 -p
layer3 l3_lsf_16k_mono_32.mp3        16000 mono    2   -t -m m -b 32
layer3 l3_lsf_22k_joint_64.mp3       22050 narrow  2   -t -m j -b 64
layer3 l3_lsf_24k_stereo_80_crc.mp3  24000 stereo  2   -t -m s -b 80 -p
layer3 l3_lsf_24k_attacks_64.mp3     24000 attacks 2   -t -m j -b 64
layer3 l3_info_tag_44k_128.mp3       44100 narrow  2   -m j -b 128
layer3 l3_id3v2_44k_128.mp3          44100 narrow  2   -t -m j -b 128 --add-id3v2 \
    --tt "Test signal" --ta "Sonaplay" --tl "Test streams" --ty 2024

# Encoder corners: lame's Info frame in streams with CRC words (its tag where the
# main data would begin without the CRC word), impulses in quiet granules (gains
# below 2^-32), and shine's last count1 quadruples that run past part2_3_length.
layer3 l3_info_tag_crc_44k_128.mp3   44100 narrow  1   -m j -b 128 -p
layer3 l3_lsf_info_tag_crc_22k_64.mp3 22050 mono   1   -m m -b 64 -p
layer3 l3_lsf_16k_impulses_128.mp3   16000 impulses 2  -t -m m -b 128
shine  l3_shine_48k_32.mp3           48000 stereo  1.5 -b 32
shine  l3_shine_32k_64_mono.mp3      32000 mono    2   -m -b 64
# Mode-extension bits in a dual-channel stream select no intensity scale factors.
layer3 l3_lsf_dual_22k_64_modext.mp3 22050 stereo  1.5 -t -m d -b 64
set_mode_extension tests/data/l3_lsf_dual_22k_64_modext.mp3

# The demo: plucked arpeggios over a soft pad, C - Am - F - G, with some reverb.
demo_signal() {
    local t=$work/demo chord n i=0
    mkdir -p "$t"
    for chord in "C3 E3 G3 C4 E4 G4 E4 C4" "A2 E3 A3 C4 E4 A4 E4 C4" \
                 "F2 C3 F3 A3 C4 F4 C4 A3" "G2 D3 G3 B3 D4 G4 D4 B3"; do
        for n in $chord; do
            sox_gen 44100 "$t/a$(printf %02d $i).wav" synth 0.25 pluck "$n"
            i=$((i + 1))
        done
    done
    sx "$t"/a??.wav "$t/arp.wav"
    i=0
    for chord in "C3 E3 G3" "A2 C3 E3" "F2 A2 C3" "G2 B2 D3"; do
        set -- $chord
        sox_gen 44100 "$t/p$i.wav" synth 2 sine "$1" sine "$2" sine "$3" tremolo 4 15 fade t 0.3 2 0.5
        i=$((i + 1))
    done
    sx "$t"/p?.wav "$t/pad.wav"
    sx -m -v 0.5 "$t/arp.wav" -v 0.25 "$t/pad.wav" "$t/mono.wav"
    sx "$t/mono.wav" -c 2 "$t/wide.wav" reverb 40 50 80 remix 1 2 fade t 0 8 1.5
    sx "$t/wide.wav" -b 16 -e signed-integer "$t/demo.wav" gain -n -3
}
demo_signal
lame --quiet -m j -b 128 "$work/demo/demo.wav" demo/demo.mp3

ls -l tests/data/*.mp? demo/demo.mp3
du -ch tests/data/*.mp? | tail -1
