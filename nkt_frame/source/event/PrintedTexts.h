// Every text the libraries print on standard output, with its printf format, in one place.
// Texts keep the system's own spellings. Non-ASCII texts are GBK bytes, the readable text beside.
#pragma once

namespace varno_nkt {
namespace text {

// Fault reports.
constexpr char kDesignErrorLine[] = "DesignError:%s in line %d of file %s\n";
constexpr char kRuntimeErrorLine[] = "RuntimeError:%s in line %d of file %s\n";
// The same message as handed to the event monitor.
constexpr char kFaultReport[] = "%s in line %d of file %s";
constexpr char kEmergencyReport[] = ":%s in line %d of file %s\n";

// Threads.

// Load-time start-up.
constexpr char kLoadLine[] = "CNktRegister.....Init...\n";

// Flows.
// DesignError message: a cached flow without an under-flow cut to a count above 0.
constexpr char kCachedFlowTruncateFault[] = "CCachedFlow can't truncate great 0 ";
// EmergencyExit message (reported, not printed): a flow read into a too-small buffer.
constexpr char kFlowReadBufferTooSmall[] = "Insufficient buffer length while reading CFlow";

// Utilities.

// Event dispatcher, reactor and notification pipe.

// Service names and network factories.

// Channels.

// Protocols.

// Sessions and the session factory.

// Field dictionaries.

} // namespace text

// printf to standard output, flushed at once so that lines keep their order with other output.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace varno_nkt
