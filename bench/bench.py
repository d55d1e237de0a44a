#!/usr/bin/env python3
"""Times Sonaplay against mpg123 and ffmpeg on four three-minute streams and a one-frame file.

The streams are made once from synthesized, music-like signals (sox with
tools/make_streams.sh --signal, then twolame or lame) into a cache directory;
the one-frame file is the first frame of the first stream. Each program
decodes each stream RUNS times, the programs alternating in every round. Per
program the script prints the median and the least processor time (user +
system of the child, from its resource usage), the median wall time and the
peak resident memory (from /usr/bin/time); then Sonaplay's processor time
relative to mpg123 (mpg123 -q -w /dev/null) and ffmpeg as the median of the
ratios of the runs of one round, and below the table also as the ratio of the
least times, which other load on the machine disturbs less. Sonaplay runs
twice: with the path chosen for the processor and with SONAPLAY_SIMD=portable
in the environment (the code a processor without a vector path runs). The
start-up case times Sonaplay and mpg123 on the one-frame file (10 * RUNS
rounds) and counts their instructions with perf stat or, where the
processor's counters are out of reach, callgrind. The wake-up case plays the
first 20 seconds of the 128 kbit/s stream through ALSA in real time, on ALSA's
null device and through a headless PulseAudio (tools/sound_servers.py, where
installed), and counts the voluntary context switches of all the player's
threads per second of playback, Sonaplay's and mpg123's.

The kernel table times each kernel alone (bench/kernels.cpp, built beside the
program as bench/sonaplay-kernels) on every level the processor runs, the
Huffman decoder replayed from each Layer III stream's own granules, and prints
the figures beside the limits the kernels cannot pass.

Usage: bench/bench.py [SONAPLAY] [-n RUNS] [--cache DIR] [--startup-only] [--kernels-only] [--kernels PATH]
                      [--wakeups-only]
"""
import argparse
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAKE_STREAMS = os.path.join(ROOT, 'tools', 'make_streams.sh')
SECONDS = 180
PORTABLE = 'portable'

# name, signal (rate, kind), encoder command (input and output appended)
STREAMS = [
    ('Layer III 128 kbit/s joint stereo 44.1 kHz', (44100, 'narrow'),
     ['lame', '--quiet', '-t', '--resample', '44.1', '-m', 'j', '-b', '128']),
    ('Layer III 320 kbit/s stereo 44.1 kHz', (44100, 'stereo'),
     ['lame', '--quiet', '-t', '--resample', '44.1', '-m', 's', '-b', '320']),
    ('Layer II 192 kbit/s stereo 48 kHz', (48000, 'stereo'),
     ['twolame', '--quiet', '-m', 's', '-b', '192']),
    ('MPEG-2 Layer III 64 kbit/s joint stereo 24 kHz', (24000, 'narrow'),
     ['lame', '--quiet', '-t', '--resample', '24', '-m', 'j', '-b', '64']),
]

PROGRAMS = ['sonaplay', 'portable', 'mpg123', 'ffmpeg']
LABELS = {'sonaplay': 'Sonaplay', 'portable': 'Sonaplay portable', 'mpg123': 'mpg123', 'ffmpeg': 'ffmpeg'}


def processor():
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    return '%s (%d logical processors)' % (line.split(':', 1)[1].strip(), os.cpu_count())
    except OSError:
        pass
    return platform.processor() or platform.machine()


def make_stream(cache, name, signal, encoder):
    """Returns the path of the cached stream, making it when missing."""
    with open(MAKE_STREAMS, 'rb') as f:
        key = hashlib.sha256(f.read() + repr((signal, encoder, SECONDS)).encode()).hexdigest()[:12]
    ext = '.mp2' if encoder[0] == 'twolame' else '.mp3'
    path = os.path.join(cache, key + ext)
    if not os.path.exists(path):
        print('making %s ...' % name, file=sys.stderr, flush=True)
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, 'signal.wav')
            subprocess.run(['bash', MAKE_STREAMS, '--signal', str(signal[0]), signal[1], str(SECONDS), wav],
                           check=True, stderr=subprocess.DEVNULL)
            subprocess.run(encoder + [wav, path + '.part'], check=True)
        os.replace(path + '.part', path)
    return path


