#!/usr/bin/env bash
# The README's minimal host, as a host author meets it: its C source and the
# shell steps that build and run it, taken from the README's section "Using
# the library from a host", against the installed PREFIX:
#
#   check_readme_host.sh PREFIX README
#
# The steps run as written but for the prefix (/opt/qvz there) and the port:
# mmi-sim and the copied QVZIZUdad.ini get a free one instead of 62010, which
# another mmi-sim on this machine may hold. Every call must return 0, the
# operator's script must be done, the example settings must write a log, and
# it all ends within 60 s.
set -euo pipefail
prefix="$1"; readme="$2"
fail() { echo "README host: $*" >&2; exit 1; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

# Each fenced block of the section as block-N.LANG, its indentation removed.
awk -v dir="$work" '
    /^## / { inside = ($0 == "## Using the library from a host") }
    !inside { next }
    !fenced && /^ *```/ {
        fenced = 1; n++; indent = index($0, "`") - 1
        lang = substr($0, indent + 4); file = dir "/block-" n "." (lang == "" ? "txt" : lang)
        printf "" > file; next
    }
    fenced && /^ *```$/ { fenced = 0; close(file); next }
    fenced { print substr($0, indent + 1) >> file }
' "$readme"
host="$(ls "$work"/block-*.c 2>/dev/null | head -1)"
[ -n "$host" ] || fail "no C block in the section"
steps="$(grep -l 'myhost-operator.json' "$work"/block-*.sh 2>/dev/null | head -1)"
[ -n "$steps" ] || fail "no block runs the host with mmi-sim's script"

# A port nobody listens on now, below the range the system hands out for
# port 0 and outgoing connections (from 32768): the other tests' servers,
# which bind port 0 meanwhile, cannot take it before mmi-sim does.
port=""
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || fail "no free port"

mkdir "$work/myhost"
cp "$host" "$work/myhost/myhost.c"
sed -e "s#/opt/qvz#$prefix#g" \
    -e "s#^\(cp .*/examples/\* \.\)\$#\1 \&\& sed -i 's/^WebsocketPort=.*/WebsocketPort=$port/' QVZIZUdad.ini#" \
    -e "s#/mmi-sim #/mmi-sim --port $port #" "$steps" > "$work/steps.sh"
grep -q "WebsocketPort=$port" "$work/steps.sh" && grep -q -- "--port $port" "$work/steps.sh" ||
    fail "the steps no longer copy the examples and start mmi-sim: $(cat "$steps")"

# timeout ends mmi-sim with the steps' shell should the host hang.
(cd "$work" && timeout -k 5 60 bash -u "$work/steps.sh") > "$work/out" 2>&1 || {
    cat "$work/out" >&2; fail "the steps failed or did not end"; }
cat "$work/out"

calls="$(grep -E '^[A-Za-z]+ +-?[0-9]+$' "$work/out" || true)"
[ -n "$calls" ] || fail "the host printed no return codes"
if grep -Ev ' 0$' <<<"$calls"; then fail "a call did not return 0"; fi
grep -q '^ServerWaitForUserAction  *0$' <<<"$calls" || fail "the host had no click"
grep -q '^Disconnect  *0$' <<<"$calls" || fail "the host did not get to Disconnect"
grep -q 'mmi-sim: the script is done' "$work/out" || fail "mmi-sim's script was not done"
if grep -q 'FAILED' "$work/out"; then fail "a step of mmi-sim's script failed"; fi
grep -q "WebsocketPort=$port" "$work/myhost/QVZIZUdad.ini" || fail "the port was not set"
grep -q ' INFO .*ServerWaitForUserAction OK' "$work/myhost/QVZIZUdad.log" 2>/dev/null ||
    fail "the example settings wrote no log for the host"
echo "README host OK"
