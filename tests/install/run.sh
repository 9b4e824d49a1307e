#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as another project would: a consumer
# built out of tree with find_package, one built with nothing but pkg-config on the compiler's
# command line, and one that adds this tree as a subproject. Each runs against the test front.
#   tests/install/run.sh [build folder]      (default build/, configured with the tests)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
front="$build/tests/korv_test_front"
consumer="$root/tests/install/consumer"
work="$(mktemp -d /tmp/korv-install-XXXXXX)"
front_pid=""
cleanup() {
    if [ -n "$front_pid" ]; then
        kill "$front_pid" 2>/dev/null || true
        wait "$front_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
major="${version%%.*}"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ -x "$front" ] || fail "no test front at $front (configure with the tests)"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name "libkorvtraderapi.so.$version" | head -n 1)")"
[ -d "$libdir" ] || fail "libkorvtraderapi.so.$version not installed"

# Versioned names: the file carries the full version, the SONAME the major one.
for lib in korvtraderapi korvmduserapi; do
    file="$libdir/lib$lib.so.$version"
    [ -f "$file" ] || fail "$file missing"
    [ "$(readlink "$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] ||
        fail "lib$lib.so.$major does not name lib$lib.so.$version"
    [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.$major" ] ||
        fail "lib$lib.so does not name lib$lib.so.$major"
    soname="$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "lib$lib.so.$major" ] || fail "SONAME of $file is '$soname'"
done
sh "$root/tests/deliverables/check_exports.sh" "$libdir/libkorvtraderapi.so" \
    "$libdir/libkorvmduserapi.so" || fail "installed libraries export other names"

# The installed headers alone are enough to compile each of them.
sh "$root/tests/deliverables/check_headers_alone.sh" c++ "$prefix/include/korvapi" ||
    fail "installed headers do not compile alone"

# The test front, told nothing: it answers logins and subscriptions with ErrorID 0.
mkfifo "$work/front-in"
"$front" --reply-fd 3 <"$work/front-in" >/dev/null 3>"$work/front-reply" &
front_pid=$!
exec 4>"$work/front-in"
for _ in $(seq 100); do
    grep -q '^port ' "$work/front-reply" 2>/dev/null && break
    sleep 0.1
done
port="$(sed -n 's/^port //p' "$work/front-reply")"
[ -n "$port" ] || fail "the test front did not start"
address="tcp://127.0.0.1:$port"

run() {
    local name=$1
    shift
    mkdir -p "$work/flow-$name"
    echo "install check: $name consumer against $address"
    "$@" "$address" "$work/flow-$name/" >"$work/$name.out" 2>&1 ||
        { cat "$work/$name.out"; fail "the $name consumer failed"; }
    grep -q '^consumer: done' "$work/$name.out" || { cat "$work/$name.out"; fail "$name: no done"; }
}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# find_package, with only the prefix known.
cmake -S "$consumer" -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DKORV_CONSUME=package >/dev/null
cmake --build "$work/package" >/dev/null
run package "$work/package/korv_consumer"

# pkg-config on the command line, the way a Makefile links; the program finds the libraries
# through LD_LIBRARY_PATH.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion korvtraderapi)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pkgconfig-consumer" "$consumer/Consumer.cpp" \
    $(pkg-config --cflags --libs korvtraderapi korvmduserapi) -pthread
run pkgconfig env LD_LIBRARY_PATH="$libdir" "$work/pkgconfig-consumer"

# This tree as a subproject of the consumer's own build: only the two libraries are built,
# without optimisation to keep the step short.
cmake -S "$consumer" -B "$work/subproject" -G Ninja -DKORV_CONSUME=subproject \
    -DKORV_SOURCE_DIR="$root" -DCMAKE_BUILD_TYPE= "${launcher[@]}" >/dev/null
cmake --build "$work/subproject" --target korv_consumer >/dev/null
run subproject "$work/subproject/korv_consumer"

exec 4>&-
wait "$front_pid" 2>/dev/null || true
front_pid=""
echo "install check: passed"
