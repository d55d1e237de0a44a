#!/usr/bin/env python3
"""Times Sonaplay against mpg123 and ffmpeg on four three-minute streams.

The streams are made once from synthesized, music-like signals (sox with
tools/make_streams.sh --signal, then twolame or lame) into a cache directory.
Each program decodes each stream several times, the programs alternating in
one run; the script prints the medians, Sonaplay's time relative to the
others and each program's peak memory. Usage: bench/bench.py [SONAPLAY] [-n RUNS]
"""
import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAKE_STREAMS = os.path.join(ROOT, 'tools', 'make_streams.sh')
SECONDS = 180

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


def commands(sonaplay, stream):
    return {
        'sonaplay': ([sonaplay, stream], {'SONAPLAY_CARD': 'null'}),
        'mpg123': (['mpg123', '-q', '-s', stream], {}),
        'ffmpeg': (['ffmpeg', '-nostdin', '-loglevel', 'error', '-threads', '1', '-i', stream,
                    '-f', 's16le', '-y', '/dev/null'], {}),
    }


def run(command, env, memory_file):
    """Wall time in seconds and peak resident memory in KiB of one run."""
    full_env = dict(os.environ, **env)
    start = time.perf_counter()
    done = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', memory_file] + command, env=full_env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit('%s failed with exit code %d' % (' '.join(command), done.returncode))
    with open(memory_file) as f:
        return elapsed, int(f.read().split()[-1])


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('sonaplay', nargs='?', default=os.path.join(ROOT, 'build', 'player', 'sonaplay'))
    parser.add_argument('-n', '--runs', type=int, default=5, help='timed runs per program and stream')
    parser.add_argument('--cache', default=os.environ.get('SONAPLAY_BENCH_CACHE', '/tmp/sonaplay-bench-cache'))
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
    print('Each stream lasts %d:%02d; %d timed runs per program and stream, alternating; median wall times.'
          % (SECONDS // 60, SECONDS % 60, args.runs))
    programs = ['sonaplay', 'mpg123', 'ffmpeg']
    times = {(s, p): [] for s, _ in streams for p in programs}
    memory = {(s, p): 0 for s, _ in streams for p in programs}
    with tempfile.TemporaryDirectory() as tmp:
        memory_file = os.path.join(tmp, 'memory')
        for name, path in streams:
            check_sonaplay(sonaplay, name, path, tmp)
            for command, env in commands(sonaplay, path).values():
                run(command, env, memory_file)  # warm-up: the stream and the programs in the page cache
        for r in range(args.runs):
            for name, path in streams:
                cmds = commands(sonaplay, path)
                order = programs[r % 3:] + programs[:r % 3]
                for p in order:
                    elapsed, kib = run(*cmds[p], memory_file)
                    times[(name, p)].append(elapsed)
                    memory[(name, p)] = max(memory[(name, p)], kib)

    print()
    for name, _ in streams:
        med = {p: statistics.median(times[(name, p)]) for p in programs}
        print(name)
        for p in programs:
            print('  %-9s %7.3f s  %6.0fx real time  peak memory %6d KiB'
                  % (p, med[p], SECONDS / med[p], memory[(name, p)]))
        print('  Sonaplay / mpg123 %.2f   Sonaplay / ffmpeg %.2f'
              % (med['sonaplay'] / med['mpg123'], med['sonaplay'] / med['ffmpeg']))


if __name__ == '__main__':
    main()
