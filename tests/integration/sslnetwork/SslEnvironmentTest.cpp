// A client's trust and certificate given in the environment, checked against openssl s_server
// with authorities made at test time.
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "support/LoopbackPorts.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace varno_nkt;
using korv_test::CTestPki;

namespace {

const char* const kVariables[] = {"KORV_SSL_CA_FILE", "KORV_SSL_CA_PATH", "KORV_SSL_CERT_FILE",
                                  "KORV_SSL_KEY_FILE", "KORV_SSL_KEY_PASSWORD"};

CTestPki& Pki() {
    static CTestPki pki;
    return pki;
}

bool HaveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// openssl s_server on a free loopback port, answering every handshake until destroyed.
class CSServer {
public:
    explicit CSServer(std::vector<std::string> args) {
        int probe = korv_test::BoundLoopbackSocket(&m_port);
        if (probe < 0) {
            return;
        }
        close(probe);
        std::vector<std::string> argv = {"openssl", "s_server", "-quiet", "-www", "-accept",
                                         "127.0.0.1:" + std::to_string(m_port)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(&a[0]);
        }
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "openssl", &actions, nullptr, raw.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; m_pid > 0 && i < 100 && !m_ready; ++i) {
            m_ready = Accepts(m_port);
            if (!m_ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~CSServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CSServer(const CSServer&) = delete;
    CSServer& operator=(const CSServer&) = delete;

    bool IsReady() const { return m_ready; }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
};

// A fresh factory reads the environment when it makes its client context.
bool Connects(int port, const std::map<std::string, std::string>& environment) {
    for (const char* name : kVariables) {
        unsetenv(name);
    }
    for (const auto& variable : environment) {
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    CSslNetworkFactory factory;
    const std::string location = "ssl://127.0.0.1:" + std::to_string(port);
    CServiceName name(location.c_str(), true);
    std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
    std::unique_ptr<CChannel> channel(client != nullptr ? client->Connect(&name) : nullptr);
    for (const char* name : kVariables) {
        unsetenv(name);
    }
    return channel != nullptr;
}

TEST(SslEnvironment, ClientTrustsAndPresentsWhatTheEnvironmentNames) {
    if (!HaveOpenssl()) {
        GTEST_SKIP() << "no openssl program to serve TLS with";
    }
    ASSERT_TRUE(Pki().IsReady());
    auto path = [](const char* file) { return Pki().Path(file); };
    // A folder of authorities, found by their hashes.
    const std::string folder = path("authorities");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(path("ca.pem"), folder + "/ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(std::system(("openssl rehash " + folder + " >/dev/null 2>&1").c_str()), 0);

    const std::vector<std::string> front = {"-cert", path("server.pem"), "-key",
                                            path("server-key.pem"), "-pass",
                                            std::string("pass:") + CTestPki::kPassword};
    std::vector<std::string> asksClient = front;
    // TLS 1.2, so that a refused client certificate ends the handshake rather than the first read.
    for (const char* a : {"-Verify", "1", "-tls1_2"}) {
        asksClient.push_back(a);
    }
    asksClient.push_back("-CAfile");
    asksClient.push_back(path("ca.pem"));
    const std::vector<std::string> stranger = {"-cert", path("stranger.pem"), "-key",
                                               path("stranger-key.pem")};
    const std::vector<std::string> wrongAddress = {"-cert", path("wrong-ip.pem"), "-key",
                                                   path("wrong-ip-key.pem")};
    const std::map<std::string, std::string> trustCa = {{"KORV_SSL_CA_FILE", path("ca.pem")}};

    struct TCase {
        const char* what;
        std::vector<std::string> server;
        std::map<std::string, std::string> environment;
        bool connects;
    };
    const TCase cases[] = {
        {"authority file", front, trustCa, true},
        {"authority folder", front, {{"KORV_SSL_CA_PATH", folder}}, true},
        {"the system's authorities only", front, {}, false},
        {"another authority", front, {{"KORV_SSL_CA_FILE", path("other-ca.pem")}}, false},
        {"chain of an untrusted authority", stranger, trustCa, false},
        {"certificate of another address", wrongAddress, trustCa, false},
        {"client certificate asked and given", asksClient,
         {{"KORV_SSL_CA_FILE", path("ca.pem")},
          {"KORV_SSL_CERT_FILE", path("client.pem")},
          {"KORV_SSL_KEY_FILE", path("client-key.pem")}},
         true},
        {"client certificate asked, none given", asksClient, trustCa, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSServer server(c.server);
        ASSERT_TRUE(server.IsReady());
        EXPECT_EQ(Connects(server.Port(), c.environment), c.connects);
    }
}

} // namespace
