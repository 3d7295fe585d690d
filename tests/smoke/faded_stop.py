#!/usr/bin/python3
"""Judges how a steady tone ended in a recording of one stream (raw s16le
stereo): it played, it ends in silence, and it faded out on the way, with
no step between neighbouring samples larger than the tone's own (a linear
5 ms fade adds almost nothing to it; a cut adds up to the tone's peak).
usage: faded_stop.py <recording> <rate> <tone Hz> <frame from which to judge>
Prints what it found; exit 1 when the tone did not end so.
       faded_stop.py playing <rate> <recording>...
Exit 0 when the last quarter of a second of each recording holds the tone
in every 10 ms, so that judging can start there.
       faded_stop.py levels <rate> <recording>...
Prints the last 4 s of each, a character per 10 ms: # the tone, - less,
. silence."""
import math
import sys

import numpy


def read(path):
    frames = numpy.fromfile(path, dtype="<i2")
    return frames[: len(frames) // 2 * 2].reshape(-1, 2).astype(numpy.float64)


def playing(rate, paths):
    piece = rate // 100
    for path in paths:
        try:
            x = read(path)[-(rate // 4):]
        except FileNotFoundError:
            return 1  # the recorder has not begun
        if len(x) < rate // 4:
            return 1
        peaks = numpy.abs(x[: len(x) // piece * piece]).reshape(-1, piece, 2).max(axis=1)
        if peaks.min() < 32768 / 10:
            return 1
    return 0


def levels(rate, paths):
    piece = rate // 100
    for path in paths:
        try:
            x = read(path)[-4 * rate:, 0]
        except FileNotFoundError:
            print("%s: none" % path)
            continue
        peaks = numpy.abs(x[: len(x) // piece * piece]).reshape(-1, piece).max(axis=1)
        print("%s: %s" % (path, "".join("#" if p > 32768 / 10 else "-" if p > 100 else "." for p in peaks)))
    return 0


def main():
    if sys.argv[1] == "levels":
        return levels(int(sys.argv[2]), sys.argv[3:])
    if sys.argv[1] == "playing":
        return playing(int(sys.argv[2]), sys.argv[3:])
    path, rate, tone, start = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    frames = read(path)
    window = rate // 20  # 50 ms
    start = max(0, min(start, len(frames) - 3 * window))
    x = frames[start:]
    if len(x) < 3 * window:
        print("%s: only %d frames recorded" % (path, len(frames)))
        return 1
    failed = False
    first = x[:window]
    peak = numpy.abs(first).max(axis=0)
    level = 20 * math.log10(max(peak.min(), 1) / 32768)
    print("%s: the tone's peak %.1f dBFS at the judged start" % (path, level))
    if level < -20:
        print("  the tone does not play where the judging starts")
        failed = True
    last = x[-window:]
    rest = 20 * math.log10(max(numpy.abs(last).max(), 1) / 32768)
    if rest > -60:
        print("  the last 50 ms are not silent (peak %.1f dBFS): the stream did not stop" % rest)
        failed = True
    own = 2 * math.pi * tone / rate * peak
    steps = numpy.abs(numpy.diff(x, axis=0))
    where = steps.argmax(axis=0)
    for channel in (0, 1):
        largest = steps[where[channel], channel]
        # Where the tone fell below half its peak: its end as heard.
        loud = numpy.nonzero(numpy.abs(x[:, channel]) > peak[channel] / 2)[0]
        end = loud[-1] if len(loud) else 0
        print("  channel %d: largest step %.0f, the tone's own %.0f (%.2f times), %.1f ms from its end" % (
            channel, largest, own[channel], largest / max(own[channel], 1), (where[channel] - end) * 1000.0 / rate))
        if largest > own[channel] * 1.05:
            print("  channel %d: a step of %.0f: the stream was cut, not faded" % (channel, largest))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
