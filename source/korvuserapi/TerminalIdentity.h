// The engine's own terminal identifiers for the login record, read directly from Linux: the MAC
// of the interface that carries an address, and the serial number of the first physical disk.
#pragma once

#include <cstddef>

// The first character of text that is not a blank.
const char* SkipBlanks(const char* text);

// The hardware address of the interface that holds the dotted IPv4 address, as 12 upper-case hex
// digits; the length written (0 when no interface matched or the list could not be read).
int MacAddressOfLocalAddress(const char* localAddress, char* output, size_t outputSize);

// The serial number of the first physical disk, leading blanks skipped, at most 20 characters;
// the length written, or -1 when none could be read (output then untouched). sysRoot and
// udevRoot name the sysfs block folder and the udev data folder (tests point them elsewhere).
int FirstDiskSerialNumber(char* output, size_t outputSize, const char* sysBlockRoot = "/sys/block",
                          const char* udevDataRoot = "/run/udev/data");
