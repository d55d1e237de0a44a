#!/usr/bin/env python3
"""The real binary through ALSA's default device into a headless desktop sound server.

Usage: sound_servers_test.py pulse|pipewire SONAPLAY DATA_DIR

The recording of the null sink's monitor is held against the WAV card's
output of the same stream. Exits 77 (a skip) with the reason when the machine
lacks the server's packages.
"""
import array
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import sound_servers  # noqa: E402

KIND, SONAPLAY, DATA = sys.argv[1], sys.argv[2], sys.argv[3]
# The figures asked of a player: generous enough for a loaded machine, and
# still well below what a device played out in full would take.
LAST_SAMPLE_TO_EXIT = 0.100
BREAK_TO_SILENCE = 0.100
BREAK_TO_EXIT = 0.200
RUN_TIMEOUT = 60


def wav_output(stream, tmp):
    """The WAV card's frames of stream (samples, channels interleaved), its rate and channels."""
    path = os.path.join(tmp, 'reference.wav')
    subprocess.run([SONAPLAY, stream], env=dict(os.environ, SONAPLAY_CARD='wav:' + path),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    with wave.open(path, 'rb') as w:
        return list(memoryview(w.readframes(w.getnframes())).cast('h')), w.getframerate(), w.getnchannels()


def joined(tmp, *names):
    path = os.path.join(tmp, 'joined.mp3')
    with open(path, 'wb') as out:
        for name in names:
            with open(os.path.join(DATA, name), 'rb') as f:
                out.write(f.read())
    return path


def sound_span(samples, channels):
    """First and one past the last frame that is not silent; (0, 0) for silence."""
    loud = [i for i in range(0, len(samples), channels) if any(samples[i:i + channels])]
    return (loud[0] // channels, loud[-1] // channels + 1) if loud else (0, 0)


def find_frames(recording, reference, channels):
    """Frame index in recording where reference begins, found by its first sound; None if absent."""
    first, _ = sound_span(reference, channels)
    needle = array.array('h', reference[first * channels:first * channels + 4096]).tobytes()
    haystack = array.array('h', recording).tobytes()
    at = haystack.find(needle)
    while at >= 0 and at % (2 * channels):
        at = haystack.find(needle, at + 1)
    return None if at < 0 else at // (2 * channels) - first


def report(figure):
    print('%s: %s' % (KIND, figure), file=sys.stderr)


class Playing:
    """The player started through the server, with the times it started and ended."""

    def __init__(self, server, stream):
        self.started = time.monotonic()
        self.process = subprocess.Popen([SONAPLAY, stream], env=server.player_env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)

    def finish(self):
        try:
            _, self.err = self.process.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise
        self.ended = time.monotonic()
        return self.process.returncode


class SoundServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='sonaplay-sound-test-')

    def tearDown(self):
        subprocess.run(['rm', '-rf', self.tmp])

    def server(self, rate, channels):
        return sound_servers.SoundServer(KIND, rate, channels)

    # Plays the stream to its end while the sink's monitor is recorded; the
    # recording, the run and what was heard.
    def play_to_the_end(self, server, stream):
        recording = server.record()
        run = Playing(server, stream)
        self.assertEqual(run.finish(), 0, run.err)
        time.sleep(0.3)
        return recording, run, recording.stop()

    # Where the reference's frames stand, whole and in order, in what was heard.
    def find_whole(self, heard, reference, channels):
        at = find_frames(heard, reference, channels)
        self.assertIsNotNone(at, 'the stream is not in the recording')
        end = at + len(reference) // channels
        self.assertEqual(heard[at * channels:end * channels], reference, 'frames differ')
        return at, end

    def until_sound(self, recording, timeout=10):
        """The time the first sound was recorded."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            frames = recording.data
            if any(frames):
                break
            time.sleep(0.005)
        self.assertTrue(any(recording.data), 'no sound within %d s' % timeout)
        return time.monotonic()

    def played_once_more_on_failure(self, case, *args):
        """case(*args); a case that fails is played once more, and fails the test only if it fails again.

        Real time on a shared machine: under a load of 15 busy processes a
        stretch of the recording has gone missing about once in six runs.
        """
        try:
            case(*args)
        except AssertionError as first:
            report('failed once, played again: ' + str(first).splitlines()[0][:200])
            case(*args)

    # Every frame the WAV card writes is heard, in order, nothing else, and the
    # run ends soon after the last of them.
    def test_every_frame_is_heard_and_the_run_ends_with_the_last(self):
        def case(name):
            stream = os.path.join(DATA, name)
            reference, rate, channels = wav_output(stream, self.tmp)
            with self.server(rate, channels) as server:
                recording, run, heard = self.play_to_the_end(server, stream)
                at, end = self.find_whole(heard, reference, channels)
                self.assertEqual(sound_span(heard[:at * channels] + heard[end * channels:], channels), (0, 0),
                                 'sound outside the stream')
                last_heard = recording.frame_time(rate)(end)
                report('%s: last sample to exit %.0f ms' % (name, 1000 * (run.ended - last_heard)))
                self.assertLess(run.ended - last_heard, LAST_SAMPLE_TO_EXIT, 'the run ends late')

        for name in ('l3_joint_44k_128.mp3', 'l2_mono_32k_48.mp2', 'l3_lsf_24k_stereo_80_crc.mp3'):
            with self.subTest(stream=name):
                self.played_once_more_on_failure(case, name)

    # Ctrl-C, mid-stream and while the device plays out the last play buffer:
    # the sound stops and the run ends at once; what was heard is the
    # stream's beginning.
    def test_a_break_ends_the_sound_and_the_run_at_once(self):
        stream = joined(self.tmp, 'l3_joint_44k_128.mp3', 'l3_joint_44k_128.mp3', 'l3_joint_44k_128.mp3')
        reference, rate, channels = wav_output(stream, self.tmp)
        length = len(reference) / channels / rate

        def case(when, after):
            with self.server(rate, channels) as server:
                recording = server.record()
                run = Playing(server, stream)
                sound = self.until_sound(recording)
                time.sleep(max(0.0, sound + after - time.monotonic()))
                broken = time.monotonic()
                run.process.send_signal(signal.SIGINT)
                self.assertEqual(run.finish(), 0, run.err)
                time.sleep(0.3)
                heard = recording.stop()
                at = find_frames(heard, reference, channels)
                self.assertIsNotNone(at, 'the stream is not in the recording')
                n = 0
                while at + n < len(heard) // channels and n < len(reference) // channels and \
                        heard[(at + n) * channels:(at + n + 1) * channels] == reference[n * channels:(n + 1) * channels]:
                    n += 1
                self.assertLess(n, len(reference) // channels, 'the whole stream played')
                self.assertEqual(sound_span(heard[(at + n) * channels:], channels), (0, 0),
                                 'after the break: sound that is not the stream')
                silence = recording.frame_time(rate)(at + n)
                report('break %s: to silence %.0f ms, to exit %.0f ms'
                       % (when, 1000 * (silence - broken), 1000 * (run.ended - broken)))
                self.assertLess(silence - broken, BREAK_TO_SILENCE, 'the sound goes on after the break')
                self.assertLess(run.ended - broken, BREAK_TO_EXIT, 'the run goes on after the break')

        for when, after in (('mid-stream', 1.3), ('in the tail', length - 0.4)):
            with self.subTest(broken=when):
                self.played_once_more_on_failure(case, when, after)

    # A stream whose rate changes: the first part heard as it is, the second
    # (resampled by the server to the sink's rate) lasting as long as it should.
    def test_each_part_plays_at_its_own_rate(self):
        second = os.path.join(DATA, 'l3_lsf_22k_joint_64.mp3')
        stream = joined(self.tmp, 'l3_joint_44k_128.mp3', 'l3_lsf_22k_joint_64.mp3')
        first_part, rate, channels = wav_output(stream, self.tmp)  # the WAV file ends at the change
        second_part, second_rate, _ = wav_output(second, self.tmp)

        def case():
            with self.server(rate, channels) as server:
                _, _, heard = self.play_to_the_end(server, stream)
            _, end = self.find_whole(heard, first_part, channels)
            begin, stop = sound_span(heard[end * channels:], channels)
            want_begin, want_stop = sound_span(second_part, channels)
            self.assertAlmostEqual((stop - begin) / rate, (want_stop - want_begin) / second_rate, delta=0.03,
                                   msg='the second part lasts as at another rate')

        self.played_once_more_on_failure(case)

    # The server gone mid-stream, or while the device plays out the stream's
    # tail: the output failure is reported, exit code 6.
    def test_a_server_that_dies_is_an_output_failure(self):
        stream = joined(self.tmp, 'l3_joint_44k_128.mp3', 'l3_joint_44k_128.mp3')
        reference, rate, channels = wav_output(stream, self.tmp)
        length = len(reference) / channels / rate

        def case(before_end):
            with self.server(rate, channels) as server:
                recording = server.record()
                run = Playing(server, stream)
                sound = self.until_sound(recording)
                time.sleep(max(0.0, sound + length - before_end - time.monotonic()))
                server.kill()
                self.assertEqual(run.finish(), 6, run.err)
                self.assertIn('sonaplay: sound device default fails:', run.err)
                recording.stop()

        for when, before_end in (('mid-stream', length - 1.0), ('with 0.15 s left to play', 0.15)):
            with self.subTest(killed=when):
                self.played_once_more_on_failure(case, before_end)


if __name__ == '__main__':
    reason = sound_servers.missing(KIND)
    if reason:
        print('skipped: ' + reason)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