def first_frame(stream, path):
    """Writes the first frame of an MPEG-1 Layer III stream (no tag in front) to path."""
    with open(stream, 'rb') as f:
        head = f.read(4)
        if head[0] != 0xFF or (head[1] & 0xFE) != 0xFA:
            sys.exit('%s does not start with an MPEG-1 Layer III frame' % stream)
        bitrate = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][head[2] >> 4]
        rate = [44100, 48000, 32000][(head[2] >> 2) & 3]
        length = 144000 * bitrate // rate + ((head[2] >> 1) & 1)
        f.seek(0)
        frame = f.read(length)
    with open(path, 'wb') as f:
        f.write(frame)


def commands(sonaplay, stream):
    return {
        'sonaplay': ([sonaplay, stream], {'SONAPLAY_CARD': 'null'}),
        'portable': ([sonaplay, stream], {'SONAPLAY_CARD': 'null', 'SONAPLAY_SIMD': PORTABLE}),
        'mpg123': (['mpg123', '-q', '-w', '/dev/null', stream], {}),
        'ffmpeg': (['ffmpeg', '-nostdin', '-loglevel', 'error', '-threads', '1', '-i', stream,
                    '-f', 's16le', '-y', '/dev/null'], {}),
    }


def run(command, env):
    """Processor time (user + system) and wall time in seconds of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=dict(os.environ, **env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit('%s failed with exit code %d' % (' '.join(command), child.returncode))
    return usage.ru_utime + usage.ru_stime, elapsed


def peak_memory(command, env, tmp):
    """Peak resident memory in KiB, measured by /usr/bin/time: a child of this script
    would count the script's own memory in, as it is carried over the fork and exec."""
    report = os.path.join(tmp, 'memory')
    run(['/usr/bin/time', '-f', '%M', '-o', report] + command, env)
    with open(report) as f:
        return int(f.read().split()[-1])


def decoded_bytes(command, env):
    return len(subprocess.run(command, env=dict(os.environ, **env), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True).stdout)


