#!/usr/bin/env bash
# QorPhone's start-up and memory, measured the way the project's figures of other softphones were: under
# Xvfb in a private network namespace (loopback only), the time from exec to the first viewable top-level
# window of at least 200x150 owned by the process (polled every 20 ms with xdotool), and VmRSS 30 s after
# exec, then the CPU it uses over a window of W seconds after that (user + system time from /proc, as a share
# of one core, with its context switches per second: how often something wakes it). Two cases: idle
# (registered with SIPp, logged in to the fake PBX with its small directory) and with N contacts (default
# 10,000) in the fake PBX's phonebook and G presence groups (default 200) over 1,000 more extensions. Run on
# demand, never by ctest.
# Usage: bench/gui_startup.sh [--build DIR] [--repeats R] [--settle S] [--cpu-window W] [--contacts N] [--groups G]
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${QP_BENCH_IN_NETNS:-}" ]; then
    export QP_BENCH_IN_NETNS=1
    # Loopback, plus a veth pair that never leaves the namespace: QorPhone starts its engine only with a
    # usable interface; SIP and the API still run on 127.0.0.1.
    exec unshare --net -- bash -c 'ip link set lo up && ip link add eth0 type veth peer name eth1 &&
        ip addr add 192.0.2.77/24 dev eth0 && ip link set eth0 up && ip link set eth1 up && exec "$@"' \
        bash bash "$0" "$@"
fi
BUILD="$here/build"; REPEATS=3; SETTLE=30; CPU_WINDOW=30; CONTACTS=10000; NGROUPS=200
while [ $# -gt 0 ]; do case $1 in
    --build) BUILD=$2; shift 2;; --repeats) REPEATS=$2; shift 2;;
    --settle) SETTLE=$2; shift 2;; --cpu-window) CPU_WINDOW=$2; shift 2;;
    --contacts) CONTACTS=$2; shift 2;; --groups) NGROUPS=$2; shift 2;;
    *) echo "unknown argument $1" >&2; exit 2;; esac; done
QORPHONE="$BUILD/app/main/qorphone"; IMPORT="$BUILD/bench/qp_import_profile"; FAKEPBX="$BUILD/testing/fakepbx/fakepbx"
for f in "$QORPHONE" "$IMPORT" "$FAKEPBX"; do
    [ -x "$f" ] || { echo "missing $f: build qorphone, qp_import_profile and fakepbx first" >&2; exit 2; }
