#!/usr/bin/env python3
"""Counts ThreadSanitizer reports, setting apart those that are Qt's own locked bookkeeping.

Qt is not instrumented and its locks are futexes ThreadSanitizer cannot see, so two threads changing one of
Qt's private lists under Qt's own lock look like a race. The functions doing it are internal (no exported
name), so a suppression cannot name them: they are listed here by their address in one exact build of
QtCore (its build id), each with what it changes. A report is Qt's own only when every access is made by
QtCore itself, and one of them at such a place or both on threads with no frame of ours at the time (a pool
thread between tasks); with another QtCore build the list is empty and every report counts.

    qt_own_races.py REPORT_FILE...   prints "<reports> <ours>" and lists Qt's own ones on stderr
"""
import pathlib
import re
import sys

QTCORE = pathlib.Path("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")
QTCORE_BUILD_ID = "6976b895aa51ea4619aaa4d7f19f2b055ad05f7d"  # Debian 12's libqt6core6 6.4.2+dfsg-10
QTCORE_OWN = {
    # QCoreApplication::postEvent making room in the receiving thread's posted-event list (QPostEvent
    # entries; the list's own mutex). Qt's HTTP thread and the main thread both post to the HTTP thread.
    0x34730E: "a thread's posted-event list",
    # QPostEventList::addEvent inserting by priority into the same list (it calls the function above).
    0x1EDC4C: "a thread's posted-event list",
    # A pool thread putting itself back on QThreadPool's list of idle threads after a task (the pool's
    # mutex); QtGui's raster fills run several such tasks at once.
    0x257929: "QThreadPool's list of idle threads",
    # Qt's clean-up of a sender's orphaned connections, on whichever thread emits or disconnects next: it
    # frees the connection, its queued-argument types (made at its first queued emission, on the emitting
    # thread) and old signal lists, handed over through Qt's atomics. Our slot objects in them are freed
    # through QtHandoffs.cpp, which orders that.
    0x15D9AA: "a sender's orphaned connections",
    0x15D9B7: "a sender's orphaned connections",
    0x15DA0C: "a sender's orphaned connections",
    # A starting QThread freeing the list of objects moved to it before it ran (QThreadPrivate's mutex).
    0x1F0E9C: "a new thread's list of objects moved to it",
    0x1F0EA9: "a new thread's list of objects moved to it",
}


def build_id(path):
    data = path.read_bytes()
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
FRAME = re.compile(r"^\s+#\d+ .*\((\S+?)\+0x([0-9a-f]+)\)\s*$")


def accesses(report):
    """For each access of a report: its frames outside the runtime as (module, offset); None when the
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
            match = FRAME.match(follow)
            if not match:
                break
            if "libtsan" not in match.group(1):
                frames.append((match.group(1), int(match.group(2), 16)))
        result.append(frames)
    return result


def ours(module):
    # Our code is linked into the programs; Qt, glibc and the C++ runtime are shared libraries.
    return ".so" not in module


def is_qt_own(report, sites):
    """What Qt list a report is about, or None when it may involve our code."""
    if "WARNING: ThreadSanitizer: data race" not in report:
        return None
    stacks = accesses(report)
    if not stacks or any(s == [] for s in stacks):
        return None
    restored = [s for s in stacks if s is not None]
    if not restored or not all(s[0][0].startswith("libQt6Core.so") for s in restored):
        return None  # an access made by our code, or by another library
    known = [sites[s[0][1]] for s in restored if s[0][1] in sites]
    if known:
        return known[0]
    # QtCore's bookkeeping on threads with no frame of ours at the time (a pool thread between tasks): no
    # code of ours can be part of it. Needs both stacks.
    if len(restored) == len(stacks) and sites and not any(ours(m) for s in restored for m, _ in s):
        return "QtCore on threads outside our code"
    return None


def main(paths):
    sites = QTCORE_OWN if build_id(QTCORE) == QTCORE_BUILD_ID else {}
    if not sites:
        print("qt_own_races: another QtCore build, every report counts", file=sys.stderr)
    total = ours = 0
    for path in paths:
        text = pathlib.Path(path).read_text(errors="replace")
        for report in text.split("==================\nWARNING:")[1:]:
            report = "WARNING:" + report
            total += 1
            what = is_qt_own(report, sites)
            if what:
                print(f"  Qt's own ({what}): {path}", file=sys.stderr)
            else:
                ours += 1
    print(total, ours)


if __name__ == "__main__":
    main(sys.argv[1:])
