#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two hosts against it
# the usual ways: pkg-config, and CMake's find_package.
set -euo pipefail
build_dir="$1"; cc="$2"
prefix="$(mktemp -d)"; trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" > /dev/null

cat > "$prefix/host.c" <<'C'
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
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig"
# shellcheck disable=SC2046
"$cc" ${QVZ_SANITIZE_FLAGS:-} "$prefix/host.c" -o "$prefix/host-pc" $(pkg-config --cflags --libs QVZIZUdad)

mkdir -p "$prefix/cmakehost"
cp "$prefix/host.c" "$prefix/cmakehost/"
cat > "$prefix/cmakehost/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.18)
project(host C)
find_package(QVZIZUdad REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE QVZIZUdad::QVZIZUdad)
CM
cmake -S "$prefix/cmakehost" -B "$prefix/cmakehost/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${QVZ_SANITIZE_FLAGS:-}" > /dev/null
cmake --build "$prefix/cmakehost/build" > /dev/null
# Both hosts drive the legacy back end through the installed library and the
# libraries installed beside it, with the example settings.
libdir="$(dirname "$(find "$prefix" -name 'libQVZIZUdad.so' | head -1)")"
cp "$prefix/share/QVZIZUdad/examples/QVZIZUdad.ini" "$libdir/"
for host in "$prefix/host-pc" "$prefix/cmakehost/build/host"; do
    out="$(cd "$prefix" && LD_LIBRARY_PATH="$libdir" "$host" 2>/dev/null)"
    [ "$out" = "0 0 1" ] || { echo "$host printed '$out'"; exit 1; }
done
test -f "$prefix/include/QVZIZUdad.h"
echo "install OK"
