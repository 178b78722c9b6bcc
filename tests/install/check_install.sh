#!/usr/bin/env bash
# Builds two hosts against an installed prefix the usual ways, pkg-config (as
# the README says) and CMake's find_package, and runs them on the legacy
# back end, with settings of their own named by QVZIZUDAD_CONFIG_DIR:
#
#   check_install.sh PREFIX CC
#
# Neither needs LD_LIBRARY_PATH: the pkg-config host's RUNPATH is the
# prefix's library folder, exactly.
set -euo pipefail
prefix="$1"; cc="$2"
fail() { echo "install: $*" >&2; exit 1; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

cat > "$work/host.c" <<'C'
#include <QVZIZUdad.h>
#include <stdio.h>
int main(void)
{
    int connect = Connect();
    int create = ClientCreateApplication("InstalledHost");
    printf("%d %d %d\n", connect, create, (int)ClientGetApplicationCount());
    return 0;
}
C
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$(pkg-config --variable=libdir QVZIZUdad)"
[ -f "$libdir/libQVZIZUdad.so" ] || fail "pkg-config's libdir $libdir holds no libQVZIZUdad.so"
# shellcheck disable=SC2046
"$cc" "$work/host.c" $(pkg-config --cflags --libs QVZIZUdad) -Wl,-rpath,"$libdir" -o "$work/host-pc"
runpath="$(readelf -d "$work/host-pc" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')"
[ "$runpath" = "$libdir" ] || fail "the pkg-config host's RUNPATH is '$runpath', not '$libdir'"

mkdir -p "$work/cmakehost"
cp "$work/host.c" "$work/cmakehost/"
cat > "$work/cmakehost/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.18)
project(host C)
find_package(QVZIZUdad REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE QVZIZUdad::QVZIZUdad)
CM
cmake -S "$work/cmakehost" -B "$work/cmakehost/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" > /dev/null
cmake --build "$work/cmakehost/build" > /dev/null

# The example settings with the legacy back end, in a folder of the hosts'
# own: the stand-in libraries are found beside the installed library.
mkdir "$work/settings"
sed 's/^AppName=.*/AppName=none/' "$prefix/share/QVZIZUdad/examples/QVZIZUdad.ini" > "$work/settings/QVZIZUdad.ini"
cp "$prefix/share/QVZIZUdad/examples/LogQVZIZUdad.xml" "$work/settings/"
for host in "$work/host-pc" "$work/cmakehost/build/host"; do
    out="$(cd "$work" && env -u LD_LIBRARY_PATH QVZIZUDAD_CONFIG_DIR="$work/settings" "$host" 2>&1)"
    [ "$out" = "0 0 1" ] || fail "$host printed '$out'"
done
echo "install OK"
