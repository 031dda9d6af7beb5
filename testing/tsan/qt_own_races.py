#!/usr/bin/env python3
"""Counts ThreadSanitizer reports, setting apart those in which none of our code takes part.

Qt is not instrumented and its locks are futexes ThreadSanitizer cannot see, so two of Qt's threads changing
one of Qt's private lists under Qt's own lock look like a race (a pool thread putting itself back on the
pool's idle list between tasks). The functions doing it are internal (no exported name), so a suppression
cannot name them. A report is set apart only when every access's stack was restored and none holds a frame
of ours (code from this source tree): a race with our code anywhere on either side counts, whatever library
made the access. ThreadSanitizer's stacks hold the instrumented functions and the library function that
called into the runtime, so Qt's own work on Qt's own threads, or in Qt's event loop, has no frame of ours.

One more kind is set apart, pinned to one exact build of QtCore (its build id): a race inside two of Qt's
private lists, changed under Qt's own mutex by whichever thread posts an event or moves an object to a
thread. Our code is on the main thread's stack there (it made the call), so the rule above cannot tell it.
Such a report is set apart only when one access is at a listed place of QtCore's list code and no access is
made by our code (each restored access's own frame is QtCore's); with another QtCore build nothing is.

    qt_own_races.py REPORT_FILE...   prints "<reports> <ours>" and lists the others on stderr
"""
import pathlib
import re
import sys

# Frames of our code name a file of this tree (the tests are built with line tables).
ROOT = str(pathlib.Path(__file__).resolve().parents[2]) + "/"

QTCORE = pathlib.Path("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")
QTCORE_BUILD_ID = "6976b895aa51ea4619aaa4d7f19f2b055ad05f7d"  # Debian 12's libqt6core6 6.4.2+dfsg-10
# Places in QtCore's list code (found from the disassembly and the reports' addresses).
QTCORE_LISTS = {
    # A thread's posted-event list: making room, inserting by priority, taking events out on its thread.
    0x34730E: "a thread's posted-event list",
    0x1EDC4C: "a thread's posted-event list",
    0x1F0BBA: "a thread's posted-event list",
    # A starting QThread freeing the list of objects moved to it before it ran.
    0x1F0E9C: "a new thread's list of objects moved to it",
    0x1F0EA9: "a new thread's list of objects moved to it",
}


def build_id(path):
    try:
        data = path.read_bytes()
    except OSError:
        return None
    at = data.find(b"GNU\x00")
    while at >= 0:
        # An ELF note: namesz, descsz, type (3 = build id), "GNU\0", then the id.
        descsz = int.from_bytes(data[at - 8 : at - 4], "little")
        kind = int.from_bytes(data[at - 4 : at], "little")
        if kind == 3 and 0 < descsz <= 64:
            return data[at + 4 : at + 4 + descsz].hex()
        at = data.find(b"GNU\x00", at + 4)
    return None

ACCESS = re.compile(r"^  (?:Previous )?(?:atomic )?(?:[Rr]ead|[Ww]rite) of size \d+ at ")
FRAME = re.compile(r"^\s+#\d+ ")
MODULE = re.compile(r"\((\S+?)\+0x([0-9a-f]+)\)\s*$")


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
            offset = int(match.group(2), 16) if match else -1
            frames.append((match.group(1) if match else "?", not match or ROOT in follow, offset))
        result.append(frames)
    return result


def not_ours(report, list_places=None):
    """What a report is about when none of our code takes part in it, else None."""
    if "WARNING: ThreadSanitizer: data race" not in report:
        return None
    stacks = accesses(report)
    if len(stacks) < 2 or any(s == [] for s in stacks):
        return None
    restored = [s for s in stacks if s is not None]
    if len(restored) == len(stacks) and not any(ours for s in stacks for _, ours, _ in s):
        return " and ".join(sorted({s[0][0] for s in stacks}))
    # Qt's private lists: one access in their code, none made by ours (a lost stack only beside it).
    made_by_qtcore = all(s[0][0].startswith("libQt6Core.so") for s in restored)
    listed = [list_places[s[0][2]] for s in restored if s[0][2] in (list_places or {})]
    if made_by_qtcore and listed:
        return listed[0]
    return None


def main(paths):
    places = QTCORE_LISTS if build_id(QTCORE) == QTCORE_BUILD_ID else {}
    total = counted = 0
    for path in paths:
        text = pathlib.Path(path).read_text(errors="replace")
        for report in text.split("==================\nWARNING:")[1:]:
            report = "WARNING:" + report
            total += 1
            what = not_ours(report, places)
            if what:
                print(f"  none of ours ({what}): {path}", file=sys.stderr)
            else:
                counted += 1
    print(total, counted)


if __name__ == "__main__":
    main(sys.argv[1:])
