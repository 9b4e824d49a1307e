// Starts the bundled test front for the example and reads the port it listens on.
#include "BundledFront.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads one line from fd within the time; false on end of file or time-out.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    while (true) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

// The members of a record as the front sends them: texts in fixed widths, numbers big-endian.
class CRecordHex {
public:
    void Text(const char* text, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            Byte(i < std::strlen(text) && i + 1 < width ? static_cast<uint8_t>(text[i]) : 0);
        }
    }
    void Char(char c) { Byte(static_cast<uint8_t>(c)); }
    void Int(int32_t v) { Big(static_cast<uint32_t>(v), 4); }
    void Double(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Big(bits, 8);
    }
    const std::string& Hex() const { return m_hex; }

private:
    void Big(uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            Byte(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    void Byte(uint8_t b) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        m_hex += two;
    }
    std::string m_hex;
};

} // namespace

bool CBundledFront::Start(const std::string& program) {
    int command[2];
    int reply[2];
    if (pipe2(command, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(reply, O_CLOEXEC) != 0) {
        close(command[0]);
        close(command[1]);
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // The front's own printed lines would mix with the example's: they go nowhere.
        int devNull = open("/dev/null", O_WRONLY);
        dup2(command[0], 0);
        dup2(devNull, 1);
        if (reply[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(reply[1], 3);
        }
        execl(program.c_str(), program.c_str(), "--reply-fd", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(command[0]);
    close(reply[1]);
    m_commandFd = command[1];
    if (m_pid < 0) {
        close(reply[0]);
        return false;
    }
    m_replyFd = reply[0];
    std::string line;
    const bool listening = ReadLine(m_replyFd, line, 10000) && line.compare(0, 5, "port ") == 0;
    if (listening) {
        m_port = std::atoi(line.c_str() + 5);
    }
    return m_port > 0;
}

std::string CBundledFront::Address() const {
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

std::string CBundledFront::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (m_commandFd < 0 || write(m_commandFd, text.data(), text.size()) !=
                               static_cast<ssize_t>(text.size())) {
        return "error front gone";
    }
    std::string reply;
    return ReadLine(m_replyFd, reply, 10000) ? reply : "error no reply";
}

bool CBundledFront::PublishDepth(int topic, const char* instrument, double lastPrice,
                                 double bidPrice, int bidVolume, double askPrice, int askVolume) {
    // The first character of an instrument is its exchange, the rest its code. The record stops
    // after the update time: the library zeroes the members a shorter record leaves out.
    CRecordHex r;
    r.Text("20261215", 9);             // TradingDay
    r.Char(instrument[0]);             // ExchangeID
    r.Text(instrument + 1, 11);        // StockCode
    r.Text("", 31);                    // StockName
    r.Double(lastPrice);               // OpenPrice
    r.Double(askPrice);                // AskPrice1
    r.Int(askVolume);                  // AskVolume1
    r.Double(bidPrice);                // BidPrice1
    r.Int(bidVolume);                  // Bidvolume1
    r.Double(lastPrice);               // HighestPrice
    r.Double(lastPrice);               // LowestPrice
    r.Double(lastPrice);               // LastPrice
    r.Int(0);                          // OpenInterest
    r.Int(bidVolume);                  // TradeVolume
    r.Double(lastPrice * bidVolume);   // TradeAmnt
    r.Double(lastPrice);               // PreClosePrice
    r.Double(0);                       // ClosePrice
    r.Double(0);                       // PriceEarningRatio1
    r.Double(0);                       // PriceEarningRatio2
    r.Text("09:30:00", 9);             // UpdateTime
    // TID 0x50c8 is depth market data, 0x30d1 its record.
    const std::string reply = Command("publish " + std::to_string(topic) + " 0x50c8 1 0x30d1 " +
                                      r.Hex());
    return reply.compare(0, 2, "ok") == 0;
}

void CBundledFront::Stop() {
    if (m_commandFd >= 0) {
        close(m_commandFd);
        m_commandFd = -1;
    }
    if (m_replyFd >= 0) {
        close(m_replyFd);
        m_replyFd = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}
