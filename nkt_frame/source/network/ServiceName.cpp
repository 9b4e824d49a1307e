#include "network/ServiceName.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"

#include <climits>
#include <cstring>

namespace varno_nkt {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal number at the start of text, as atoi reads it, but saturated instead of
// overflowing.
int ReadLeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= INT_MAX) {
            value = value * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Where an IPv6 literal that begins the host at start ends, or start when it is none: bracketed,
// or holding "::" before the path. Its colons are not the port's, so that the host is refused
// as what it is rather than the port as missing.
size_t IPv6HostEnd(const std::string& text, size_t start) {
    const size_t pathStart = text.find('/', start);
    if (start < text.size() && text[start] == '[') {
        const size_t close = text.find(']', start);
        if (close == std::string::npos || close > pathStart || close + 1 == text.size()) {
            return pathStart;
        }
        return close + 1;
    }
    // A dotted host before the first colon is an IPv4 one, whatever follows.
    const size_t doubleColon = text.find("::", start);
    if (doubleColon == std::string::npos || doubleColon >= pathStart ||
        text.find('.', start) < text.find(':', start)) {
        return start;
    }
    // Unbracketed, the last colon is taken for the port's.
    const size_t last = text.rfind(':', pathStart == std::string::npos ? pathStart : pathStart - 1);
    return last > doubleColon + 1 ? last : pathStart;
}

} // namespace

CServiceName::CServiceName(const char* location, bool quiet) {
    if (location == nullptr || location[0] == '\0') {
        NKT_DESIGN_FAULT(text::kEmptyLocation);
        return;
    }
    m_location = location;
    m_valid = Parse(quiet);
    if (!m_valid) {
        m_channel.clear();
        m_host.clear();
        m_path.clear();
        m_port = 0;
    }
}

bool CServiceName::Parse(bool quiet) {
    const std::string& s = m_location;
    // A bare word names no place to connect to: it is refused once here, not at every attempt.
    size_t colon = s.find(':');
    if (colon == std::string::npos || s.compare(colon + 1, 2, "//") != 0) {
        NKT_RUNTIME_ERROR(text::kInvalidLocation);
        return false;
    }
    m_channel = s.substr(0, colon);
    size_t hostStart = colon + 3;
    size_t hostEnd = IPv6HostEnd(s, hostStart);
    if (hostEnd == hostStart) {
        hostEnd = s.find_first_of(":/", hostStart);
    }
    m_host = s.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                              : hostEnd - hostStart);
    std::string portText;
    if (hostEnd != std::string::npos && s[hostEnd] == ':') {
        size_t portEnd = s.find('/', hostEnd + 1);
        portText = s.substr(hostEnd + 1, portEnd == std::string::npos ? std::string::npos
                                                                      : portEnd - hostEnd - 1);
        if (portEnd != std::string::npos) {
            m_path = s.substr(portEnd + 1);
        }
    } else if (hostEnd != std::string::npos) {
        m_path = s.substr(hostEnd + 1);
    }
    m_port = ReadLeadingNumber(portText);
    if (!quiet && !IsPortInRange(m_port)) {
        PrintLine(text::kInvalidPortWarning, Printable(m_location).c_str());
    }
    return true;
}

} // namespace varno_nkt
