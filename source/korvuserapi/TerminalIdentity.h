// The engine's own terminal identifiers for the login record, in the forms the login sends, from
// the identity source that the terminal information reads as well.
#pragma once

#include "deep_supervise/TerminalCollector.h"

#include <cstddef>

// The first character of text that is not a blank.
const char* SkipBlanks(const char* text);

// The hardware address of the interface that holds the dotted IPv4 address, as 12 upper-case hex
// digits; the length written (0 when no interface matched or the list could not be read).
int MacAddressOfLocalAddress(
    const char* localAddress, char* output, size_t outputSize,
    varno_deep_supervise::CIdentitySource& source = varno_deep_supervise::CurrentIdentitySource());

// The serial number of the first physical disk as the identity source reports it: its first
// line, leading blanks skipped, at most 20 characters; the length written, or -1 when the source
// has none (output then untouched).
int FirstDiskSerialNumber(
    char* output, size_t outputSize,
    varno_deep_supervise::CIdentitySource& source = varno_deep_supervise::CurrentIdentitySource());
