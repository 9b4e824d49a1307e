// This process's memory as /proc/self/status gives it, in KiB. VmData is every private writable
// mapping, thread stacks included, whether touched or not: what strict overcommit charges.
// VmSize is every mapping, reserved ones too (the C library's malloc arenas): what an
// address-space limit charges. VmRSS is what is resident.
#pragma once

#include "support/Sanitizers.h"

#include <cstdio>
#include <cstring>

namespace korv_test {

struct TProcessMemory {
    long writableKiB = -1;
    long addressKiB = -1;
    long residentKiB = -1;
    long threads = -1;
};

inline TProcessMemory ReadProcessMemory() {
    TProcessMemory memory;
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return memory;
    }
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        long value = 0;
        if (sscanf(line, "VmData: %ld", &value) == 1) {
            memory.writableKiB = value;
        } else if (sscanf(line, "VmSize: %ld", &value) == 1) {
            memory.addressKiB = value;
        } else if (sscanf(line, "VmRSS: %ld", &value) == 1) {
            memory.residentKiB = value;
        } else if (sscanf(line, "Threads: %ld", &value) == 1) {
            memory.threads = value;
        }
    }
    fclose(f);
    return memory;
}

// The sanitizers keep memory of their own for every allocation and thread, so figures taken
// under them say nothing of ours.
constexpr bool kMemoryFiguresHold = !kSanitized;

} // namespace korv_test
