"""Stands in for a sound card behind ALSA's file plugin, which writes a stream's raw
samples into a pipe and has no clock of its own: takes them from standard input no faster
than real time, so the stream's writes wait as they would on a device, and keeps them.

    alsa_pacer.py OUTPUT RATE CHANNELS FORMAT    (the plugin's %r %c %f)

OUTPUT gets the samples as they arrived; OUTPUT.format gets "RATE CHANNELS FORMAT" first.
"""

import os
import sys
import time

SAMPLE_BYTES = {"FLOAT_LE": 4, "S32_LE": 4, "S24_LE": 4, "S16_LE": 2, "U8": 1, "FLOAT64_LE": 8}
LEAD_SECONDS = 0.02  # how far ahead of the clock the reader may be, as a device buffer is


def main():
    output, rate, channels, sample_format = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        sys.argv[4]
    with open(output + ".format", "w") as f:
        f.write("%d %d %s\n" % (rate, channels, sample_format))
    bytes_per_second = rate * channels * SAMPLE_BYTES.get(sample_format, 4)
    chunk = max(1, bytes_per_second // 200)
    taken = 0
    start = time.monotonic()
    with open(output, "wb", buffering=0) as out:
        while True:
            data = os.read(0, chunk)
            if not data:
                return
            out.write(data)
            taken += len(data)
            ahead = taken / bytes_per_second - (time.monotonic() - start) - LEAD_SECONDS
            if ahead > 0:
                time.sleep(ahead)


if __name__ == "__main__":
    main()
