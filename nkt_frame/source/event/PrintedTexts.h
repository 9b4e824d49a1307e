// Every text the libraries print on standard output, with its printf format, in one place.
// Texts keep the system's own spellings. Non-ASCII texts are GBK bytes, the readable text beside.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace varno_nkt {
namespace text {

// Fault reports.
constexpr char kDesignErrorLine[] = "DesignError:%s in line %d of file %s\n";
constexpr char kRuntimeErrorLine[] = "RuntimeError:%s in line %d of file %s\n";
// The same message as handed to the event monitor.
constexpr char kFaultReport[] = "%s in line %d of file %s";
constexpr char kEmergencyReport[] = ":%s in line %d of file %s\n";

// Threads.
constexpr char kThreadStartLine[] = "ThreadId[%ld], name[%s]\n";
constexpr char kThreadCloseLine[] = "win CloseHandle(m_hThread)\n";
// The same start as handed to the event monitor.
constexpr char kThreadStartReport[] = "%s, Pid[%ld] ThreadId[%ld], name[%s]";
// RuntimeError message: a thread's work ended by an exception (memory ran out); the thread ends,
// the process goes on.
constexpr char kThreadUncaught[] = "Thread ended by uncaught exception";

// Load-time start-up.
constexpr char kLoadLine[] = "CNktRegister.....Init...\n";

// Lines that found the library's output queue full, told once standard output takes lines again.
constexpr char kLinesNotPrinted[] =
    "%lu lines were not printed: standard output did not take them\n";

// Flows.
// DesignError message: a cached flow without an under-flow cut to a count above 0.
constexpr char kCachedFlowTruncateFault[] = "CCachedFlow can't truncate great 0 ";
// EmergencyExit message (reported, not printed): a flow read into a too-small buffer.
constexpr char kFlowReadBufferTooSmall[] = "Insufficient buffer length while reading CFlow";

// Utilities.

// Event dispatcher, reactor and notification pipe.
// The pipe has no listener; the line keeps its form with port 0.
constexpr char kPipeServiceLocation[] = "tcp://127.0.0.1:%d";
constexpr char kPipeServiceLine[] = "pSvc=%s getpid=%d\n";
constexpr char kPipeCreateFailed[] = "Create Pipe failed !";
constexpr char kPipeSocketFailed[] = "Can not create socket for Pipe";
constexpr char kPipeReadErrorLine[] = "READ::%s\n";
constexpr char kPipeWriteErrorLine[] = "write::%s\n";
// The pipe's reports to the event monitor.
constexpr char kPipeReadErrorReport[] = "read notify error from pipe ret=%d last error=%d";
constexpr char kPipeWriteErrorReport[] = "write notify error to pipe ret=%d last error=%d";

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

// UDP and multicast channels.
constexpr char kMultiLocationLine[] = "pLocation %s\n";
constexpr char kMultiLocalAddressLine[] = "local ip address:%s\n";
constexpr char kMultiGroupLine[] = "bind to multiaddr:%s\n";
// RuntimeError message: no address of the local host begins with the service name's prefix.
constexpr char kMultiNoLocalAddress[] = "get hostip failed";

// SSL channels (RuntimeError messages).
constexpr char kSslListenerNonBlockingFailed[] = "Can not set FIONBIO for socket";
constexpr char kSslAcceptedNonBlockingFailed[] = "Can not set FIONBIO\n";

// Failed connection attempts, printed once per place and reason until it connects. Each takes
// the location, then the reason.
constexpr char kConnectFailedLine[] = "connect to front %s failed: %s\n";
constexpr char kHostNotDottedLine[] = "front address %s: host is not a dotted IPv4 address\n";
// A udp front's client receives on the front's port + 1 of every local address, so a second
// client of the same front on this machine cannot have it. The reason begins with that port.
constexpr char kUdpBindFailLine[] = "udp bind fail: front %s, local port %s\n";
// The reason when the front's port is the last one, so that no port lies above it.
constexpr char kUdpNoPortAbove[] = "no such port";
constexpr char kTlsVerifyFailedLine[] =
    "TLS front %s refused: certificate verification failed: %s\n";
constexpr char kTlsHandshakeFailedLine[] = "TLS handshake with front %s failed: %s\n";
// A front that took the connection and then ended it with a TLS alert, such as one that wants a
// client certificate.
constexpr char kTlsAlertLine[] = "TLS front %s ended the connection: %s\n";
// Reasons of a failed handshake that the TLS library gives no text for.
constexpr char kTlsPeerClosed[] = "connection closed by the peer";
// A certificate setting that cannot be used: the setting's variable, the file, the reason. The
// pass phrase is never part of it.
constexpr char kSslFileUnreadableLine[] = "cannot read %s %s: %s\n";
// Its reason when the TLS library gives none.
constexpr char kSslFileNoReason[] = "no usable PEM content";

// Protocols.
// EmergencyExit message (reported, not printed): no room in front of a frame for its XMP header.
constexpr char kXmpEncodeHeaderFault[] = "[tkn_frame] Error: EncodeHeader, pBuf is NULL !";
// EmergencyExit message (reported, not printed): no room in front of a package for its FTDC header.
constexpr char kFtdcNoHeaderRoom[] = "[tkn_frame] Error: EncodeHeader, pBuf is NULL !";
// Event-monitor reports of an FTDC package that fails validation, and the operation they name.
constexpr char kFtdcEventName[] = "nkt_frame";
constexpr char kFtdcValidOperation[] = "varno_nkt::CFTDCPackage::ValidPackage";
constexpr char kFtdcBodyLengthReport[] =
    "FTDCPackage::%s...error body length. ContentLen [%d], Len [%d], HdrLen [%d]";
constexpr char kFtdcNewerVersionReport[] =
    "FTDCPACKAGE::%s...receive newer package, verson [%d], myVersion [%d]";
// Early FTDC revisions and their converter: event-monitor reports, and the EmergencyExit message
// of a build set to an early revision the framework does not know.
constexpr char kEarlyLengthReport[] = "FTDPackage Length Inconsistent: TransactionId=%08x,"
                                      "Length()-FTDCHLEN=%d m_FTDCHeader.ContentLength=%d";
constexpr char kVersionTransUpOperation[] =
    "varno_nkt::FtdcPackageVersionTrans::ExecUpFtdcPackageChange";
constexpr char kVersionTransNewerReport[] =
    "%s, receive newer ftdc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
    "SessionId[0x%08x]";
constexpr char kVersionTransEarlyReport[] =
    "%s, receive vimbra ftdc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
    "SessionId[0x%08x]";
constexpr char kUnknownEarlyRevisionReport[] = "Error early revision [%d]!!";
constexpr char kUnknownEarlyRevision[] = "Error early revision !!";
// EmergencyExit message (reported, not printed): no room in front of a package for the
// compression header.
constexpr char kCompressNoHeaderRoom[] = "[tkn_frame] Error: EncodeHeader, pBuf is NULL !";

// Sessions and the session factory.
// DesignError message: a session made without a channel.
constexpr char kSessionNullChannel[] = "CXTPControl can't use NULL channel";
constexpr char kConnectReactorStart[] = "static connect reactor start. \n";
// RuntimeError messages: memory ran out while a channel became a session (the session ends with
// a disconnect), while a front was being connected (the attempt fails), or when the send cache
// had no room for a package (the session ends as after a failed write).
constexpr char kSessionSetUpFailed[] = "Can not set up session, out of memory";
constexpr char kConnectAttemptFailed[] = "Can not connect to front, out of memory";
constexpr char kSendCacheFailed[] = "Can not send package, out of memory";

// Field descriptions (design errors of a description's member list).
constexpr char kTooManyMembers[] = "too many members in field description %s, at most %d";
constexpr char kBadMemberSize[] = "member %s of field description %s has size %u, type %u needs %u";
constexpr char kMemberOutsideRecord[] = "member %s of field description %s lies outside its record";

// Field dictionaries.
constexpr char kDuplicateFieldId[] = "INFO: REGISTER_FIELD, type [%s], duplicate FieldID [0x%08x]\n";
constexpr char kFtdRegistryType[] = "ftd";
// Reported to the event monitor only, by the stop that follows the line above.
constexpr char kDuplicateFieldIdExit[] = "INFO: duplicate FieldID in REGISTER_FIELD";

} // namespace text

// printf of one line to standard output, through the library's output queue (event/OutputQueue.h):
// it never waits for the output to take the line.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrintLine(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Text from outside the library (a name server's reply, an address, a file name, a reason given
// by the TLS library or a front) as it goes into a printed line. Each control character, a byte
// below 0x20 or DEL, is written as an escape: \n, \r and \t, any other as \x and two lowercase
// hex digits (ESC is \x1b). The line thus stays one line of the library's own and the terminal
// gets nothing to act on. Every other byte passes unchanged, so that GBK and UTF-8 names and
// folders written with backslashes read as given; the result is for reading, not for turning
// back. Null gives the empty text.
std::string Printable(const char* text);
std::string Printable(const char* text, size_t length);
std::string Printable(const std::string& text);

} // namespace varno_nkt
