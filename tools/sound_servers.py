"""Headless desktop sound servers for the tests and the benchmark.

PulseAudio or PipeWire (with WirePlumber and pipewire-pulse) runs as a user
server in a private runtime directory, with one null sink that does not
rewind as the default sink; ALSA's default device of a temporary HOME (its
.asoundrc) leads to it, and parec records the sink's monitor. Every process
started here is stopped by its process id.

    with SoundServer('pulse', 44100, 2) as server:
        recording = server.record()
        subprocess.run([sonaplay, stream], env=server.player_env())
        samples = recording.stop()
"""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

KINDS = ('pulse', 'pipewire')
# Where tools/install-sound-servers.sh unpacks PipeWire's ALSA plugin on a
# machine whose pulseaudio package keeps pipewire-alsa from being installed.
UNPACKED_PIPEWIRE_ALSA = os.environ.get('SONAPLAY_PIPEWIRE_ALSA', '/var/cache/sonaplay-tests/pipewire-alsa')
START_TIMEOUT = 20.0


def alsa_plugin(name):
    """Path of ALSA's plugin libasound_module_pcm_NAME.so, or None."""
    roots = ['/usr/lib', '/usr/lib64']
    if name == 'pipewire':
        roots.append(os.path.join(UNPACKED_PIPEWIRE_ALSA, 'usr', 'lib'))
    for root in roots:
        for folder in ('alsa-lib', '*/alsa-lib'):
            found = glob.glob(os.path.join(root, folder, 'libasound_module_pcm_%s.so' % name))
            if found:
                return found[0]
    return None


def missing(kind):
    """What the machine lacks to run the server kind, as a sentence; None when nothing."""
    programs = ['pactl', 'parec']
    if kind == 'pulse':
        programs.append('pulseaudio')
    else:
        programs += ['pipewire', 'wireplumber', 'pipewire-pulse', 'pw-metadata', 'dbus-daemon']
    lacking = [p for p in programs if not shutil.which(p)]
    plugin = 'pulse' if kind == 'pulse' else 'pipewire'
    if not alsa_plugin(plugin):
        lacking.append("ALSA's %s plugin" % plugin)
    if not lacking:
        return None
    return '%s lacks %s (tools/install-sound-servers.sh installs them)' % (
        'PulseAudio' if kind == 'pulse' else 'PipeWire', ', '.join(lacking))