def check_sonaplay(sonaplay, name, stream, tmp):
    """Warns when Sonaplay's decoding is not as long as mpg123's."""
    wav = os.path.join(tmp, 'check.wav')
    subprocess.run([sonaplay, stream], env=dict(os.environ, SONAPLAY_CARD='wav:' + wav),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ours = max(0, os.path.getsize(wav) - 44) if os.path.exists(wav) else 0
    theirs = decoded_bytes(['mpg123', '-q', '--no-gapless', '-s', stream], {})
    if ours != theirs:
        print('warning: %s: Sonaplay decoded %d bytes of PCM, mpg123 %d: its figures mean little'
              % (name, ours, theirs), file=sys.stderr)


def measure(cases, programs, rounds, tmp):
    """Runs every program on every case once per round, the order turning from round to round.

    Returns {(case, program): [(processor, wall)]}, one entry per round, and
    {(case, program): peak memory}, from a first run that also warms up the page cache."""
    results = {(c, p): [] for c in cases for p in programs}
    memory = {(c, p): peak_memory(*cases[c][p], tmp) for c in cases for p in programs}
    for r in range(rounds):
        for case in cases:
            turn = r % len(programs)
            for p in programs[turn:] + programs[:turn]:
                results[(case, p)].append(run(*cases[case][p]))
    return results, memory


def least(results, case, program):
    return min(r[0] for r in results[(case, program)])


def paired_ratio(results, case, program, other):
    return statistics.median(a[0] / b[0] for a, b in zip(results[(case, program)], results[(case, other)])
                             if b[0] > 0)


def instructions(command, env, tmp):
    """Instructions the program executes, and the tool that counted them (or None, None)."""
    full_env = dict(os.environ, **env)
    if shutil.which('perf'):
        done = subprocess.run(['perf', 'stat', '-x', ',', '-e', 'instructions:u'] + command, env=full_env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in done.stderr.splitlines():
            fields = line.split(',')
            if len(fields) > 2 and fields[2].startswith('instructions') and fields[0].isdigit():
                return int(fields[0]), 'perf stat -e instructions:u'
    if shutil.which('valgrind'):
        done = subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + os.path.join(tmp, 'cg')]
                              + command, env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = re.search(r'Collected : (\d+)', done.stderr)
        if found:
            return int(found.group(1)), 'valgrind --tool=callgrind'
    return None, None


def print_streams(streams, results, memory, runs):
    print('Each stream lasts %d:%02d; %d rounds, the programs alternating; medians. Processor time is'
          % (SECONDS // 60, SECONDS % 60, runs))
    print('user + system; ratios are medians of the paired runs of each round.')
    print()
    print('%-48s %-18s %8s %8s %8s %9s %10s %10s' % ('stream', 'program', 'cpu s', 'cpu min', 'wall s',
                                                     'peak KiB', 'cpu/mpg123', 'cpu/ffmpeg'))
    for name, _ in streams:
        for i, p in enumerate(PROGRAMS):
            rows = results[(name, p)]
            ratios = ('%10.3f %10.3f' % (paired_ratio(results, name, p, 'mpg123'),
                                         paired_ratio(results, name, p, 'ffmpeg'))
                      if p in ('sonaplay', 'portable') else '')
            print(('%-48s %-18s %8.3f %8.3f %8.3f %9d %s'
                   % (name if i == 0 else '', LABELS[p], statistics.median(r[0] for r in rows),
                      least(results, name, p), statistics.median(r[1] for r in rows), memory[(name, p)],
                      ratios)).rstrip())
    print()
    print('Processor time against mpg123, stream by stream (paired medians; ratio of the least times):')
    for p in ('sonaplay', 'portable'):
        print('  %-18s %s' % (LABELS[p], '   '.join(
            '%.3f (%.3f)' % (paired_ratio(results, name, p, 'mpg123'),
                             least(results, name, p) / least(results, name, 'mpg123')) for name, _ in streams)))


def print_startup(sonaplay, frame, runs, tmp):
    programs = ['sonaplay', 'mpg123']
    cases = {'one frame': commands(sonaplay, frame)}
    results, memory = measure(cases, programs, runs, tmp)
    print('Start-up: one frame (%s bytes, the first of the 128 kbit/s stream); %d rounds, medians.'
          % (os.path.getsize(frame), runs))
    print()
    print('%-18s %9s %9s %9s %9s %14s' % ('program', 'cpu ms', 'cpu min', 'wall ms', 'peak KiB', 'instructions'))
    tools = set()
    for p in programs:
        rows = results[('one frame', p)]
        count, tool = instructions(*cases['one frame'][p], tmp)
        if tool:
            tools.add(tool)
        print('%-18s %9.2f %9.2f %9.2f %9d %14s'
              % (LABELS[p], 1000 * statistics.median(r[0] for r in rows), 1000 * least(results, 'one frame', p),
                 1000 * statistics.median(r[1] for r in rows), memory[('one frame', p)],
                 '%d' % count if count is not None else 'n/a'))
    print('Sonaplay / mpg123 processor time %.3f (paired medians; %.3f the least times); instructions counted by %s'
          % (paired_ratio(results, 'one frame', 'sonaplay', 'mpg123'),
             least(results, 'one frame', 'sonaplay') / least(results, 'one frame', 'mpg123'),
             ', '.join(sorted(tools)) or 'nothing (neither perf nor valgrind works here)'))


# Per kernel (the start of its row's name): the fewest cycles a unit can take at the
# avx512 level of an AMD Zen 4 (family 25 model 17) without fused multiply-adds, from
# its loads or its chain of dependent operations.
KERNEL_LIMITS = [
    ('synthesis, both channels', '212 = 2 x (70 window and ring (multiplications, two slots sharing the window\'s loads) + 26 DCT-32 + 10 samples)'),
    ('synthesis', '110 = 74 window and ring (loads, two slots sharing the window\'s) + 26 DCT-32 + 10 samples'),
    ('Huffman', '7-9 a lookup (chain of shift, load, shift), of one or two symbols'),
    ('IMDCT-36', '17.4 (4 to 8 lanes)'),
    ('line scaling', '0.85'),
    ('alias reduction', '4'),
]


def kernels_program(sonaplay):
    return os.path.join(os.path.dirname(os.path.dirname(sonaplay)), 'bench', 'sonaplay-kernels')


def print_kernels(program, streams):
    """Runs the kernel timings on the Layer III streams and prints them beside the limits."""
    print('Kernels alone, the least time of many repeats per unit, on every level this processor runs:')
    if not os.access(program, os.X_OK):
        print('  no kernel timings: %s is missing (built with the program)' % program)
        return
    layer3 = [(name, path) for name, path in streams if path.endswith('.mp3')]
    done = subprocess.run([program] + [path for _, path in layer3], stdout=subprocess.PIPE, text=True, check=True)
    rows = [line.split('\t') for line in done.stdout.splitlines()]
    names = {'Huffman: ' + path: 'Huffman, ' + name for name, path in layer3}
    header, rows = rows[0], rows[1:]
    unit = header[1][len('per ('):-1]
    print()
    print('%-58s %-12s%s  %s' % ('kernel', 'per', ''.join('%10s' % level for level in header[2:]),
                                'limit (cycles, avx512, Zen 4)'))
    for row in rows:
        kernel = names.get(row[0], row[0])
        limit = next((l for prefix, l in KERNEL_LIMITS if kernel.startswith(prefix)), '')
        print('%-58s %-12s%s  %s' % (kernel, row[1], ''.join('%10s' % v for v in row[2:]), limit))
    print('Figures in %s%s' % (unit, '' if unit == 'cycles' else
                                '; the limits are in cycles (the cycle counter could not be read)'))


WAKEUP_SECONDS = 20


def first_seconds(stream, path, seconds):
    """Writes the frames of the first seconds of a constant-rate MPEG-1 Layer III stream to path."""
    with open(stream, 'rb') as f:
        data = f.read()
    at, frames = 0, 0
    while at + 4 <= len(data) and frames * 1152 < seconds * 44100:
        head = data[at:at + 4]
        bitrate = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][head[2] >> 4]
        at += 144000 * bitrate // [44100, 48000, 32000][(head[2] >> 2) & 3] + ((head[2] >> 1) & 1)
        frames += 1
    with open(path, 'wb') as f:
        f.write(data[:at])


def switches_per_second(command, env):
    """Voluntary context switches of the run (all its threads) per second of its wall time."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        return None, None
    return usage.ru_nvcsw, time.perf_counter() - start


def print_wakeups(sonaplay, stream, tmp):
    sys.path.insert(0, os.path.join(ROOT, 'tools'))
    import sound_servers
    clip = os.path.join(tmp, 'twenty-seconds.mp3')
    first_seconds(stream, clip, WAKEUP_SECONDS)
    print('Wake-ups: the first %d s of the 128 kbit/s stream played through ALSA; voluntary context switches'
          % WAKEUP_SECONDS)
    print('of all threads, per second of playback (the null device plays at once: per second of the stream).')
    print()
    print('%-28s %-10s %9s %9s %11s' % ('device', 'program', 'switches', 'wall s', 'per second'))

    def row(device, program, command, env):
        count, wall = switches_per_second(command, env)
        if count is None:
            print('%-28s %-10s %s' % (device, program, 'failed'))
            return
        print('%-28s %-10s %9d %9.2f %11.1f' % (device, program, count, wall, count / max(wall, WAKEUP_SECONDS)))

    env = dict(os.environ, SONAPLAY_CARD='alsa:null')
    row('ALSA null', 'Sonaplay', [sonaplay, clip], env)
    row('ALSA null', 'mpg123', ['mpg123', '-q', '-o', 'alsa', '-a', 'null', clip], env)
    reason = sound_servers.missing('pulse')
    if reason:
        print('%-28s %s' % ('PulseAudio', 'not measured: ' + reason))
        return
    with sound_servers.SoundServer('pulse', 44100, 2) as server:
        recording = server.record()
        row('PulseAudio (ALSA default)', 'Sonaplay', [sonaplay, clip], server.player_env())
        row('PulseAudio (ALSA default)', 'mpg123', ['mpg123', '-q', '-o', 'alsa', clip], server.player_env())
        recording.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('sonaplay', nargs='?', default=os.path.join(ROOT, 'build', 'player', 'sonaplay'))
    parser.add_argument('-n', '--runs', type=int, default=11, help='rounds of timed runs on the streams')
    parser.add_argument('--cache', default=os.environ.get('SONAPLAY_BENCH_CACHE', '/tmp/sonaplay-bench-cache'))
    parser.add_argument('--startup-only', action='store_true', help='only the one-frame case')
    parser.add_argument('--kernels-only', action='store_true', help='only the kernel table')
    parser.add_argument('--kernels', help='the kernel timing program (default: bench/sonaplay-kernels '
                        'of the build that holds SONAPLAY)')
    parser.add_argument('--wakeups-only', action='store_true', help='only the wake-up case')
    args = parser.parse_args()
    sonaplay = os.path.abspath(args.sonaplay)
    if not os.access(sonaplay, os.X_OK):
        sys.exit('no sonaplay at %s: build it first (cmake -S . -B build -G Ninja && ninja -C build)' % sonaplay)
    for tool in ('sox', 'lame', 'twolame', 'mpg123', 'ffmpeg'):
        if not shutil.which(tool):
            sys.exit('%s is needed' % tool)
    if not os.path.exists('/usr/bin/time'):
        sys.exit('/usr/bin/time is needed (Debian package "time")')
    os.makedirs(args.cache, exist_ok=True)
    streams = [(name, make_stream(args.cache, name, signal, encoder)) for name, signal, encoder in STREAMS]

    print('Processor: %s' % processor())
    print('Sonaplay: %s' % sonaplay)
    with open(sonaplay, 'rb') as f:
        reads_setting = b'SONAPLAY_SIMD' in f.read()
    print('Portable path: SONAPLAY_SIMD=%s asked for%s' % (
        PORTABLE, '' if reads_setting else '; this build does not read SONAPLAY_SIMD, so it runs its default path'))
    if args.kernels_only:
        print()
        print_kernels(args.kernels or kernels_program(sonaplay), streams)
        return
    with tempfile.TemporaryDirectory() as tmp:
        if args.wakeups_only:
            print()
            print_wakeups(sonaplay, streams[0][1], tmp)
            return
        if not args.startup_only:
            for name, path in streams:
                check_sonaplay(sonaplay, name, path, tmp)
            cases = {name: commands(sonaplay, path) for name, path in streams}
            print()
            print_streams(streams, *measure(cases, PROGRAMS, args.runs, tmp), args.runs)
        frame = os.path.join(tmp, 'one-frame.mp3')
        first_frame(streams[0][1], frame)
        print()
        print_startup(sonaplay, frame, 10 * args.runs, tmp)
        if not args.startup_only:
            print()
            print_kernels(args.kernels or kernels_program(sonaplay), streams)
            print()
            print_wakeups(sonaplay, streams[0][1], tmp)


if __name__ == '__main__':
    main()
