# shellcheck shell=bash
# The rig that bench/echo_delay.sh and bench/device_gone.sh share, sourced by them once they run in their
# private network namespace: a work folder, the processes they start (each stopped by its own pid, nothing
# else touched), the private PulseAudio the UAs play to and capture from, and the engine's UA (qp_echo_ua)
# registered with a SIPp registrar. Expects ROOT, OUT (empty for a folder inside the work folder) and UA_BIN.

QP_PORT=5080 REG_PORT=6080
PIDS=()
stop_pid() {   # TERM, up to 5 s, then KILL
    local p=$1 i
    kill -TERM "$p" 2>/dev/null || return 0
    for i in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
    return 0
}
rig_cleanup() {
    local p
    for p in "${PIDS[@]}"; do stop_pid "$p"; done
    [ "$OUT" = "$WORK/out" ] || rm -rf "$WORK"
}
rig_work() {   # name: the work folder /tmp/name.XXXXXX, removed on exit unless it holds the output
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    OUT=${OUT:-$WORK/out}
    mkdir -p "$OUT" "$WORK/run" "$WORK/home"
    chmod 700 "$WORK/run"
    trap rig_cleanup EXIT
    trap 'exit 130' INT TERM
}
wait_udp() { local i; for i in $(seq 300); do ss -Hlun "sport = :$1" | grep -q . && return 0; sleep 0.1; done; return 1; }

# Its own socket and folders, no hardware; stdin adds lines to its start-up script after the protocol module.
pulse_start() {
    { echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$WORK/native"; cat; } >"$WORK/server.pa"
    unset PULSE_SINK PULSE_SOURCE DISPLAY DBUS_SESSION_BUS_ADDRESS
    export XDG_RUNTIME_DIR=$WORK/run PULSE_RUNTIME_PATH=$WORK/run/pulse PULSE_STATE_PATH=$WORK/state \
           HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config PULSE_SERVER=unix:$WORK/native
    pulseaudio -n -F "$WORK/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
        --realtime=no --high-priority=no --log-target=stderr </dev/null >"$OUT/pulseaudio.log" 2>&1 &
    PIDS+=($!)
    local i
    for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start (see $OUT/pulseaudio.log)" >&2; exit 1; }
}

# tag [command...]: the registrar (REG_PID) first, as the engine answers calls on a registered line only, then
# the UA (UA_PID), run under the command if given; fails when the UA has not registered within 10 s.
start_qp_ua() {
    local tag=$1 i
    shift
    REG_PID='' UA_PID=''
    sipp -sf "$ROOT/testing/sipp/engine_registrar.xml" -i 127.0.0.1 -p $REG_PORT -mp 26080 -m 1000 -nostdin \
        -key nonce "QPBXN010001:5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f" -key user 201 -key password pw-201 \
        -key ua "QorPBX 14.2.0" </dev/null >"$OUT/registrar_$tag.log" 2>&1 &
    REG_PID=$!
    wait_udp $REG_PORT || return 1
    "$@" "$UA_BIN" $QP_PORT $REG_PORT </dev/null >"$OUT/ua_$tag.log" 2>&1 &
    UA_PID=$!
    for i in $(seq 100); do grep -q REGISTERED "$OUT/ua_$tag.log" && return 0; sleep 0.1; done
    return 1
}
