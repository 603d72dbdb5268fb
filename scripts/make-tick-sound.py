#!/usr/bin/env python3
"""Writes resources/sounds/tick.wav, the soft tick Pomari plays during focus periods.

The sound is made here rather than taken from a sound theme, none of which has a tick: 30 ms of
two damped partials, like a small clock's escapement, quiet enough to sit under other sounds.

usage: make-tick-sound.py [output path]
"""

import math
import os
import struct
import sys
import wave

RATE = 48000
LENGTH = 0.030
# Partials (Hz, amplitude); a wooden click has no clear pitch, so they are not harmonic.
PARTIALS = ((1900.0, 0.55), (3150.0, 0.30), (5200.0, 0.10))
DECAY = 0.0045  # seconds for the sound to fall to 1/e
ATTACK = 0.0008  # a ramp in, so that the first sample does not crackle


def samples():
    for n in range(int(RATE * LENGTH)):
        t = n / RATE
        envelope = min(t / ATTACK, 1.0) * math.exp(-t / DECAY)
        value = sum(a * math.sin(2 * math.pi * f * t) for f, a in PARTIALS)
        yield int(round(max(-1.0, min(1.0, envelope * value)) * 32767 * 0.8))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "sounds",
                                                             "tick.wav")
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", s) for s in samples()))


if __name__ == "__main__":
    main()
