#!/usr/bin/env bash
# Runs the demo host against mmi-sim, from a demo folder of its own.
#
#   examples/demo.sh [--build DIR] [--folder DIR] [--wait SECONDS] [--port PORT] [--interactive]
#
# DIR of --build is a configured and built build folder (default build/);
# the demo folder (default DIR/demo) is written anew: the settings, the
# dictionary, and copies of the demo host, libQVZIZUdad.so and
# libLexor_vc80.so. The host's rpath is $ORIGIN, so it loads the library
# copy beside it, which reads its settings from that folder.
#
# By default mmi-sim plays the operator from demo/operator.json: it types
# into the edit, clicks OK, closes the message box and raises the event.
# The demo's answers are then checked. With --interactive mmi-sim has no
# script and a person does the same on the page whose address is printed.
# mmi-sim listens on PORT, by default a free one (62010, the library's
# default, first when interactive, so that the page keeps its address).
# Every wait is bounded; mmi-sim is stopped whatever happens. Exits 0 when
# the demo and the operator both succeeded.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="build"
folder=""
interactive=0
wait=""
requested_port=""

usage() { echo "usage: $0 [--build DIR] [--folder DIR] [--wait SECONDS] [--port PORT] [--interactive]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || usage; build="$2"; shift 2 ;;
        --folder) [ $# -ge 2 ] || usage; folder="$2"; shift 2 ;;
        --wait) [ $# -ge 2 ] || usage; wait="$2"; shift 2 ;;
        --port) [ $# -ge 2 ] || usage; requested_port="$2"; shift 2 ;;
        --interactive) interactive=1; shift ;;
        *) usage ;;
    esac
done
# A person needs longer than the scripted operator.
if [ -z "$wait" ]; then
    if [ "$interactive" -eq 1 ]; then wait=300; else wait=20; fi
fi
case "$wait" in ''|*[!0-9]*) usage ;; esac
case "$requested_port" in *[!0-9]*) usage ;; esac

fail() { echo "demo: $*" >&2; exit 1; }

[ -f "$build/examples/demo-artifacts.sh" ] || fail "$build/examples/demo-artifacts.sh is missing: configure and build $build first"
build="$(cd "$build" && pwd)"
# shellcheck source=/dev/null
. "$build/examples/demo-artifacts.sh"
for file in "$QVZ_DEMO_HOST" "$QVZ_DEMO_LIBRARY" "$QVZ_DEMO_LEXOR" "$QVZ_DEMO_MMISIM"; do
    [ -f "$file" ] || fail "$file is missing: build $build first"
done
folder="${folder:-$build/demo}"

