#!/usr/bin/env bash
# Checks that every source file of the project's libraries compiles on its own, as the unity build (which
# compiles files in batches, so one file's includes and using-declarations reach the next) cannot show.
# Configures a non-unity, no-precompiled-header build in build-includes/ and compiles each library source
# there with -fsyntax-only: parsing only, no code, several times faster than building the objects.
# Exit status: non-zero when a file does not compile alone. JOBS sets the parallel compilers (default nproc).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-includes}"
jobs="${JOBS:-$(nproc)}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQP_UNITY=OFF -DQP_PCH=OFF \
  -DQP_BUILD_TESTS=OFF -DQP_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O0" >/dev/null
# The generated API schema header must exist before a file that includes it is parsed. (No library file includes
# moc output itself, so the moc steps, which would build every library first, are left out.)
ninja -C "$build" app/schema/GenericMessage.pb.h >/dev/null

# The library sources of the tree (not tests, galleries, benchmarks or fakes), with their compile commands.
python3 - "$build/compile_commands.json" "$here" >"$build/includes-commands.txt" <<'PY'
import json, shlex, sys
commands, root = sys.argv[1], sys.argv[2] + "/"
for c in json.load(open(commands)):
    f = c["file"]
    rel = f[len(root):] if f.startswith(root) else None
    if not rel or not rel.endswith(".cpp") or "/tests/" in rel or rel.startswith(("bench/", "testing/", "fuzz/")) \
            or "/gallery/" in rel or "_autogen/" in rel:
        continue
    args = shlex.split(c["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c",) or a.startswith("-MD") or a in ("-MF", "-MT"):
            skip = a in ("-MF", "-MT")
            continue
        out.append(a)
    # ccache or a launcher may come first: keep from the compiler on.
    while out and not out[0].endswith(("g++", "c++", "clang++", "clang++-14")):
        out.pop(0)
    print(c["directory"] + "\t" + rel + "\t" + shlex.join(out + ["-fsyntax-only"]))
PY
count=$(wc -l <"$build/includes-commands.txt")
failed="$build/includes-failed.txt"
: >"$failed"
export failed
tr '\n' '\0' <"$build/includes-commands.txt" | xargs -0 -P "$jobs" -I{} bash -c '
  IFS="	" read -r dir file cmd <<<"$1"
  if ! out=$(cd "$dir" && eval "$cmd" 2>&1); then
    { echo "== $file"; echo "$out" | grep -m5 "error"; } >>"$failed"
  fi' _ {}
if [ -s "$failed" ]; then
  cat "$failed"
  echo "check-includes: files that do not compile on their own (of $count):" >&2
  grep -c '^==' "$failed" >&2
  exit 1
fi
echo "check-includes: $count library files compile on their own"
