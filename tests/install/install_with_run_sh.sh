#!/usr/bin/env bash
# ./run.sh install PREFIX as a host author runs it, into a fresh PREFIX, with
# the build in BUILD_DIR:
#
#   install_with_run_sh.sh PREFIX BUILD_DIR
#
# It must ask for the build's Debian packages only (no test framework, no
# Node.js, npm or browser), build no tests, need no root for a prefix the
# user may write, and write a pkg-config file whose folders are the prefix's,
# absolute and clean, also for `cmake --install --prefix` of the same build.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
prefix="$1"; build_dir="$2"
fail() { echo "install: $*" >&2; exit 1; }

rm -rf "$prefix" "$prefix-again"
mkdir -p "$(dirname "$prefix")" "$build_dir"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

# Stand-ins on PATH record what run.sh asks of dpkg, and fail any use of the
# package manager or of the browser test's tools.
mkdir "$work/bin"
for tool in apt-get sudo npm npx node nodejs chromium; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' "$tool" "$work/calls" > "$work/bin/$tool"
done
printf '#!/bin/sh\necho "dpkg-query $*" >> "%s"\nexec "%s" "$@"\n' "$work/calls" "$(command -v dpkg-query)" \
    > "$work/bin/dpkg-query"
chmod +x "$work/bin/"*

# The prefix as one might type it: relative, with "./" and a final "/".
(cd "$(dirname "$prefix")" && PATH="$work/bin:$PATH" \
    "$source_dir/run.sh" install "./$(basename "$prefix")/" "$build_dir") > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "./run.sh install failed"; }

grep -q 'dpkg-query .*libpoco-dev' "$work/calls" || fail "dpkg was not asked for the build's packages"
if grep -E 'googletest|libgtest|libgmock|nodejs|npm|chromium|^apt-get|^sudo|^npx|^node' "$work/calls"; then
    fail "./run.sh install asked for more than the build needs"
fi
grep -q '^QVZ_BUILD_TESTS:BOOL=OFF$' "$build_dir/CMakeCache.txt" || fail "the tests were configured"
if grep -i '^gtest\|^gmock' "$build_dir/CMakeCache.txt"; then fail "GoogleTest was looked for"; fi
[ ! -e "$build_dir/tests" ] || fail "the tests were built"

for file in lib/libQVZIZUdad.so lib/libQVZIZUdad.so.1 lib/libLexor_vc80.so lib/libORVIKclient.so \
            lib/libPelorusServer.so include/QVZIZUdad.h lib/cmake/QVZIZUdad/QVZIZUdadConfig.cmake \
            share/QVZIZUdad/examples/QVZIZUdad.ini share/QVZIZUdad/examples/LogQVZIZUdad.xml \
            share/QVZIZUdad/examples/Language.ini share/QVZIZUdad/examples/myhost-operator.json; do
    [ -e "$prefix/$file" ] || fail "$prefix/$file is missing"
done
[ -x "$prefix/bin/mmi-sim" ] || fail "mmi-sim is not installed"

# The pkg-config file of `cmake --install` into $1 names $1's folders.
check_pc() {
    local pc="$1/lib/pkgconfig/QVZIZUdad.pc" expected
    [ -f "$pc" ] || fail "$pc is missing"
    expected="$(printf 'prefix=%s\nlibdir=%s/lib\nincludedir=%s/include' "$1" "$1" "$1")"
    [ "$(head -3 "$pc")" = "$expected" ] || fail "$pc begins with: $(head -3 "$pc")"
}
check_pc "$prefix"
cmake --install "$build_dir" --prefix "$prefix-again/" > /dev/null
check_pc "$prefix-again"
rm -rf "$prefix-again"
echo "run.sh install OK"
