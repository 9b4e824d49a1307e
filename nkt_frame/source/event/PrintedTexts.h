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

// Utilities.

// Event dispatcher, reactor and notification pipe.

// Service names and network factories.
// "Invalid port！ ServiceName string: %s\n"
constexpr char kInvalidPortWarning[] = "Invalid port\xA3\xA1 ServiceName string: %s\n";
constexpr char kEmptyLocation[] = "empty location for service name";
constexpr char kInvalidLocation[] = "Invalid location";
constexpr char kUnknownChannel[] = "Unknown channel in CServiceName";

// Channels.
constexpr char kTcpClientIoctlError[] = "nkt_frame, CTcpClient::%s, ioctl error. errorno [%d]\n";
constexpr char kTcpClientConnectName[] = "varno_nkt::CTcpClient::Connect";
constexpr char kInvalidPort[] = "Invalid port";
constexpr char kGetSockNameFailed[] = "getsockname failed...";
// The channel-level fault as handed to the event monitor.
constexpr char kChannelErrorReport[] = "%s in line %d of file %s\n";

// Protocols.

// Sessions and the session factory.

// Field dictionaries.

} // namespace text

// printf to standard output, flushed at once so that lines keep their order with other output.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace varno_nkt
