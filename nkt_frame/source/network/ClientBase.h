// The connecting side of a transport: turns a service name into a connected channel.
#pragma once

namespace varno_nkt {

class CChannel;
class CServiceName;

class CClientBase {
public:
    CClientBase() = default;
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;
    virtual ~CClientBase() = default;

    // A new connected channel, or null with the last error set.
    virtual CChannel* Connect(CServiceName* serviceName) = 0;

    // One of the fixed failure texts of the last Connect; null after a success.
    const char* GetLastError() const { return m_lastError; }

protected:
    void SetLastError(const char* error) { m_lastError = error; }

private:
    const char* m_lastError = nullptr;
};

} // namespace varno_nkt
