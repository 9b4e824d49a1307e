// Certificate authorities, certificates and keys made at test time in a temporary directory, so
// that no key is ever committed. Files: ca.pem and other-ca.pem (two unrelated authorities);
// server.pem for IP 127.0.0.1 with the encrypted key server-key.pem (pass phrase kPassword);
// wrong-ip.pem for 127.0.0.2 and stranger.pem (127.0.0.1, signed by the other authority), each
// with a plain key <name>-key.pem; client.pem with client-key.pem.
#pragma once

#include <string>

namespace korv_test {

class CTestPki {
public:
    static constexpr const char* kPassword = "front pass phrase";
    static constexpr const char* kServerName = "front.test";
    static constexpr const char* kClientName = "korv client";

    CTestPki();
    // Removes the directory with its files.
    ~CTestPki();
    CTestPki(const CTestPki&) = delete;
    CTestPki& operator=(const CTestPki&) = delete;

    // False when any file could not be made.
    bool IsReady() const { return m_ready; }
    std::string Path(const char* file) const { return m_dir + "/" + file; }

private:
    bool Make();

    std::string m_dir;
    bool m_ready = false;
};

} // namespace korv_test
