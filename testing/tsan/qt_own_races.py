#!/usr/bin/env python3
"""Counts ThreadSanitizer reports, setting apart those that are Qt's own locked bookkeeping.

Qt is not instrumented and its locks are futexes ThreadSanitizer cannot see, so two threads changing one of
Qt's private lists under Qt's own lock look like a race. The functions doing it are internal (no exported
name), so a suppression cannot name them: they are listed here by their address in one exact build of
QtCore (its build id), each with what it changes. A report is Qt's own only when one of its accesses is made
at such a place and every access is made by QtCore itself (none by our code); with another QtCore build the
list is empty and every report counts.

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


def first_frames(report):
    """For each access of a report: (module, offset) of its first frame outside the runtime, or None."""
    lines = report.splitlines()
    result = []
    for i, line in enumerate(lines):
        if not ACCESS.match(line):
            continue
        frame = None
        for follow in lines[i + 1 :]:
            if "[failed to restore the stack]" in follow:
                frame = ("?", 0)
                break
            match = FRAME.match(follow)
            if not match:
                break
            if "libtsan" not in match.group(1):
                frame = (match.group(1), int(match.group(2), 16))
                break
        result.append(frame)
    return result


def is_qt_own(report, sites):
    if "WARNING: ThreadSanitizer: data race" not in report:
        return None
    frames = first_frames(report)
    if not frames or any(f is None for f in frames):
        return None
    known = [sites[off] for mod, off in frames if mod.startswith("libQt6Core.so") and off in sites]
    by_qt = all(mod == "?" or mod.startswith("libQt6Core.so") for mod, _ in frames)
    return known[0] if known and by_qt else None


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
