#!/usr/bin/env python3
"""Counts ThreadSanitizer reports, setting apart those in which none of our code takes part.

Qt is not instrumented and its locks are futexes ThreadSanitizer cannot see, so two of Qt's threads changing
one of Qt's private lists under Qt's own lock look like a race (a pool thread putting itself back on the
pool's idle list between tasks). The functions doing it are internal (no exported name), so a suppression
cannot name them. A report is set apart only when every access's stack was restored and none holds a frame
of ours (code from this source tree): a race with our code anywhere on either side counts, whatever library
made the access. ThreadSanitizer's stacks hold the instrumented functions and the library function that
called into the runtime, so Qt's own work on Qt's own threads, or in Qt's event loop, has no frame of ours.

    qt_own_races.py REPORT_FILE...   prints "<reports> <ours>" and lists the others on stderr
"""
import pathlib
import re
import sys

# Frames of our code name a file of this tree (the tests are built with line tables).
ROOT = str(pathlib.Path(__file__).resolve().parents[2]) + "/"

ACCESS = re.compile(r"^  (?:Previous )?(?:atomic )?(?:[Rr]ead|[Ww]rite) of size \d+ at ")
FRAME = re.compile(r"^\s+#\d+ ")
MODULE = re.compile(r"\((\S+?)\+0x[0-9a-f]+\)\s*$")


def accesses(report):
    """For each access of a report: whether each of its frames outside the runtime is ours; None when the
    stack could not be restored."""
    lines = report.splitlines()
    result = []
    for i, line in enumerate(lines):
        if not ACCESS.match(line):
            continue
        frames = []
        for follow in lines[i + 1 :]:
            if "[failed to restore the stack]" in follow:
                frames = None
                break
            if not FRAME.match(follow):
                break
            match = MODULE.search(follow)
            if match and "libtsan" in match.group(1):
                continue
            # A frame of no known module may be ours.
            frames.append((match.group(1) if match else "?", not match or ROOT in follow))
        result.append(frames)
    return result


def not_ours(report):
    """The library a report is about when none of our code takes part in it, else None."""
    if "WARNING: ThreadSanitizer: data race" not in report:
        return None
    stacks = accesses(report)
    if len(stacks) < 2 or any(not s for s in stacks):
        return None  # an access without a restored stack may be ours
    if any(ours for s in stacks for _, ours in s):
        return None
    return " and ".join(sorted({s[0][0] for s in stacks}))


def main(paths):
    total = counted = 0
    for path in paths:
        text = pathlib.Path(path).read_text(errors="replace")
        for report in text.split("==================\nWARNING:")[1:]:
            report = "WARNING:" + report
            total += 1
            what = not_ours(report)
            if what:
                print(f"  none of ours ({what}): {path}", file=sys.stderr)
            else:
                counted += 1
    print(total, counted)


if __name__ == "__main__":
    main(sys.argv[1:])
