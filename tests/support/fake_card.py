"""The fake sound card (tests/support/fake_card/fake_card.cpp) as ALSA's default device, and
what it played: each frame with the instant it left for the speaker.

A card is one of the modes:
  rewind      the pointer runs frame by frame on CLOCK_MONOTONIC; what is queued rewinds
  steps       the pointer moves 1 ms of frames at a time, as USB moves
  no-rewind   the card behind alsa-lib's rate plugin at the card's own rate, which can rewind
              nothing (snd_pcm_rewindable is 0 on it) and hands the card whole periods
and may be unplugged (fail_after_ms) some time after its stream first starts.

ALSA reads only the private configuration written here (ALSA_CONFIG_PATH), which loads the
plugin by its path: FAKE_CARD_PLUGIN, set by the tests' CMake, or the one in build/."""

import array
import bisect
import math
import os
import subprocess


SOURCE_DIR = os.environ.get(
    "THWACK_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILT_PLUGIN = os.path.join(SOURCE_DIR, "build", "tests", "support", "fake_card",
                            "libasound_module_pcm_fake_card.so")
MODES = ("rewind", "steps", "no-rewind")

# The recording's encodings: array type codes, how to read them as floats around zero.
ENCODINGS = {
    "FLOAT_LE": ("f", 1.0, 0), "FLOAT64_LE": ("d", 1.0, 0),
    "S32_LE": ("i", 2.0 ** 31, 0), "S24_LE": ("i", 2.0 ** 23, 0), "S16_LE": ("h", 2.0 ** 15, 0),
    "S8": ("b", 2.0 ** 7, 0), "U8": ("B", 2.0 ** 7, 2 ** 7), "U16_LE": ("H", 2.0 ** 15, 2 ** 15),
    "U24_LE": ("I", 2.0 ** 23, 2 ** 23), "U32_LE": ("I", 2.0 ** 31, 2 ** 31),
}


def alsa_config(mode, record, rate=48000, fail_after_ms=None, fail_with=None, formats=None):
    """The configuration text that makes the card in `mode` ALSA's default device, recording
    into `record` (and record + ".log")."""
    if mode not in MODES:
        raise ValueError(mode)
    fields = ['record "%s"' % record]
    if mode == "steps":
        fields.append("step_ms 1")
    if fail_after_ms is not None:
        fields.append("fail_after_ms %d" % fail_after_ms)
    if fail_with is not None:
        fields.append('fail_with "%s"' % fail_with)
    if mode == "no-rewind" and formats is None:
        formats = ["S16_LE"]  # what the rate plugin's converter works in
    if formats is not None:
        fields.append("formats [ %s ]" % " ".join(formats))
    card = "{ type fake_card %s }" % " ".join(fields)
    text = 'pcm_type.fake_card { lib "%s" }\n' % os.environ.get("FAKE_CARD_PLUGIN", BUILT_PLUGIN)
    if mode == "no-rewind":
        # The rate plugin takes integer samples only, and its linear converter at one rate
        # copies them to the card in whole periods.
        text += ("pcm.!default { type rate converter \"linear\" slave { pcm fakecard rate %d } }\n"
                 "pcm.fakecard %s\n" % (rate, card))
    else:
        text += "pcm.!default %s\n" % card
    return text


def write_config(work, mode, **options):
    """Writes the configuration into `work`; its path for ALSA_CONFIG_PATH, and the
    recording's path."""
    record = os.path.join(work, "card.raw")
    for stale in (record, record + ".log"):
        if os.path.exists(stale):
            os.remove(stale)
    path = os.path.join(work, "fake-card.conf")
    with open(path, "w") as f:
        f.write(alsa_config(mode, record, **options))
    return path, record


