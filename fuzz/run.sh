#!/usr/bin/env bash
# Builds the receive-path fuzz target and runs it for a bounded time on a small seed corpus.
#   fuzz/run.sh [seconds]      (default 60)
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset fuzz
cmake --build --preset fuzz

binary="$root/build-fuzz/fuzz/stack_receive_fuzz"
work="$root/build-fuzz/fuzz/run"
corpus="$work/corpus"
mkdir -p "$corpus" "$work/artifacts"

# Seeds: whole byte streams as the channel would deliver them. Each FTDC frame is
# XMP header 02 00 LL LL, compression header 01 MM, then the 32-byte FTDC header and records.
seed() { printf "$2" > "$corpus/$1"; }
ftdc_header='\x0a\x00\x20\x4c\x00\x0c\x00\x01\x00\x00\x50\x19\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
record='\x30\x01\x00\x08ABCD\x00\x00\x00\x07'
seed heartbeat '\x00\x02\x00\x00\x05\x00'
seed timeout '\x00\x06\x00\x00\x07\x04\x00\x00\x00\x03'
seed plain "\x02\x00\x00\x2e\x01\x00${ftdc_header}${record}"
# The same package with method 3: zeros of the header and record as runs, 0xE0.. escaped.
seed zero_run '\x02\x00\x00\x1c\x01\x03\x0a\xe1\x20\x4c\xe1\x0c\xe1\x01\xe2\x50\x19\xe3\x01\xe3\x03\xec\x30\x01\xe1\x08ABCD\xe3\x07'
seed two_frames "\x02\x00\x00\x2e\x01\x00${ftdc_header}${record}\x00\x02\x00\x00\x05\x00"
seed trailing_escape '\x02\x00\x00\x04\x01\x03\x41\xe0'
seed extension '\x02\x02\x00\x02\x09\x00\x01\x00'

# -detect_leaks=0: the stack under test is built once and lives for the whole run.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$binary" -max_total_time="$seconds" -max_len=12000 -timeout=10 \
    -artifact_prefix="$work/artifacts/" "$corpus"
