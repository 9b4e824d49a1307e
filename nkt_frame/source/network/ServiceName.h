// A peer's location channel://host:port/path, parsed once into its parts.
#pragma once

#include <string>

namespace varno_nkt {

class CServiceName {
public:
    // quiet suppresses the warning for a missing or out-of-range port. A location that cannot be
    // parsed prints its fault line and leaves the name invalid: empty channel, no factory serves it.
    explicit CServiceName(const char* location, bool quiet = false);
    virtual ~CServiceName() = default;

    const char* GetLocation() const { return m_location.c_str(); }
    const char* GetChannel() const { return m_channel.c_str(); }
    const char* GetHost() const { return m_host.c_str(); }
    const char* GetPath() const { return m_path.c_str(); }
    // The number as written, so that an out-of-range port is refused, never wrapped into range.
    int GetPort() const { return m_port; }
    // Publishes a port chosen by the system; the location text keeps what was asked for.
    void SetPort(int port) { m_port = port; }
    bool IsValid() const { return m_valid; }

    static bool IsPortInRange(int port) { return port >= 1 && port <= 65535; }

private:
    bool Parse(bool quiet);

    std::string m_location;
    std::string m_channel;
    std::string m_host;
    std::string m_path;
    int m_port = 0;
    bool m_valid = false;
};

} // namespace varno_nkt
