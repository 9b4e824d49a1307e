/*
 * Wraps a channel's read, write, check, disconnect and shutdown calls with a connected flag, and
 * logs each call as binary records. A record is a big-endian header of the channel id, seconds,
 * milliseconds, event and data length, followed by the data. Records go to a log file, a log flow
 * or both. Log splits long data into several records, and LogRecord builds each one and leaves it
 * out of the file when the file has no room.
 */
#include "network/Channel.h"

#include "flow/Flow.h"
#include "platform/Descriptor.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

void PutBig32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void PutBig16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

} // namespace

CChannel::CChannel(int type, int socket) : m_type(type), m_id(socket) {}

int CChannel::Read(int length, char* buffer) {
    // A disconnected channel calls no implementation and gives -1.
    if (!m_connected) {
        Log(EVENT_READ_DISCONNECTED, nullptr, 0);
        return -1;
    }
    int n = ReadImp(length, buffer);
    if (n < 0) {
        Log(EVENT_READ_FAILED, nullptr, 0);
    } else {
        Log(EVENT_READ, buffer, n);
    }
    return n;
}

int CChannel::Write(int length, const char* data) {
    if (!m_connected) {
        Log(EVENT_WRITE_DISCONNECTED, nullptr, 0);
        return -1;
    }
    int n = WriteImp(length, data);
    if (n < 0) {
        Log(EVENT_WRITE_FAILED, nullptr, 0);
    } else {
        Log(EVENT_WRITE, data, n);
    }
    return n;
}

bool CChannel::Available() { return m_connected && AvailableImp(); }

bool CChannel::CheckConnection() {
    if (m_connected) {
        // Once false it stays false: CheckConnectionImp is not asked again.
        m_connected = CheckConnectionImp();
    }
    return m_connected;
}

bool CChannel::Disconnect() {
    if (m_connected) {
        // The flag keeps whatever DisconnectImp returns, and that is what the caller gets.
        m_connected = DisconnectImp();
        Log(EVENT_DISCONNECT, nullptr, 0);
    }
    return m_connected;
}

int CChannel::ShutdownWrite() {
    if (!m_connected) {
        return -1;
    }
    if (!m_writeShut) {
        const int result = ShutdownWriteImp();
        // A zero or negative result is passed on and m_writeShut stays false, so the next call
        // tries again; after success every call gives 1.
        if (result <= 0) {
            return result;
        }
        m_writeShut = true;
    }
    return 1;
}

void CChannel::Log(uint16_t event, const char* data, int length) {
    if (m_logFile == nullptr && m_logFlow == nullptr) {
        return;
    }
    if (data == nullptr || length <= 0) {
        LogRecord(event, nullptr, 0);
        return;
    }
    // The record's length field holds 16 bits: a longer block goes out as several records, so
    // that every record still describes exactly the data that follows it.
    while (length > 0) {
        // Data of two and a half times LOG_MAX_DATA goes out as two full records and one half
        // record.
        uint16_t part = static_cast<uint16_t>(length > LOG_MAX_DATA ? LOG_MAX_DATA : length);
        LogRecord(event, data, part);
        data += part;
        length -= part;
    }
}

void CChannel::LogRecord(uint16_t event, const char* data, uint16_t length) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned char record[LOG_RECORD_SIZE];
    PutBig32(record, static_cast<uint32_t>(m_id));
    PutBig32(record + 4, static_cast<uint32_t>(now.tv_sec));
    // Nanoseconds are cut to milliseconds, 0 to 999.
    PutBig32(record + 8, static_cast<uint32_t>(now.tv_nsec / 1000000));
    PutBig16(record + 12, event);
    PutBig16(record + 14, length);
    // A file without room skips the record; the log flow still gets it.
    if (m_logFile != nullptr && LogFileTakes(sizeof record + length)) {
        fwrite(record, 1, sizeof record, m_logFile);
        if (length != 0) {
            fwrite(data, 1, length, m_logFile);
        }
        fflush(m_logFile);
    }
    if (m_logFlow != nullptr) {
        AppendToLogFlow(record, sizeof record);
        if (length != 0) {
            AppendToLogFlow(data, length);
        }
    }
}

bool CChannel::LogFileTakes(size_t length) const {
    // Flushed after every record, so the descriptor's place is the stream's. A record the
    // file-size limit would cut, or whose write would raise SIGXFSZ, is left out whole.
    const int fd = fileno(m_logFile);
    if (fd < 0) {
        return true;
    }
    const int flags = fcntl(fd, F_GETFL);
    // In append mode writes go to the end whatever the position, so -1 is passed then, as it is
    // when the flags cannot be read.
    const off_t at = flags >= 0 && (flags & O_APPEND) == 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    return FileSizeRoom(fd, at) >= length;
}

void CChannel::AppendToLogFlow(const void* data, int length) { m_logFlow->Append(data, length); }

} // namespace varno_nkt