done
OUT=$(mktemp -d /tmp/qp-gui-bench.XXXXXX)
PIDS=()
stop_pid() {
    local p=$1 i
    kill -TERM "$p" 2>/dev/null || return 0
    for i in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; return 0
}
cleanup() { local p; for p in "${PIDS[@]}"; do stop_pid "$p"; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM
# Bash's own clock: no process started per reading, so polling adds as little as it can to what it measures.
now_s() { echo "$EPOCHREALTIME"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 -noreset 2>"$OUT/xvfb.log")
read -r -t 15 dnum <&3 || { echo "Xvfb did not start" >&2; cat "$OUT/xvfb.log" >&2; exit 1; }
XVFB=$(pgrep -n -x Xvfb); PIDS+=("$XVFB")
export DISPLAY=":$dnum"

# The fake PBX's state: its small directory, or that with N phonebook contacts and G presence groups of ten
# extensions each, drawn from 1,000 more extensions.
python3 - "$here/app/main/tests/fixtures/e2e_pbx.json" "$OUT/pbx_contacts.json" "$CONTACTS" "$NGROUPS" <<'PY'
import json, sys
src, dst, n, g = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
state = json.load(open(src))
state["phonebook"] = state.get("phonebook", []) + [
    {"id": 10000 + i, "type": 1 + i % 2, "firstName": f"First{i}", "lastName": f"Last{i:05d}",
     "number": f"+49301{i:07d}"} for i in range(n)]
extensions = [str(2000 + i) for i in range(1000)]
state["extensions"] = state.get("extensions", []) + [
    {"id": 1000 + i, "type": 1, "number": x, "firstName": f"Ext{i}", "lastName": f"User{i:04d}"}
    for i, x in enumerate(extensions)]
state["groups"] = state.get("groups", []) + [
    {"id": 100 + i, "name": f"Group {i:03d}", "members": [extensions[(i * 10 + k) % 1000] for k in range(10)]}
    for i in range(g)]
json.dump(state, open(dst, "w"))
PY

find_win() {  # first viewable window of the process of at least 200x150
    local w WIDTH HEIGHT
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
        if [ "${WIDTH:-0}" -ge 200 ] && [ "${HEIGHT:-0}" -ge 150 ]; then echo "$w ${WIDTH}x${HEIGHT}"; return 0; fi
    done
    return 1
}

cpu_ticks() {  # user + system clock ticks of a process, all its threads
    awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null
}
switches() {  # context switches of all its threads so far
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches:/{n += $2} END{print n + 0}'
}

run_case() {  # name fixture
    local name=$1 fixture=$2 rep data sip api port apiurl t0 tmap cmap deadline win map_s cpumap_s rss c0 c1 s0 s1 cpu
    local wakeups
    : >"$OUT/$name.txt"
    for rep in $(seq "$REPEATS"); do
        data=$(mktemp -d "$OUT/data.XXXXXX")
        port=$(free_port)
        sipp -sf "$here/testing/sipp/engine_registrar.xml" -i 127.0.0.1 -p "$port" -m 100 \
            -key nonce "QPBXN010001:5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f" -key user 101 -key password s3cret \
            -key ua "QorPBX 14.2.0" -nostdin -nd >"$OUT/sipp_${name}_${rep}.log" 2>&1 &
        sip=$!; PIDS+=("$sip")
        "$FAKEPBX" --port 0 --fixture "$fixture" >"$data/fakepbx.out" 2>&1 &
        api=$!; PIDS+=("$api")
        for i in $(seq 100); do grep -q listening "$data/fakepbx.out" && break; sleep 0.1; done
        apiurl=$(sed -n 's#.*listening on \(http://[^/]*\)/.*#\1#p' "$data/fakepbx.out")
        sed -e "s#@SIP_PORT@#$port#" -e "s#@API_URL@#$apiurl#" "$here/app/main/tests/fixtures/e2e.qorconfig" \
            >"$data/account.qorconfig"
        QORPHONE_DATA_DIR="$data" "$IMPORT" "$data/account.qorconfig" >/dev/null 2>&1 ||
            { echo "import failed" >&2; exit 1; }
        t0=$(now_s)
        env -u DBUS_SESSION_BUS_ADDRESS QORPHONE_DATA_DIR="$data" QT_QPA_PLATFORM=xcb QORPHONE_SIP_BIND=127.0.0.1 \
            "$QORPHONE" </dev/null >"$data/out.log" 2>&1 &
        app=$!; PIDS+=("$app")
        tmap=; cmap=; win=; deadline=$((EPOCHSECONDS + 60))
        while :; do
            if win=$(find_win "$app"); then tmap=$(now_s); cmap=$(cpu_ticks "$app"); break; fi
            kill -0 "$app" 2>/dev/null || break
            [ "$EPOCHSECONDS" -ge "$deadline" ] && break
            sleep 0.02
        done
        sleep "$(python3 -c "print(max(0, $SETTLE - ($(now_s) - $t0)))")"
        rss=$(awk '/^VmRSS:/{print $2}' "/proc/$app/status" 2>/dev/null)
        c0=$(cpu_ticks "$app"); s0=$(switches "$app")
        sleep "$CPU_WINDOW"
        c1=$(cpu_ticks "$app"); s1=$(switches "$app")
        cpu=$(python3 -c "print(round(100 * (${c1:-0} - ${c0:-0}) / $(getconf CLK_TCK) / $CPU_WINDOW, 3))")
        wakeups=$(python3 -c "print(round((${s1:-0} - ${s0:-0}) / $CPU_WINDOW, 1))")
        if [ -n "$tmap" ]; then map_s=$(python3 -c "print(round($tmap - $t0, 3))"); else map_s=none; fi
        cpumap_s=$(python3 -c "print(round(${cmap:-0} / $(getconf CLK_TCK), 2))")
        echo "rep=$rep exec_to_map_s=$map_s cpu_to_map_s=$cpumap_s window=${win:-none} rss_kb_at_${SETTLE}s=${rss:-0} cpu_pct=$cpu switches_per_s=$wakeups registered=$(grep -c 'now REGISTERED' "$data/Logs/sys.log" 2>/dev/null) logged_in=$(grep -c 'API: logged in' "$data/Logs/sys.log" 2>/dev/null)" |
            tee -a "$OUT/$name.txt"
        stop_pid "$app"; stop_pid "$api"; stop_pid "$sip"
    done
}

median() { sort -n | awk '{a[NR]=$1} END{if (NR==0) print "none"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
run_case idle "$here/app/main/tests/fixtures/e2e_pbx.json"
run_case contacts "$OUT/pbx_contacts.json"

map=$(sed -n 's/.*exec_to_map_s=\([0-9.]*\) .*/\1/p' "$OUT/idle.txt" "$OUT/contacts.txt" | median)
idle=$(sed -n "s/.*rss_kb_at_${SETTLE}s=\([0-9]*\).*/\1/p" "$OUT/idle.txt" | awk '{print $1/1024}' | median)
full=$(sed -n "s/.*rss_kb_at_${SETTLE}s=\([0-9]*\).*/\1/p" "$OUT/contacts.txt" | awk '{print $1/1024}' | median)
cpumap=$(sed -n 's/.*cpu_to_map_s=\([0-9.]*\) .*/\1/p' "$OUT/idle.txt" "$OUT/contacts.txt" | median)
cpu_idle=$(sed -n 's/.*cpu_pct=\([0-9.]*\) .*/\1/p' "$OUT/idle.txt" | median)
cpu_full=$(sed -n 's/.*cpu_pct=\([0-9.]*\) .*/\1/p' "$OUT/contacts.txt" | median)
echo
echo "exec -> main window mapped, median s:      $map (target < 0.4; linphone-desktop 0.82)"
echo "CPU time used until then, median s:        $cpumap (less sensitive to the machine's load)"
echo "resident memory ${SETTLE} s after start, idle MiB:     $idle (linphone-desktop 260)"
echo "resident memory ${SETTLE} s after start, $CONTACTS contacts, $NGROUPS groups MiB: $full (target < 80)"
echo "CPU over ${CPU_WINDOW} s after that, idle, API session up, % of a core: $cpu_idle (target <= 0.5)"
echo "CPU over ${CPU_WINDOW} s after that, $CONTACTS contacts, $NGROUPS groups, % of a core: $cpu_full"
echo "runs and logs: $OUT"
