#!/usr/bin/env python3
"""Where a running process's resident memory goes.

    bench/rss_by_mapping.py PID

Sums /proc/PID/smaps per mapping: each shared library and the program (text and data together), the heap,
thread stacks (an 8 MiB mapping behind a guard page) and other anonymous memory (malloc arenas of other
threads, large allocations). Columns in kB: Rss (what VmRSS counts), Pss (shared pages divided among their
users), private dirty (the process's own written pages), private clean, shared clean.
"""
import collections
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
FIELDS = ("Rss", "Pss", "Private_Dirty", "Private_Clean", "Shared_Clean")


def mappings(pid):
    cur = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                if cur:
                    yield cur
                size = int(m.group(2), 16) - int(m.group(1), 16)
                cur = {"name": m.group(4).strip(), "perms": m.group(3), "size": size}
                continue
            key, _, value = line.partition(":")
            if cur is not None and key in FIELDS:
                cur[key] = int(value.split()[0])
    if cur:
        yield cur


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    totals = collections.defaultdict(collections.Counter)
    previous = None
    for m in mappings(sys.argv[1]):
        name = m["name"]
        if name.startswith("/"):
            name = re.sub(r"\.so[.0-9]*$", "", name.rsplit("/", 1)[-1])
        elif not name:
            after_guard = previous is not None and not previous["name"] and previous["perms"] == "---p"
            name = "[thread stack]" if after_guard and m["size"] >= 8 << 20 else "[anonymous]"
        for k in FIELDS:
            totals[name][k] += m.get(k, 0)
        previous = m
    rows = sorted(((n, c) for n, c in totals.items() if c["Rss"]), key=lambda r: -r[1]["Rss"])
    print(f"{'mapping':32s} {'Rss':>7s} {'Pss':>7s} {'PrivDirty':>9s} {'PrivClean':>9s} {'ShClean':>7s}")
    grand = collections.Counter()
    for name, c in rows:
        grand.update(c)
        print(f"{name[:32]:32s} {c['Rss']:7d} {c['Pss']:7d} {c['Private_Dirty']:9d} {c['Private_Clean']:9d} "
              f"{c['Shared_Clean']:7d}")
    print(f"{'total':32s} {grand['Rss']:7d} {grand['Pss']:7d} {grand['Private_Dirty']:9d} "
          f"{grand['Private_Clean']:9d} {grand['Shared_Clean']:7d}")


if __name__ == "__main__":
    main()
