#!/usr/bin/env python3
"""Generates the application's own sounds as small WAV files in resources/sounds.

Touch tones are the standard DTMF pairs; the dial, calling and busy tones follow the common 425 Hz cadences;
the ring, intercom, tweet and chat sounds are simple synthetic chimes. 8 kHz, 16-bit mono. Run it again to
change a sound.
"""
import math
import os
import struct
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "resources", "sounds")
RATE = 8000


def tone(freqs, seconds, level=0.35, fade=0.005):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / fade, (seconds - t) / fade) if fade > 0 else 1.0
        v = sum(math.sin(2 * math.pi * f * t) for f in freqs) / max(1, len(freqs))
        out.append(level * env * v)
    return out


def sweep(f0, f1, seconds, level=0.3):
    n = int(RATE * seconds)
    out, phase = [], 0.0
    for i in range(n):
        f = f0 + (f1 - f0) * i / n
        phase += 2 * math.pi * f / RATE
        env = min(1.0, i / 40, (n - i) / 40)
        out.append(level * env * math.sin(phase))
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    with wave.open(os.path.join(OUT, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


def main():
    os.makedirs(OUT, exist_ok=True)
    rows = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477), "4": (770, 1209), "5": (770, 1336),
            "6": (770, 1477), "7": (852, 1209), "8": (852, 1336), "9": (852, 1477), "star": (941, 1209),
            "0": (941, 1336), "hash": (941, 1477)}
    for key, pair in rows.items():
        write("dtmf-" + key, tone(pair, 0.15))
    write("dialtone", tone([425], 1.0, fade=0))
    write("silence", silence(0.5))
    write("alerting", tone([425], 1.0) + silence(4.0))
    write("busy", tone([425], 0.5) + silence(0.5))
    write("tweeting", sweep(1800, 2600, 0.08) + silence(0.04) + sweep(1800, 2600, 0.08))
    write("intercom", tone([880], 0.15) + silence(0.1) + tone([1320], 0.25))
    write("ringtone", (tone([440, 480], 0.4) + silence(0.2)) * 2 + silence(1.8))
    write("Default", tone([1046], 0.12) + tone([1318], 0.2))


if __name__ == "__main__":
    main()
