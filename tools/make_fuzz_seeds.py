#!/usr/bin/env python3
"""Writes the fuzzer's seeds into a folder: the start of every committed test
stream, and hand-made streams of the kinds those lack (tags of every kind,
Xing and VBRI frames, format and layer changes, the refused kinds, and a
Layer II frame of all ones whose codes run past the end of the main-data
ring). Each seed fits in the fuzzer's longest input.

    python3 tools/make_fuzz_seeds.py OUT_DIR [EXTRA_STREAM_DIR ...]

Extra folders (such as conformance streams) add the start of each stream in
them; tools/fuzz.sh keeps only what adds coverage.
"""
import pathlib
import struct
import sys

MAX_LEN = 8192
ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"

# kbit/s by [MPEG-1?][layer 1..3][index] and Hz by [version bits][index],
# as ISO/IEC 11172-3 and 13818-3 give them.
BITRATES = {
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (False, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
FREQUENCIES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def header(version=3, layer=3, crc=False, bitrate=9, frequency=0, padding=0, mode=0, extension=0):
    """Four header bytes; version 3 is MPEG-1, 2 MPEG-2, 0 MPEG 2.5."""
    b1 = 0xE0 | version << 3 | (4 - layer) << 1 | (0 if crc else 1)
    b2 = bitrate << 4 | frequency << 2 | padding << 1
    b3 = mode << 6 | extension << 4 | 0x04  # original
    return bytes([0xFF, b1, b2, b3])


def frame_length(h):
    """Bytes of the frame that header h starts, or 0 for none or free format."""
    if len(h) < 4 or h[0] != 0xFF or h[1] & 0xE0 != 0xE0:
        return 0
    version, layer = h[1] >> 3 & 3, 4 - (h[1] >> 1 & 3)
    index, fi, padding = h[2] >> 4, h[2] >> 2 & 3, h[2] >> 1 & 1
    if version == 1 or layer == 4 or index in (0, 15) or fi == 3:
        return 0
    kbits = BITRATES[(version == 3, layer)][index] * 1000
    hz = FREQUENCIES[version][fi]
    if layer == 1:
        return (12 * kbits // hz + padding) * 4
    slots = 72 if layer == 3 and version != 3 else 144
    return slots * kbits // hz + padding


def frames(stream, count=None, skip=0):
    """The first count whole frames of stream (after an ID3v2 tag), skip first."""
    pos = 0
    if stream[:3] == b"ID3":
        pos = 10 + syncsafe_value(stream[6:10])
    out = []
    while pos + 4 <= len(stream) and (count is None or len(out) < count + skip):
        n = frame_length(stream[pos:pos + 4])
        if n == 0 or pos + n > len(stream):
            break
        out.append(stream[pos:pos + n])
        pos += n
    return out[skip:]


def syncsafe_value(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def syncsafe(n):
    return bytes([n >> 21 & 0x7F, n >> 14 & 0x7F, n >> 7 & 0x7F, n & 0x7F])


def id3v2(body=b"TIT2\x00\x00\x00\x05\x00\x00\x03hum", footer=False):
    """An ID3v2.4 tag (v2.4 allows the footer "3DI")."""
    flags = 0x10 if footer else 0
    tag = b"ID3\x04\x00" + bytes([flags]) + syncsafe(len(body)) + body
    if footer:
        tag += b"3DI\x04\x00" + bytes([flags]) + syncsafe(len(body))
    return tag


def id3v1():
    return b"TAG" + b"title".ljust(30, b"\0") + b"artist".ljust(30, b"\0") + b"album".ljust(30, b"\0") \
        + b"2026" + b"comment".ljust(28, b"\0") + b"\0\x01\x0c"


def ape(with_header=True):
    """An APEv2 tag: header (flag bit 29) when asked, one item, footer."""
    item = struct.pack("<II", 5, 0) + b"Title\0" + b"hello"
    size = len(item) + 32
    flags = 0x80000000  # a header is present
    header_flags = flags | 0x20000000 if with_header else 0
    header = b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, header_flags) + bytes(8)
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags if with_header else 0) + bytes(8)
    return (header if with_header else b"") + item + footer


def stream(name):
    return (DATA / name).read_bytes()


def fit(frame_list, room):
    """As many of the frames as fit in room bytes."""
    out = b""
    for f in frame_list:
        if len(out) + len(f) > room:
            break
        out += f
    return out


def information_frame(template, tag, at):
    """A frame of template's header and size with zero side information and tag at byte at."""
    h = template[:4]
    f = bytearray(len(template))
    f[:4] = h
    f[at:at + 4] = tag
    f[at + 8:at + 12] = struct.pack(">I", 100)  # frame count
    return bytes(f)


def filled_frame(h, fill=0):
    """A frame of header h whose other bytes are all fill."""
    return h + bytes([fill]) * (frame_length(h) - 4)


def free_format(count=4, distance=417):
    """Free-format Layer III frames (bit-rate index 0) at a constant distance."""
    h = header(bitrate=0)
    return b"".join(h + bytes(distance - 4) for _ in range(count))


def hand_made():
    joint = stream("l3_joint_44k_128.mp3")
    l2 = stream("l2_stereo_44k_192_pad.mp2")
    lsf_mono = stream("l3_lsf_16k_mono_32.mp3")
    info = stream("l3_info_tag_44k_128.mp3")
    lsf_info = stream("l3_lsf_info_tag_crc_22k_64.mp3")
    some = fit(frames(joint), 2500)
    seeds = {
        "id3v2": id3v2() + some,
        "id3v2-footer": id3v2(footer=True) + some,
        "id3v2-twice": id3v2() + id3v2(footer=True) + some,
        "id3v2-too-long": id3v2()[:6] + syncsafe(1 << 20) + some,
        "id3v1": some + id3v1(),
        "ape-header-footer-id3v1": some + ape() + id3v1(),
        "ape-footer": some + ape(with_header=False),
        "ape-between-frames": fit(frames(joint), 1200) + ape() + fit(frames(joint, skip=3), 1500),
        "tags-only": id3v2() + ape() + id3v1(),
        "xing": information_frame(frames(info, 1)[0], b"Xing", 36) + fit(frames(info, skip=1), 3000),
        "vbri-lsf": information_frame(frames(lsf_info, 1)[0], b"VBRI", 36) + fit(frames(lsf_info, skip=1), 3000),
        # Another channel count and frequency, and another layer in the same format.
        "change-format": fit(frames(lsf_mono), 900) + fit(frames(joint), 3000),
        "change-layer": fit(frames(l2), 1800) + fit(frames(joint), 2000),
        "change-version-layer2": fit(frames(stream("l2_lsf_16k_mono_32.mp2")), 900)
        + fit(frames(stream("l2_stereo_48k_64.mp2")), 2500),
        "layer1": filled_frame(header(layer=1, crc=True, bitrate=4)) * 6,
        "mpeg25": filled_frame(header(version=0, bitrate=4)) * 6,
        "free-format": free_format(),
        # Mono, joint and dual channel as the only mode changes of one Layer II stream.
        "layer2-modes": b"".join(filled_frame(header(layer=2, bitrate=10, mode=m, extension=3), 0x55)
                                 for m in (0, 1, 2, 3)),
    }
    # One 44.1 kHz 384 kbit/s Layer II frame of all ones: the largest
    # allocations in every subband, so its codes run past the ring's end.
    seeds["layer2-all-ones-384"] = filled_frame(header(layer=2, bitrate=14), 0xFF)
    return seeds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for folder in [DATA] + [pathlib.Path(p) for p in sys.argv[2:]]:
        for path in sorted(folder.iterdir()):
            if path.suffix in (".mp2", ".mp3", ".bit"):
                (out / f"seed-{path.name}").write_bytes(path.read_bytes()[:MAX_LEN])
    for name, data in hand_made().items():
        assert len(data) <= MAX_LEN, name
        (out / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
