#!/bin/sh
# The exported record header, preprocessed as an application would see it, pulls in only its own
# list files and system headers, names nothing of the framework and leaves no list macro behind.
# Arguments: the C++ compiler and the folder of the exported headers.
cxx=$1
inc=$(cd "$2" && pwd)
status=0

preprocess() {
    echo '#include "KorvFtdcRecords.h"' | "$cxx" -std=c++17 -x c++ -E "$@" -I "$inc" -
}
pre=$(preprocess) || exit 1

files=$(printf '%s\n' "$pre" | sed -n 's/^# [0-9]* "\([^"]*\)".*/\1/p' | sort -u)
bad=$(printf '%s\n' "$files" | grep -v -E "^($inc/KorvFtdcRecords[A-Za-z]*\.(h|def)|/usr/.*|<.*>)\$")
if [ -n "$bad" ]; then
    echo "the record header pulls in:"
    echo "$bad"
    status=1
fi

# The text that comes from our own files, without the system headers.
own=$(printf '%s\n' "$pre" | awk -v inc="$inc/" '
    /^# [0-9]+ "/ { file = $3; gsub(/"/, "", file); keep = index(file, inc) == 1; next }
    keep { print }')
if [ -z "$own" ]; then
    echo "nothing of the record header seen in the preprocessed text"
    status=1
fi
leak=$(printf '%s\n' "$own" | grep -n -E 'varno|nkt|Nkt|NKT|FieldDescribe|FtdDescribe|MemberDesc|HashMap|Registry|FT_[A-Z]|KORV_')
if [ -n "$leak" ]; then
    echo "framework names in the record header:"
    echo "$leak"
    status=1
fi

macros=$(preprocess -dM | grep -E '^#define (KORV_|NKT_)')
if [ -n "$macros" ]; then
    echo "macros left by the record header:"
    echo "$macros"
    status=1
fi
exit $status