class Recording:
    """parec of a monitor: raw 16-bit little-endian frames, with the time each chunk came."""

    def __init__(self, command, env, channels):
        self.channels = channels
        self.data = bytearray()
        self.arrivals = []  # (monotonic time, bytes received by then)
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        out = self.process.stdout
        while True:
            chunk = os.read(out.fileno(), 65536)
            if not chunk:
                return
            self.data += chunk
            self.arrivals.append((time.monotonic(), len(self.data)))

    def wait_for_data(self, timeout=START_TIMEOUT):
        until = time.monotonic() + timeout
        while not self.arrivals and time.monotonic() < until:
            time.sleep(0.01)
        if not self.arrivals:
            raise RuntimeError('parec delivers nothing')

    def stop(self):
        """Ends the recording; returns the samples, channels interleaved."""
        stop_process(self.process)
        self.reader.join(5)
        self.process.stdout.close()
        frame = 2 * self.channels
        data = bytes(self.data[:len(self.data) // frame * frame])
        return list(memoryview(data).cast('h'))

    def frame_time(self, rate):
        """The function from a frame's index in the recording to the monotonic time it was
        recorded: each chunk comes after its last frame, so the earliest arrival bounds it best."""
        frame = 2 * self.channels
        start = min(t - n / frame / rate for t, n in self.arrivals)
        return lambda index: start + index / rate


def stop_process(process, grace=3.0):
    """Ends a process we started, by its id: SIGTERM, then SIGKILL."""
    if process.poll() is not None:
        return
    try:
        os.kill(process.pid, signal.SIGTERM)
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass


class SoundServer:
    """A headless PulseAudio ('pulse') or PipeWire ('pipewire') with a null sink at rate and channels."""

    def __init__(self, kind, rate=44100, channels=2):
        assert kind in KINDS
        self.kind = kind
        self.rate = rate
        self.channels = channels
        self.processes = []
        self.dir = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    # The environment of every client: the private runtime directory, a HOME
    # whose .asoundrc and pulse client configuration point at this server.
    def client_env(self):
        env = dict(os.environ)
        for name in ('PULSE_SERVER', 'PULSE_SINK', 'PIPEWIRE_REMOTE', 'DBUS_SESSION_BUS_ADDRESS', 'ALSA_CONFIG_PATH'):
            env.pop(name, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, PULSE_CLIENTCONFIG=self.client_conf,
                   XDG_CONFIG_HOME=os.path.join(self.home, '.config'), PIPEWIRE_RUNTIME_DIR=self.runtime)
        if self.kind == 'pipewire':
            env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + self.bus
        return env

    def player_env(self, **extra):
        env = self.client_env()
        env.pop('SONAPLAY_CARD', None)
        if self.kind == 'pipewire':
            # ALSA's pulse plugin makes itself the default device wherever a
            # PulseAudio server answers (pipewire-pulse does); hidden from it,
            # the default is PipeWire's own plugin, as with pipewire-alsa.
            env['PULSE_SERVER'] = 'unix:' + os.path.join(self.dir, 'no-pulseaudio-here')
        env.update(extra)
        return env

    def start(self):
        self.dir = tempfile.mkdtemp(prefix='sonaplay-%s-' % self.kind)
        self.runtime = os.path.join(self.dir, 'run')
        self.home = os.path.join(self.dir, 'home')
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(os.path.join(self.home, '.config', 'pulse'))
        self.client_conf = os.path.join(self.home, '.config', 'pulse', 'client.conf')
        with open(self.client_conf, 'w') as f:
            f.write('autospawn = no\nenable-shm = yes\n')
        self.log = open(os.path.join(self.dir, 'server.log'), 'w')
        if self.kind == 'pulse':
            self._start_pulse()
            plugin = 'type pulse'
        else:
            self._start_pipewire()
            plugin = 'type pipewire'
            library = alsa_plugin('pipewire')
            with open(os.path.join(self.home, '.asoundrc'), 'w') as f:
                f.write('pcm_type.pipewire { lib "%s" }\n' % library)
        with open(os.path.join(self.home, '.asoundrc'), 'a') as f:
            f.write('pcm.!default { %s }\n' % plugin)
        self._load_null_sink()

    def _spawn(self, command, env):
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def _start_pulse(self):
        script = os.path.join(self.dir, 'server.pa')
        with open(script, 'w') as f:
            f.write('load-module module-native-protocol-unix auth-anonymous=1\n')
        # As root PulseAudio runs as a user server when told not to leave or
        # lower itself; without D-Bus and without a pid file in /run.
        self.server = self._spawn(['pulseaudio', '--daemonize=no', '-n', '-F', script, '--exit-idle-time=-1',
                                   '--use-pid-file=no', '--disallow-module-loading=no', '--realtime=no',
                                   '--high-priority=no', '--log-target=stderr', '--log-level=notice'],
                                  self.client_env())
        self._wait_for(lambda: self._pactl('info').returncode == 0, 'PulseAudio to answer')

    def _start_pipewire(self):
        self.bus = os.path.join(self.runtime, 'bus')
        self._spawn(['dbus-daemon', '--session', '--nofork', '--nopidfile', '--address=unix:path=' + self.bus],
                    self.client_env())
        self._wait_for(lambda: os.path.exists(self.bus), 'the D-Bus session bus')
        env = self.client_env()
        # Only the null sink: no devices, cameras or Bluetooth to look for.
        env['WIREPLUMBER_CONFIG_DIR'] = self._wireplumber_config()
        self.server = self._spawn(['pipewire'], env)
        self._wait_for(lambda: os.path.exists(os.path.join(self.runtime, 'pipewire-0')), 'PipeWire')
        self._spawn(['wireplumber'], env)
        self._spawn(['pipewire-pulse'], env)
        # No client before its socket is there: one makes the socket's folder,
        # and pipewire-pulse then refuses to start.
        self._wait_for(lambda: os.path.exists(os.path.join(self.runtime, 'pulse', 'native')), 'pipewire-pulse')
        self._wait_for(lambda: self._pactl('info').returncode == 0, 'pipewire-pulse to answer')
        # The graph runs at the stream's rate, so nothing is resampled.
        subprocess.run(['pw-metadata', '-n', 'settings', '0', 'clock.force-rate', str(self.rate)],
                       env=self.client_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def _wireplumber_config(self):
        """The packaged configuration without the device monitors and Bluetooth:
        the null sink is the only device."""
        packaged = '/usr/share/wireplumber'
        config = os.path.join(self.dir, 'wireplumber')
        os.makedirs(config)
        for entry in os.listdir(packaged):
            source, target = os.path.join(packaged, entry), os.path.join(config, entry)
            if entry == 'main.lua.d':
                os.makedirs(target)
                for name in os.listdir(source):
                    if name != '90-enable-all.lua':
                        os.symlink(os.path.join(source, name), os.path.join(target, name))
                with open(os.path.join(source, '90-enable-all.lua')) as f:
                    lines = [line for line in f if '_monitor.enable()' not in line]
                with open(os.path.join(target, '90-enable-all.lua'), 'w') as f:
                    f.writelines(lines)
            elif entry == 'bluetooth.lua.d':
                os.makedirs(target)
                with open(os.path.join(target, '00-none.lua'), 'w') as f:
                    f.write('-- no Bluetooth in the tests\n')
            else:
                os.symlink(source, target)
        return config

    def _pactl(self, *args):
        return subprocess.run(['pactl'] + list(args), env=self.client_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=10)

    def _wait_for(self, ready, what):
        until = time.monotonic() + START_TIMEOUT
        while time.monotonic() < until:
            if self.server_died():
                break
            try:
                if ready():
                    return
            except subprocess.TimeoutExpired:
                pass
            time.sleep(0.05)
        raise RuntimeError('no %s within %d s; the servers said:\n%s' % (what, START_TIMEOUT, self.server_log()))

    def server_died(self):
        return any(p.poll() is not None for p in self.processes)

    def server_log(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def _load_null_sink(self):
        loaded = self._pactl('load-module', 'module-null-sink', 'sink_name=sonaplay', 'rate=%d' % self.rate,
                             'channels=%d' % self.channels, 'norewinds=1',
                             'sink_properties=device.description=sonaplay')
        if loaded.returncode != 0:
            raise RuntimeError('the null sink does not load:\n' + self.server_log())
        self._wait_for(lambda: 'sonaplay' in self._pactl('list', 'short', 'sinks').stdout, 'null sink')
        self._pactl('set-default-sink', 'sonaplay')

    def record(self):
        """Starts recording the null sink's monitor; returns once frames arrive.
        25 ms: on PipeWire the smallest latency asked sets the graph's period,
        and one much shorter than a desktop's 1024 frames leaves the player's
        data thread too little time on a loaded machine."""
        recording = Recording(['parec', '-d', 'sonaplay.monitor', '--raw', '--format=s16le',
                               '--rate=%d' % self.rate, '--channels=%d' % self.channels, '--latency-msec=25'],
                              self.client_env(), self.channels)
        self.processes.append(recording.process)
        recording.wait_for_data()
        return recording

    def kill(self):
        """Kills the sound server itself (not the others), as a crash would."""
        os.kill(self.server.pid, signal.SIGKILL)
        self.server.wait()

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []
        if self.dir:
            self.log.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
