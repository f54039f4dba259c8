"""Playback through a real sound server (PulseAudio, or PipeWire as THWACK_SOUND_SERVER_KIND
says): a private server with a null sink, started by scripts/with-sound-server, its monitor
recorded with parec, the audio play driver opening the default output as the program does."""

import array
import contextlib
import math
import os
import random
import signal
import socket
import statistics
import subprocess
import tempfile
import time
import unittest

import overrun
from emulation import command
from late_cycles import own_and_others
from monitor_recording import MonitorRecording
from pad_program import NOTICE
from sound_server import SoundServer, without_sound_servers

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]

# The PulseAudio host, on either server: PipeWire's own socket would be chosen first there.
PULSE_HOST = ["--host", "pulse"]
DEVICE_GONE = ("audio stream error: The requested device is no longer available. "
               "For example, it has been unplugged.")
F32 = 10  # the driver prints the encoding's position in SampleEncoding


def run_driver(args, env, timeout=30):
    return overrun.run(command(DRIVER, *args), env=env, capture_output=True, text=True,
                       timeout=timeout)


def read_f32(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


def first_loud(samples, channels, start=0, threshold=0.01):
    for frame in range(start, len(samples) // channels):
        if abs(samples[frame * channels]) > threshold:
            return frame
    raise AssertionError("no sound found")


def closest_match(recording, expected, channels, frames=512):
    """The frame of `recording` where `expected` starts, for a recording that holds nothing
    else there: near the first loud frames of each, the start that leaves the least behind."""
    onset = first_loud(expected, channels)
    rough = first_loud(recording, channels) - onset
    window = range(onset * channels, min(onset + frames, len(expected) // channels) * channels)

    def left_behind(start):
        at = start * channels
        return sum((recording[at + i] - expected[i]) ** 2 if at + i < len(recording)
                   else expected[i] ** 2 for i in window)

    rough = max(0, rough)
    return min(range(max(0, rough - 64), rough + 65), key=left_behind)


def align(recording, expected, channels, search_from):
    """The frame of `recording` where `expected` starts: found near the first loud frames of
    each, then settled by cross-correlation of the first channel."""
    expected_onset = first_loud(expected, channels)
    rough = first_loud(recording, channels, search_from) - expected_onset
    window = range(expected_onset, min(expected_onset + 4096, len(expected) // channels))

    def correlation(lag):
        total = 0.0
        for frame in window:
            at = (frame + lag) * channels
            if 0 <= at < len(recording):
                total += recording[at] * expected[frame * channels]
        return total

    return max(range(max(0, rough - 64), rough + 65), key=correlation)


def compare(recording, expected, channels, offset):
    """The recorded level relative to the expected one, and the relative error left."""
    cross = energy = error = 0.0
    for i, want in enumerate(expected):
        got = recording[offset * channels + i] if offset * channels + i < len(recording) else 0.0
        cross += got * want
        energy += want * want
        error += (got - want) ** 2
    return cross / energy, math.sqrt(error / energy)


def load_sink(server, name, rate=48000, channels=2, channel_map=None):
    """A further null sink on the server; its module's index, for unloading."""
    args = ["load-module", "module-null-sink", "sink_name=" + name, "norewinds=1",
            "rate=%d" % rate, "channels=%d" % channels, "format=float32le"]
    if channel_map:
        args.append("channel_map=" + channel_map)
    return server.pactl(*args).strip()


def sink_channel_map(server, sink):
    """The sink's channel positions as the server lists them."""
    listing = server.pactl("list", "sinks")
    current = None
    for line in listing.splitlines():
        name, _, value = line.strip().partition(": ")
        if name == "Name":
            current = value
        elif name == "Channel Map" and current == sink:
            return value
    raise AssertionError("no sink %s in %r" % (sink, listing))


def start_recording(server, sink, path, rate=48000, channels=2):
    """parec on the sink's monitor, writing raw float frames to `path`; in the sink's own
    layout, or the server would remap the channels on the way."""
    out = open(path, "wb")
    args = ["parec", "-d", sink + ".monitor", "--rate=%d" % rate, "--channels=%d" % channels,
            "--channel-map=" + sink_channel_map(server, sink), "--format=float32le",
            "--latency-msec=10", "--raw"]
    parec = subprocess.Popen(args, stdout=out, env=server.env())
    out.close()
    return parec


def stop_recording(parec):
    parec.send_signal(signal.SIGINT)
    parec.wait(timeout=10)


def start_server(test, **options):
    """A private server for the test; PipeWire logs its graph's late cycles (at info)."""
    server = SoundServer(SOURCE_DIR, log_level="info", **options)
    test.addCleanup(server.stop)
    return server


def late_graph_cycles(server):
    """PipeWire's own word that a cycle of its graph ran late, in its log so far: the lines
    that name the program's node, and those that name another's."""
    if server.kind != "pipewire":
        return [], []
    with open(server.log_path, errors="replace") as log:
        return own_and_others(log)


class PlaybackCase(unittest.TestCase):
    @contextlib.contextmanager
    def unless_another_node_ran_late(self, server):
        """Sound that differs from what the program rendered fails the test, unless PipeWire
        reports that another node of its graph ran late meanwhile (the recorder's, on a
        machine too busy to run pipewire-pulse on time): nothing the program did could have
        kept the sound. A late cycle of the program's own node fails it, whatever else ran
        late."""
        try:
            yield
        except AssertionError as damaged:
            own, others = late_graph_cycles(server)
            if own:
                raise AssertionError("the program's own node ran late %d times: %s; and %s"
                                     % (len(own), own[0], damaged)) from damaged
            if others:
                self.skipTest("another node of PipeWire's graph ran late %d times: %s"
                              % (len(others), others[0]))
            raise

    def assert_only_the_notice(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertEqual(lines[0] + "\n", NOTICE.decode())

    def assert_heard(self, recording, work, pads, channels, search_from=0):
        """Each pad's rendering, in order, at its volume and undamaged; the frame after."""
        for pad in pads:
            expected = read_f32(os.path.join(work, "pad-%d.f32" % pad))
            offset = align(recording, expected, channels, search_from)
            level, residual = compare(recording, expected, channels, offset)
            self.assertAlmostEqual(level, 1.0, delta=0.01, msg="pad %d" % pad)
            self.assertLess(residual, 0.01, "pad %d" % pad)
            search_from = offset + len(expected) // channels
        return search_from


class RecordedPlayback(PlaybackCase):
    def play_and_record(self, rate, channels, channel_map=None, latency_msec=None,
                        while_playing=None, host=()):
        """Plays pads 1 and 7 into a sink of this format and checks every recorded channel;
        `while_playing(server)` runs once the first hit is playing; `host` the driver's
        choice of host (PULSE_HOST), if any."""
        server = start_server(self, rate=rate, channels=channels)
        sink = server.sink
        if channel_map:
            # A sink laid out as the named speakers, made the default.
            sink = "laid_out"
            load_sink(server, sink, rate, channels, channel_map)
            server.pactl("set-default-sink", sink)
        work = tempfile.mkdtemp()
        recorded = os.path.join(work, "recorded.f32")
        parec = start_recording(server, sink, recorded, rate, channels)
        time.sleep(0.3)
        env = server.env()
        if latency_msec:
            env["PULSE_LATENCY_MSEC"] = str(latency_msec)
        driver = subprocess.Popen(
            command(DRIVER, *host, "--dump", work, "play", "1", "sleep", "800", "play", "7",
                    "sleep", "1500"),
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if while_playing:
            time.sleep(0.4)
            while_playing(server)
        out, err = overrun.communicate(driver, 30)
        result = subprocess.CompletedProcess(driver.args, driver.returncode, out, err)
        time.sleep(0.3)
        stop_recording(parec)
        self.assert_only_the_notice(result)
        self.assertEqual(result.stdout.split("\n")[0],
                         "opened %d %d %d 2048" % (channels, rate, F32))
        # The mixer's rendering has the clip's left and right on the first two channels and
        # silence on the others: the recording must match it on every channel.
        with self.unless_another_node_ran_late(server):
            self.assert_heard(read_f32(recorded), work, (1, 7), channels)

    def test_stereo_48k_sink_hears_the_clips_at_their_volume(self):
        # Pad 1 plays unconverted, pad 7 (44.1 kHz) converted by the mixer.
        self.play_and_record(48000, 2)

    def test_mono_44k_sink_hears_the_left_channel_and_the_other_conversion(self):
        self.play_and_record(44100, 1)

    def test_pulse_latency_msec_shortens_the_buffer_and_the_sound_stays_whole(self):
        # libpulse takes the variable in place of the program's own request.
        granted = []
        self.play_and_record(48000, 2, latency_msec=20, host=PULSE_HOST,
                             while_playing=lambda server: granted.append(buffered_ms(server)))
        self.assertLess(granted[0], 36.0, "the default asks for 42.7 ms")

    def test_six_channel_sink_hears_the_clips_on_its_first_two_channels(self):
        self.play_and_record(48000, 6)

    def test_surround_sinks_hear_the_clips_on_front_left_and_right_only(self):
        front = "front-left,front-right,"
        five_one = front + "rear-left,rear-right,front-center,lfe"
        for name, channels, channel_map in (
                ("4.0", 4, front + "rear-left,rear-right"),
                ("5.1", 6, five_one),
                ("7.1", 8, five_one + ",side-left,side-right")):
            with self.subTest(layout=name):
                self.play_and_record(48000, channels, channel_map)


class NothingLost(PlaybackCase):
    def test_sixty_overlapping_hits_are_heard_whole_and_on_time(self):
        # Every pad, overlapping at drumming pace; the recording must be exactly the sum of
        # the mixer's renderings placed at their onsets: a quantum of zeros, a lost block or
        # a hit shifted late after a gap all leave a residual.
        server = start_server(self)
        work = tempfile.mkdtemp()
        recorded = os.path.join(work, "recorded.f32")
        pace = random.Random(60)
        hits = [(i % 8 + 1, pace.randint(90, 260)) for i in range(60)]
        steps = []
        for pad, gap in hits:
            steps += ["play", str(pad), "sleep", str(gap)]
        parec = start_recording(server, server.sink, recorded)
        time.sleep(0.3)
        result = run_driver(["--dump", work] + steps + ["sleep", "1500"], server.env(),
                            timeout=60)
        time.sleep(0.3)
        stop_recording(parec)
        self.assert_only_the_notice(result)

        with self.unless_another_node_ran_late(server):
            self.assert_sum_of_hits(read_f32(recorded), work, hits)

    def assert_sum_of_hits(self, recording, work, hits):
        mix = array.array("f", bytes(4 * len(recording)))
        search_from = 0
        for pad, gap in hits:
            expected = read_f32(os.path.join(work, "pad-%d.f32" % pad))
            # What is left once the hits found so far are taken away starts with this one.
            window = range(search_from * 2, min(len(mix), (search_from + 48 * (gap + 300)) * 2))
            left = array.array("f", (recording[i] - mix[i] for i in window))
            offset = search_from + closest_match(left, expected, 2)
            for i, sample in enumerate(expected[:len(mix) - offset * 2]):
                mix[offset * 2 + i] += sample
            search_from = offset + 1
        error = sum((r - m) ** 2 for r, m in zip(recording, mix))
        energy = sum(m * m for m in mix)
        damaged = [frame / 48000 for frame in range(0, len(mix) // 2 - 480, 480)
                   if sum((recording[i] - mix[i]) ** 2 for i in range(frame * 2, frame * 2 + 960))
                   > 1e-4 * max(1e-6, sum(m * m for m in mix[frame * 2:frame * 2 + 960]))]
        self.assertLess(math.sqrt(error / energy), 0.01,
                        "recording differs at %s s" % ", ".join("%.2f" % t for t in damaged[:20]))


def buffered_ms(server):
    """What the server holds of the one playing stream, in milliseconds: its buffer and the
    sink's latency as PulseAudio tells them; PipeWire tells 0 for both, and its stream's
    buffer length and quantum instead. None while the server does not list them yet."""
    fields = server.stream_fields()
    wanted = {"pipewire": ("pulse.attr.tlength", "node.latency"),
              "pulseaudio": ("Buffer Latency", "Sink Latency")}[server.kind]
    if not all(name in fields for name in wanted):
        return None
    numbers = {name: fields[name].split()[0] for name in wanted}
    if server.kind == "pipewire":
        frames = int(numbers["pulse.attr.tlength"]) // 8
        frames += int(numbers["node.latency"].split("/")[0])
        return frames / 48.0
    return (int(numbers["Buffer Latency"]) + int(numbers["Sink Latency"])) / 1000.0


class PlacedHits(PlaybackCase):
    """On the PulseAudio host, a hit is written into the sound already queued, just ahead of
    the speaker: whole, and heard before a hit appended behind the queue would be."""

    PADS = (7, 8, 7, 8)

    def play_timed(self, server, work, appended):
        """Plays pads 7, 8, 7 and 8, each once the one before has ended, the first once the
        stream plays (until then the whole queue goes to the device at once, and a hit is
        appended); the times each was played."""
        options = PULSE_HOST + ["--dump", work, "--times"] + (["--appended"] if appended else [])
        steps = ["sleep", "300"]
        for pad in self.PADS:
            steps += ["play", str(pad), "sleep", "1500"]
        result = run_driver(options + steps, server.env())
        self.assert_only_the_notice(result)
        return [float(line.split()[1]) for line in result.stdout.splitlines()
                if line.startswith("played ")]

    def test_a_placed_hit_is_whole_and_heard_before_an_appended_one(self):
        server = start_server(self)
        work = tempfile.mkdtemp()
        recording = MonitorRecording(server)
        time.sleep(0.3)
        placed = self.play_timed(server, work, appended=False)
        appended = self.play_timed(server, work, appended=True)
        time.sleep(0.3)
        samples, dates = recording.stop()
        delays = {}
        with self.unless_another_node_ran_late(server):
            search_from = 0
            for way, played in (("placed", placed), ("appended", appended)):
                delays[way] = []
                for pad, key in zip(self.PADS, played):
                    expected = read_f32(os.path.join(work, "pad-%d.f32" % pad))
                    offset = align(samples, expected, 2, search_from)
                    level, residual = compare(samples, expected, 2, offset)
                    self.assertAlmostEqual(level, 1.0, delta=0.01, msg="%s pad %d" % (way, pad))
                    self.assertLess(residual, 0.01, "%s pad %d" % (way, pad))
                    delays[way].append(dates.of(offset) - key)
                    search_from = offset + len(expected) // 2
        self.assertLess(statistics.median(delays["placed"]), statistics.median(delays["appended"]),
                        delays)


class WholeDelay(unittest.TestCase):
    """On the PulseAudio host, the buffer of 2,048 frames is the whole delay from a hit's
    rendering to the sink's device: the stream's queue and what the server holds at the
    device together."""

    def test_the_stream_and_the_device_together_hold_at_most_the_buffer(self):
        # Nothing records the sink: a recorder makes the server shorten the sink's latency
        # for itself, and hide what it holds for the program alone.
        server = start_server(self)
        driver = subprocess.Popen(command(DRIVER, *PULSE_HOST, "play", "1", "sleep", "3000"),
                                  env=server.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.assertTrue(driver.stdout.readline().startswith("opened 2 48000 %d 2048" % F32))
        # A busy machine may show the stream's properties a little after it is ready.
        deadline = time.monotonic() + 1.0
        while buffered_ms(server) is None and time.monotonic() < deadline:
            time.sleep(0.02)
        held = []
        for _ in range(10):
            time.sleep(0.1)
            held.append(buffered_ms(server))
        self.assertNotIn(None, held)
        out, err = overrun.communicate(driver, 30)
        self.assertEqual(driver.returncode, 0, err)
        self.assertLessEqual(max(held), 2048 / 48 + 2.0, held)


class FollowingTheDefault(PlaybackCase):
    """The default output follows the user's choice of sink while it plays."""

    def play_across(self, server, change):
        """Plays pad 1, runs `change`, then plays pad 7, recording both sinks."""
        work = tempfile.mkdtemp()
        paths = {sink: os.path.join(work, sink + ".f32") for sink in (server.sink, "other")}
        recorders = [start_recording(server, sink, path) for sink, path in paths.items()]
        time.sleep(0.3)
        driver = subprocess.Popen(
            command(DRIVER, "--dump", work, "play", "1", "sleep", "700", "mark", "sleep", "500",
                    "play", "7", "sleep", "1500"),
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        change()
        out, err = overrun.communicate(driver, 30)
        for parec in recorders:
            stop_recording(parec)
        self.assert_only_the_notice(subprocess.CompletedProcess([], driver.returncode, out, err))
        first = read_f32(paths[server.sink])
        with self.unless_another_node_ran_late(server):
            self.assert_heard(first, work, (1,), 2)
            self.assert_heard(read_f32(paths["other"]), work, (7,), 2)
        return first

    def test_hits_after_the_default_changes_are_heard_on_the_new_default(self):
        server = start_server(self)
        load_sink(server, "other")
        first = self.play_across(server, lambda: server.pactl("set-default-sink", "other"))
        self.assertLess(max(abs(s) for s in first[-48000:]), 0.01, "pad 7 on the old sink")

    def test_a_removed_sink_sends_the_sound_to_the_one_left_without_a_fault(self):
        server = start_server(self)
        load_sink(server, "other")
        modules = server.pactl("list", "short", "modules")
        first_sink = next(line.split()[0] for line in modules.splitlines()
                          if "sink_name=" + server.sink in line)
        self.play_across(server, lambda: server.pactl("unload-module", first_sink))


class Resting(PlaybackCase):
    """Silent for the pause, the stream rests, as the server itself says; the next hit wakes
    it and is heard whole, and so is the one after it. Through the host the program picks on
    this server, and through the PulseAudio host (on PipeWire, pipewire-pulse's stream)."""

    def rest_and_wake(self, host):
        server = start_server(self)
        work = tempfile.mkdtemp()
        recorded = os.path.join(work, "recorded.f32")
        parec = start_recording(server, server.sink, recorded)
        time.sleep(0.3)
        # Pad 1 ends after 432 ms and the stream rests 300 ms later; the first mark comes
        # once it rests, the second while pad 7 plays, the third between pad 7 and pad 6.
        driver = subprocess.Popen(
            command(DRIVER, *host, "--rest-after", "300", "--dump", work, "play", "1", "sleep",
                    "1500", "mark", "sleep", "500", "play", "7", "sleep", "300", "mark", "sleep",
                    "1000", "play", "6", "sleep", "1000"),
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(driver.kill)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        words = []
        for _ in range(2):
            self.assertEqual(driver.stdout.readline(), "mark\n")
            words.append(server.stream_rests())
        out, err = overrun.communicate(driver, 30)
        time.sleep(0.3)
        stop_recording(parec)
        self.assert_only_the_notice(subprocess.CompletedProcess([], driver.returncode, out, err))
        self.assertEqual(words, [True, False], "resting, then playing")
        with self.unless_another_node_ran_late(server):
            self.assert_heard(read_f32(recorded), work, (1, 7, 6), 2)

    def test_the_programs_host_rests_and_the_next_hits_are_whole(self):
        self.rest_and_wake(())

    def test_the_pulseaudio_host_rests_corked_and_the_next_hits_are_whole(self):
        self.rest_and_wake(PULSE_HOST)

    def resting_driver(self, server, options, steps):
        """The driver with `options`, once pad 6 has played and its stream rests; `steps`
        follow."""
        driver = subprocess.Popen(
            command(DRIVER, "--rest-after", "100", *options, "play", "6", "sleep", "1000",
                    "mark", *steps),
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(driver.kill)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        self.assertTrue(server.stream_rests())
        return driver

    def test_a_sink_lost_while_resting_gives_one_error_line(self):
        server = start_server(self)
        driver = self.resting_driver(server, (), ("sleep", "1000", "play", "1", "sleep", "300"))
        server.pactl("unload-module", "module-null-sink")
        out, err = overrun.communicate(driver, 30)
        self.assertEqual(driver.returncode, 0, err)
        self.assertEqual(err.splitlines(), [DEVICE_GONE, NOTICE.decode().rstrip("\n")])

    def test_a_resting_stream_follows_the_default_to_another_sink(self):
        server = start_server(self)
        load_sink(server, "other")
        work = tempfile.mkdtemp()
        recorded = os.path.join(work, "other.f32")
        parec = start_recording(server, "other", recorded)
        time.sleep(0.3)
        driver = self.resting_driver(server, ("--dump", work),
                                     ("sleep", "800", "play", "7", "sleep", "1500"))
        server.pactl("set-default-sink", "other")
        out, err = overrun.communicate(driver, 30)
        stop_recording(parec)
        self.assert_only_the_notice(subprocess.CompletedProcess([], driver.returncode, out, err))
        with self.unless_another_node_ran_late(server):
            self.assert_heard(read_f32(recorded), work, (7,), 2)


def shown_sample_format(server):
    """The sink's sample format as the server shows it to its clients, in the lower case
    that pactl takes ("ulaw" is shown as "uLaw")."""
    listed = server.pactl("list", "short", "sinks")
    for line in listed.splitlines():
        fields = line.split("\t")
        if fields[1] == server.sink:
            return fields[3].split()[0].lower()
    raise AssertionError("no sink %s in %r" % (server.sink, listed))


class SinkFormats(unittest.TestCase):
    def test_sink_formats_the_mixer_cannot_write_open_in_the_native_equivalent(self):
        # The server converts; the output keeps the sink's rate, channels and short buffer.
        # PipeWire 0.3 shows every sink in its graph's float format, whatever was asked;
        # PulseAudio and PipeWire 1.x show the format asked for.
        encodings = {"s24le": 2, "s16be": 1, "ulaw": 1, "s32le": 3, "u8": 5, "float32le": F32}
        for sink_format in ("s24le", "s16be", "ulaw", "s32le", "u8"):
            with self.subTest(sink_format=sink_format):
                server = SoundServer(SOURCE_DIR, rate=44100, channels=2, sample_format=sink_format)
                try:
                    shown = shown_sample_format(server)
                    result = run_driver(["play", "1", "sleep", "200"], server.env())
                finally:
                    server.stop()
                old_pipewire = "on PipeWire 0." in (server.name or "")
                self.assertEqual(shown, "float32le" if old_pipewire else sink_format)
                self.assertEqual(result.returncode, 0, result.stderr)
                # On PipeWire the program plays natively, in the graph's float format.
                opened = F32 if server.kind == "pipewire" else encodings[shown]
                self.assertEqual(result.stdout, "opened 2 44100 %d 2048\n" % opened)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


class LostDevice(unittest.TestCase):
    def start_playing(self, server):
        driver = subprocess.Popen(
            command(DRIVER, "play", "7", "mark", "sleep", "1000", "play", "1", "sleep", "200"),
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        time.sleep(0.2)
        return driver

    def assert_one_fault_then_the_notice(self, driver):
        out, err = overrun.communicate(driver, 30)
        self.assertEqual(driver.returncode, 0, err)
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertEqual(lines[0], DEVICE_GONE)
        self.assertEqual(lines[1] + "\n", NOTICE.decode())

    def test_killed_server_gives_one_error_line_and_the_program_carries_on(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        driver = self.start_playing(server)
        os.kill(server.server_pid, signal.SIGKILL)
        self.assert_one_fault_then_the_notice(driver)

    def test_removed_sink_gives_one_error_line(self):
        server = SoundServer(SOURCE_DIR)
        self.addCleanup(server.stop)
        driver = self.start_playing(server)
        server.pactl("unload-module", "module-null-sink")
        self.assert_one_fault_then_the_notice(driver)


class NoServer(unittest.TestCase):
    def test_no_server_is_no_device_and_nothing_else(self):
        env = without_sound_servers(os.environ, tempfile.mkdtemp())
        result = run_driver(["play", "1"], env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: NoDevice\n")
        self.assertEqual(result.stdout, "")

    def test_servers_that_never_answer_do_not_hang_start_up(self):
        # Sockets that accept connections into their backlog and never speak, one for each
        # protocol: PipeWire's own is asked first, then PulseAudio's.
        work = tempfile.mkdtemp()
        env = without_sound_servers(os.environ, work)
        paths = {"PIPEWIRE_REMOTE": os.path.join(work, "pipewire-0"),
                 "PULSE_SERVER": os.path.join(work, "native")}
        for name, path in paths.items():
            silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            silent.bind(path)
            silent.listen(8)
            self.addCleanup(silent.close)
            env[name] = path if name == "PIPEWIRE_REMOTE" else "unix:" + path
        result = run_driver(["play", "1"], env, timeout=15)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Error: NoDevice\n")


if __name__ == "__main__":
    unittest.main()
