#!/bin/sh
# Usage: check_headers_alone.sh <C++ compiler> <include folder>...
# Each exported header compiles on its own, first in a translation unit, from C++11 to C++20,
# with every warning an application may turn on made an error.
cxx=$1
shift
flags=""
for dir in "$@"; do
    flags="$flags -I $dir"
done
status=0
for header in KorvFtdcTraderApi.h KorvFtdcMduserApi.h KorvFtdcRecords.h DeepSuperviseUserApi.h; do
    for std in c++11 c++14 c++17 c++20; do
        # shellcheck disable=SC2086
        if ! printf '#include "%s"\n' "$header" | "$cxx" -std=$std -x c++ -fsyntax-only -Wall \
                -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor \
                -Werror $flags -; then
            echo "$header does not compile alone as $std with $cxx"
            status=1
        fi
    done
done
exit $status