sim=""
stop_sim() {
    [ -n "$sim" ] || return 0
    kill -TERM "$sim" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=""
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

rm -rf "$folder"
mkdir -p "$folder/lang" "$folder/trace/xml" "$folder/trace/json"
folder="$(cd "$folder" && pwd)"

# Starts mmi-sim on port $1 and sets $port once it listens; false when it
# could not (the port is taken, say).
start_sim() {
    local arguments=(--port "$1")
    [ "$interactive" -eq 1 ] || arguments+=(--script "$here/demo/operator.json" --exit-after-script)
    "$QVZ_DEMO_MMISIM" "${arguments[@]}" >"$folder/mmi-sim.out" 2>&1 &
    sim=$!
    local line
    for _ in $(seq 100); do
        line="$(grep -m1 'listening on' "$folder/mmi-sim.out" 2>/dev/null || true)"
        if [ -n "$line" ]; then
            port="$(sed -n 's/.*listening on [^,]*:\([0-9][0-9]*\),.*/\1/p' <<<"$line")"
            [ -n "$port" ] && return 0
        fi
        kill -0 "$sim" 2>/dev/null || break
        sleep 0.1
    done
    cat "$folder/mmi-sim.out" >&2
    stop_sim
    return 1
}
port=""
if [ -n "$requested_port" ]; then
    start_sim "$requested_port" || fail "mmi-sim did not start on port $requested_port"
elif [ "$interactive" -eq 1 ]; then
    start_sim 62010 || start_sim 0 || fail "mmi-sim did not start"
else
    start_sim 0 || fail "mmi-sim did not start"
fi

cat >"$folder/QVZIZUdad.ini" <<EOF
; Settings of the demo, read by the libQVZIZUdad.so beside this file.
[WebSocket]
AppName=all
ServerAddress=127.0.0.1
WebsocketPort=$port

[CONFIG]
; Seconds for each answer of the server: a missing answer fails the call
; soon instead of after the default 180.
NotificationTimeout=5
; Relative to the host's current folder, this one.
LanguageIniFile=lang/Language.ini
LexorPath=libLexor_vc80.so

[Traces]
; Translation needs both folders, even with the trace files off.
TRACE=Off
PATH_XML=trace/xml
PATH_JSON=trace/json

[LOG]
Application=qvz-demo|QVZDemo
EOF
cat >"$folder/LogQVZIZUdad.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <!-- Relative to the host's current folder, this one. -->
  <appender name="Demo" class="org.apache.log4j.FileAppender">
    <param name="File" value="QVZIZUdad-demo.log"/>
    <param name="Append" value="false"/>
    <param name="Encoding" value="UTF-8"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%d{HH:mm:ss,SSS} %-5p %m%n"/>
    </layout>
  </appender>
  <logger name="QVZDemo">
    <level value="DEBUG"/>
    <appender-ref ref="Demo"/>
  </logger>
</log4j:configuration>
EOF
cp "$here/demo/lang/"* "$folder/lang/"
cp "$QVZ_DEMO_HOST" "$folder/qvz-demo"
cp "$QVZ_DEMO_LIBRARY" "$folder/libQVZIZUdad.so"
ln -s libQVZIZUdad.so "$folder/libQVZIZUdad.so.1"
cp "$QVZ_DEMO_LEXOR" "$folder/libLexor_vc80.so"

echo "== Demo folder $folder, mmi-sim on port $port"
if [ "$interactive" -eq 1 ]; then
    echo "== Open http://127.0.0.1:$port/page/ : type into the edit, click a button, close the message box,"
    echo "   then press \"Event\" beside the edit. Each wait gives up after $wait s."
fi
echo "== The demo host"
demo_rc=0
# Two waits for the operator and about fifteen calls of at most 5 s each.
(cd "$folder" && timeout --foreground --kill-after=5 $((2 * wait + 90)) ./qvz-demo --wait "$wait") 2>&1 |
    tee "$folder/demo.out" || demo_rc=$?

sim_rc=0
if [ "$interactive" -eq 0 ]; then
    # The script's last step sees the application destroyed, then mmi-sim stops.
    for _ in $(seq 150); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$sim" 2>/dev/null; then
        echo "demo: the scripted operator did not finish" >&2
        sim_rc=1
        stop_sim
    else
        wait "$sim" || sim_rc=$?
        sim=""
    fi
else
    stop_sim
fi

echo "== The dialogue, as mmi-sim saw it"
cat "$folder/mmi-sim.out"
echo "== The library's log ($folder/QVZIZUdad-demo.log)"
cat "$folder/QVZIZUdad-demo.log" 2>/dev/null || echo "(none)"

[ "$demo_rc" -eq 0 ] || fail "the demo host exited with $demo_rc"
[ "$sim_rc" -eq 0 ] || fail "mmi-sim exited with $sim_rc"
if [ "$interactive" -eq 0 ]; then
    # What the scripted operator did must have reached the host.
    grep -q '^  clicked: Ok$' "$folder/demo.out" || fail "the click did not reach the host"
    grep -q 'text="Ann"' "$folder/demo.out" || fail "the typed text did not come back in the item's XML"
    grep -q '^  event Changed on Name (edit)$' "$folder/demo.out" || fail "the event did not reach the host"
    # The server got the dictionary's texts, not the keys the host wrote.
    grep -q '"text":"Your name:"' "$folder/mmi-sim.out" || fail "the screen's texts were not translated"
fi
echo "== Demo passed"
