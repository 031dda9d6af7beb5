#!/usr/bin/env bash
# Sending through a sound device that disappears mid-call. Run on demand, never by ctest.
#
# A private PulseAudio (as in bench/echo_delay.sh: a null sink "loop" as the default sink, a remap source over
# its monitor as the default source) serves the call engine's UA (qp_echo_ua). A far end (bench/echo_peer.py)
# calls it and records the RTP that comes back with kernel arrival times. During each call the remap source
# is unloaded, then the null sink, so the UA's capture and then its playback device vanish; both come back
# before the next call. Everything runs in a private network namespace (loopback only).
#
# Output per call: the longest gap between two packets the UA sent (as they arrived), and the UA's RTP
# timestamps against the wall clock (min/max/last of timestamp time minus arrival time since the first
# packet, 0 being the earliest arrival of the first two seconds: a UA that loses time while the device goes
# ends far below zero). Then the worst of each over the calls.
# Usage: bench/device_gone.sh [--build DIR] [--calls N] [--busy | --busy-rt] [--out DIR]
#   --busy: the UA shares one core with a busy loop, without the right to a real-time priority.
#   --busy-rt: the same core and loop, with the priority the UA asks for where it may have it (as root).
# Needs: pulseaudio, pactl, sipp, python3-numpy (for $PY, default /usr/bin/python3).
set -u
PY=${PY:-/usr/bin/python3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=$ROOT/build CALLS=20 OUT= BUSY=0
while [ $# -gt 0 ]; do case $1 in
    --build) BUILD=$2; shift 2;; --calls) CALLS=$2; shift 2;; --out) OUT=$2; shift 2;; --busy) BUSY=1; shift;; --busy-rt) BUSY=2; shift;;
    *) echo "unknown option $1" >&2; exit 2;; esac; done
UA_BIN=$BUILD/bench/qp_echo_ua
[ -x "$UA_BIN" ] || { echo "build qp_echo_ua first (cmake --build $BUILD --target qp_echo_ua)" >&2; exit 2; }

if [ -z "${QP_GONE_NETNS:-}" ]; then
    export QP_GONE_NETNS=1
    exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$0" --build "$BUILD" --calls "$CALLS" \
        ${OUT:+--out "$OUT"} $([ "$BUSY" = 1 ] && echo --busy) $([ "$BUSY" = 2 ] && echo --busy-rt)
fi

. "$HERE/echo_rig.sh"
rig_work qp-device-gone

# --- the private sound server -------------------------------------------------------------------------------
pulse_start </dev/null
devices_up() {   # prints the two module indices: sink, source
    local sink src
    sink=$(pactl load-module module-null-sink sink_name=loop rate=48000 channels=2 \
        sink_properties=device.description=loop) || return 1
    src=$(pactl load-module module-remap-source source_name=loopsrc master=loop.monitor \
        source_properties=device.description=loopsrc) || return 1
    pactl set-default-sink loop && pactl set-default-source loopsrc && echo "$sink $src"
}

# --- the UA ---------------------------------------------------------------------------------------------------
BUSY_PID=
if [ "$BUSY" != 0 ]; then
    taskset -c 0 bash -c 'while :; do :; done' &
    BUSY_PID=$!
    PIDS+=($BUSY_PID)
    # --busy: no real-time priority for the UA's threads (a root shell would otherwise grant it).
    RUN=(taskset -c 0)
    [ "$BUSY" = 1 ] && RUN+=(setpriv --bounding-set -sys_nice --inh-caps -sys_nice --)
else
    RUN=()
fi
one_call() {   # tag
    local tag=$1 mods sink src
    mods=$(devices_up) || { echo "$tag: cannot load the devices" >&2; return 1; }
    read -r sink src <<<"$mods"
    start_qp_ua "$tag" "${RUN[@]}"
    sleep 1
    # 3 s of call before the source goes, 2 s more before the sink goes, 4 s after
    "$PY" "$HERE/echo_peer.py" --ua-port $QP_PORT --sip-port 5062 --rtp-port 7000 --bursts 4 --interval 1 \
        --warmup 3 --tail 4 --seed "$RANDOM" >"$OUT/peer_$tag.json" 2>"$OUT/peer_$tag.err" &
    local peer=$!
    for i in $(seq 100); do [ -n "$(pactl list short source-outputs)" ] && break; sleep 0.1; done
    sleep 3
    pactl unload-module "$src"
    sleep 2
    pactl unload-module "$sink"
    wait "$peer"
    stop_pid "$UA_PID"
    stop_pid "$REG_PID"
}
for c in $(seq "$CALLS"); do one_call "call_$c"; done

# --- summary ------------------------------------------------------------------------------------------------------
"$PY" - "$OUT" "$CALLS" <<'PY' | tee "$OUT/summary.txt"
import json, sys
out, calls = sys.argv[1], int(sys.argv[2])
gaps, lows, lasts = [], [], []
for c in range(1, calls + 1):
    try:
        r = json.load(open(f"{out}/peer_call_{c}.json"))
    except Exception:
        print(f"call_{c}: no result")
        continue
    if "rx_ts_minus_wall_ms_min_max_last" not in r:
        print(f"call_{c}: {r.get('error', 'no RTP')}")
        continue
    gap = r["rx_interarrival_ms_p50_p99_max"][2]
    lo, hi, last = r["rx_ts_minus_wall_ms_min_max_last"]
    gaps.append(gap); lows.append(lo); lasts.append(last)
    print(f"call_{c}: packets={r['rtp_rx']} longest-gap={gap:.1f} ms ts-minus-wall min={lo:.1f} max={hi:.1f} "
          f"last={last:.1f} ms")
if gaps:
    print(f"{len(gaps)} calls: longest gap {max(gaps):.1f} ms (calls over 60 ms: {sum(g > 60 for g in gaps)}); "
          f"timestamps against the wall clock: lowest {min(lows):.1f} ms, last of each call "
          f"{min(lasts):.1f}..{max(lasts):.1f} ms")
PY
echo "logs: $OUT"