class Recording:
    """What the card played: `samples[frame]` (first channel, as a float around zero),
    `rate`, `channels`, `format`, how many frames its pointer moves at a time
    (`pointer_step`), the instant each frame played (`instant_of`), and the events of its
    log (`underruns`, `losses`, `starts`, and `rests`: each pause or drop)."""

    def __init__(self, record):
        with open(record + ".log") as f:
            lines = [line.split() for line in f]
        params = [line for line in lines if line[0] == "params"]
        if not params:
            raise AssertionError("the card never started")
        self.format, self.rate, self.channels = params[-1][1], int(params[-1][2]), \
            int(params[-1][3])
        code, scale, offset = ENCODINGS[self.format]
        width = array.array(code).itemsize
        self.frame_bytes = width * self.channels
        values = array.array(code)
        with open(record, "rb") as f:
            data = f.read()
        values.frombytes(data[: len(data) - len(data) % width])
        if self.format in ("S24_LE", "U24_LE"):  # the low three bytes of each word
            values = array.array(code, ((v & 0xFFFFFF) - ((v & 0x800000) << 1)
                                        if code == "i" else v & 0xFFFFFF for v in values))
        self.samples = [(v - offset) / scale for v in values[::self.channels]]
        self.all_samples = values
        self.starts = []  # (frame, ns): the frame played at ns, each next one a frame later
        self.underruns = []  # (frame, ns)
        self.losses = []  # ns
        self.pointer_step = int(next(line for line in lines if line[0] == "pointer")[1])
        self.rests = []  # (frame, ns)
        for line in lines:
            if line[0] in ("start", "underrun", "pause", "stop"):
                event = (int(line[1]) // self.frame_bytes, int(line[2]))
                {"start": self.starts, "underrun": self.underruns, "pause": self.rests,
                 "stop": self.rests}[line[0]].append(event)
            elif line[0] == "lost":
                self.losses.append(int(line[1]))
        self._start_frames = [frame for frame, _ in self.starts]

    def instant_of(self, frame):
        """When `frame` played, in seconds on CLOCK_MONOTONIC (time.monotonic's clock)."""
        at = bisect.bisect_right(self._start_frames, frame) - 1
        if at < 0:
            raise ValueError("frame %d before the card started" % frame)
        start_frame, start_ns = self.starts[at]
        return start_ns / 1e9 + (frame - start_frame) / self.rate

    def sounding_from(self, frame, threshold):
        """The first frame from `frame` on whose first channel is beyond `threshold`, or None."""
        for i in range(frame, len(self.samples)):
            if abs(self.samples[i]) > threshold:
                return i
        return None

    def first_frame_at(self, when):
        """The first frame that played at or after `when` (seconds), or None."""
        for (start_frame, start_ns), end in zip(self.starts, self._start_frames[1:] + [
                len(self.samples)]):
            frame = start_frame + max(0, math.ceil((when - start_ns / 1e9) * self.rate))
            if frame < end:
                return frame
        return None

    def silent_runs(self, frame, frames, shortest):
        """Runs of at least `shortest` frames of exact silence (every channel) within
        `frames` frames from `frame`: (offset, length) each."""
        runs = []
        run = 0
        end = min(frame + frames, len(self.samples))
        silence = ENCODINGS[self.format][2]
        for i in range(frame, end):
            chunk = self.all_samples[i * self.channels:(i + 1) * self.channels]
            if all(v == silence for v in chunk):
                run += 1
                continue
            if run >= shortest:
                runs.append((i - run - frame, run))
            run = 0
        if run >= shortest:
            runs.append((end - run - frame, run))
        return runs


class Hit:
    """A key's hit as the card played it: `latency` (seconds from the key to the instant the
    clip's first frame played; None when not heard within HEARD_WITHIN), its first `frame`,
    and `difference`: the largest difference from the clip as the mixer renders it, over the
    clip's length (0 for a hit played whole, as rendered)."""

    def __init__(self, latency, frame, difference):
        self.latency = latency
        self.frame = frame
        self.difference = difference


HEARD_WITHIN = 0.2  # seconds


def hits_at_speaker(recording, keys, clip):
    """A Hit for each key instant (seconds, CLOCK_MONOTONIC) in `keys`, each of them the
    clip `clip` (its first channel as floats, as the mixer renders it: the audio play
    driver's --dump). A hit is found by its first frame that is not silent at the card's
    resolution, less the frames of the clip before its own first such frame."""
    resolution = 1.5 / ENCODINGS[recording.format][1] if recording.format[0] in "SU" else 0.0
    lead = next(i for i, s in enumerate(clip) if abs(s) > resolution)
    within = int(HEARD_WITHIN * recording.rate)
    hits = []
    for key in keys:
        first = recording.first_frame_at(key)
        onset = None if first is None else recording.sounding_from(first, resolution)
        if onset is None or onset - first > within:
            hits.append(Hit(None, None, None))
            continue
        frame = onset - lead
        played = recording.samples[frame:frame + len(clip)]
        played += [0.0] * (len(clip) - len(played))
        hits.append(Hit(recording.instant_of(frame) - key, frame,
                        max(abs(a - b) for a, b in zip(played, clip))))
    return hits


def hit_inside(recording, earlier, earlier_clip, key):
    """The Hit of a key that begins while the `earlier` Hit (of `earlier_clip`) still plays:
    at the first frame from the key on that differs from the earlier clip (the later clip
    must be loud from its first frame), with no `difference`; None when none within
    HEARD_WITHIN."""
    start = recording.first_frame_at(key)
    if start is None:
        return None
    for frame in range(start, min(start + int(HEARD_WITHIN * recording.rate),
                                  len(recording.samples))):
        offset = frame - earlier.frame
        playing = earlier_clip[offset] if 0 <= offset < len(earlier_clip) else 0.0
        if abs(recording.samples[frame] - playing) > 1e-6:
            return Hit(recording.instant_of(frame) - key, frame, None)
    return None


def read_clip(path, channels):
    """The first channel of a rendering the audio play driver dumped (32-bit float)."""
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return list(samples[::channels])


def mixers_rendering(driver, env, work, pad):
    """Pad `pad` as the mixer renders it on the device ALSA's configuration in `env` names:
    the first channel, from the audio play driver (`driver`: the command list that runs it)."""
    dump = os.path.join(work, "rendering")
    os.makedirs(dump, exist_ok=True)
    result = subprocess.run(driver + ["--dump", dump, "play", str(pad), "close"], env=env,
                            capture_output=True, text=True, timeout=60, check=False)
    if result.returncode != 0:
        raise AssertionError("the audio play driver failed: %s" % result.stderr)
    channels = int(result.stdout.split()[1])
    return read_clip(os.path.join(dump, "pad-%d.f32" % pad), channels)
