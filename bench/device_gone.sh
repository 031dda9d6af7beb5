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
# Usage: bench/device_gone.sh [--build DIR] [--calls N] [--busy | --busy-rt] [--rt-service] [--out DIR]
#   --busy: the UA shares one core with a busy loop, without the right to a real-time priority.
#   --busy-rt: the same core and loop, with the priority the UA asks for where it may have it (as root).
#   --rt-service: the UA runs as the ordinary user $RT_USER (default qptest) and its media clocks, refused a
#     real-time priority, ask the desktop's real-time service: a private rtkit-daemon with polkitd on a
#     private system bus, and a polkit rule granting that user seen only in this script's mount namespace.
#     Each call's line then counts what the UA's clocks got. Needs root and the rtkit package.
# Needs: pulseaudio, pactl, sipp, python3-numpy (for $PY, default /usr/bin/python3).
set -u
PY=${PY:-/usr/bin/python3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=$ROOT/build CALLS=20 OUT= BUSY=0 RTS=0
RT_USER=${RT_USER:-qptest}
while [ $# -gt 0 ]; do case $1 in
    --build) BUILD=$2; shift 2;; --calls) CALLS=$2; shift 2;; --out) OUT=$2; shift 2;; --busy) BUSY=1; shift;; --busy-rt) BUSY=2; shift;;
    --rt-service) RTS=1; shift;;
    *) echo "unknown option $1" >&2; exit 2;; esac; done
# The real-time service's client is in a program of its own: the engine's UA links nothing above the engine.
UA_NAME=qp_echo_ua
[ "$RTS" = 1 ] && UA_NAME=qp_echo_ua_rt
UA_BIN=$BUILD/bench/$UA_NAME
[ -x "$UA_BIN" ] || { echo "build $UA_NAME first (cmake --build $BUILD --target $UA_NAME)" >&2; exit 2; }

if [ -z "${QP_GONE_NETNS:-}" ]; then
    export QP_GONE_NETNS=1
    # A mount namespace of its own too for the service's polkit rule.
    exec unshare --net $([ "$RTS" = 1 ] && echo --mount) -- bash -c 'ip link set lo up && exec "$@"' bash "$0" \
        --build "$BUILD" --calls "$CALLS" ${OUT:+--out "$OUT"} $([ "$BUSY" = 1 ] && echo --busy) \
        $([ "$BUSY" = 2 ] && echo --busy-rt) $([ "$RTS" = 1 ] && echo --rt-service)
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

# --- the real-time service (--rt-service) --------------------------------------------------------------------
has_name() { dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'; }
if [ "$RTS" = 1 ]; then
    # The UA's user reaches the sound server and the bus through the work folder.
    chmod 711 "$WORK"
    cat >"$WORK/system-bus.conf" <<BUSCONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$WORK/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
BUSCONF
    dbus-daemon --config-file="$WORK/system-bus.conf" --nofork --nopidfile >"$OUT/system-bus.log" 2>&1 &
    PIDS+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/system_bus
    for i in $(seq 50); do [ -S "$WORK/system_bus" ] && break; sleep 0.1; done
    # Without a login session polkit grants the service's actions to nobody: a rule for the UA's user, over
    # the system's rules in this mount namespace only.
    mkdir -p "$WORK/polkit-rules"
    cat >"$WORK/polkit-rules/50-device-gone.rules" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0 && subject.user == "$RT_USER")
        return polkit.Result.YES;
});
RULES
    [ "$(findmnt -n -o PROPAGATION /)" = private ] || { echo "not in a private mount namespace" >&2; exit 1; }
    mount --bind "$WORK/polkit-rules" /etc/polkit-1/rules.d || exit 1
    /usr/lib/polkit-1/polkitd --no-debug >"$OUT/polkitd.log" 2>&1 &
    PIDS+=($!)
    for i in $(seq 100); do has_name org.freedesktop.PolicyKit1 && break; sleep 0.1; done
    # Through a pipe: the daemon limits its own file size to nothing.
    /usr/libexec/rtkit-daemon --stderr </dev/null >/dev/null 2> >(cat >"$OUT/rtkit.log") &
    PIDS+=($!)
    for i in $(seq 100); do has_name org.freedesktop.RealtimeKit1 && break; sleep 0.1; done
    has_name org.freedesktop.RealtimeKit1 || { echo "rtkit-daemon did not start (see $OUT/rtkit.log)" >&2; exit 1; }
fi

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
[ "$RTS" = 1 ] && RUN+=(env QP_ECHO_UA_RT_SERVICE=1 setpriv --reuid="$RT_USER" --regid="$RT_USER" --init-groups --)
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
    # What the real-time service gave the UA's clocks (--rt-service): one line per clock thread.
    try:
        ua = open(f"{out}/ua_call_{c}.log", errors="replace").read().splitlines()
    except OSError:
        ua = []
    got = {k: sum(k in l for l in ua) for k in ("real-time priority", "nice -", "service refused", "unavailable")}
    service = " service: " + ", ".join(f"{k.strip()} {n}" for k, n in got.items() if n) if any(got.values()) else ""
    print(f"call_{c}: packets={r['rtp_rx']} longest-gap={gap:.1f} ms ts-minus-wall min={lo:.1f} max={hi:.1f} "
          f"last={last:.1f} ms{service}")
if gaps:
    print(f"{len(gaps)} calls: longest gap {max(gaps):.1f} ms (calls over 60 ms: {sum(g > 60 for g in gaps)}); "
          f"timestamps against the wall clock: lowest {min(lows):.1f} ms, last of each call "
          f"{min(lasts):.1f}..{max(lasts):.1f} ms")
PY
echo "logs: $OUT"
