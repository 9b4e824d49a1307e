// A client's trust and certificate given in the environment, checked against openssl s_server
// with authorities made at test time; and the lines a user sees when they do not work.
#include "integration/network/SessionKit.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServiceName.h"
#include "network/SessionFactory.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "support/LoopbackPorts.h"
#include "support/ReportCapture.h"
#include "support/ShowOnFailure.h"
#include "support/StdoutCapture.h"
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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The spawned openssl gets this process's environment as it is at spawn time.
extern char** environ;

using namespace varno_nkt;
using korv_test::CTestPki;

namespace {

// SetEnvironment clears every name here, and so does Connects after each attempt, so a setting
// left by one case cannot reach the next.
const char* const kVariables[] = {"KORV_SSL_CA_FILE", "KORV_SSL_CA_PATH", "KORV_SSL_CERT_FILE",
                                  "KORV_SSL_KEY_FILE", "KORV_SSL_KEY_PASSWORD"};

// Made on first call and then shared by every test in this file, which only check IsReady and ask
// it for paths.
CTestPki& Pki() {
    static CTestPki pki;
    return pki;
}

// std::system gives 0 only when the shell's command -v found the program; tests that need s_server
// skip rather than fail without it.
bool HaveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// Readiness probe: true only when a plain TCP connect to the loopback port returns 0. The socket
// is closed at once either way.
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
    // Takes a free loopback port from a bound socket and closes that socket so openssl can bind
    // the port, then spawns s_server. If no port can be had, the object stays unready with no
    // child.
    explicit CSServer(std::vector<std::string> args) {
        int probe = korv_test::BoundLoopbackSocket(&m_port);
        if (probe < 0) {
            return;
        }
        close(probe);
        // The fixed options come first and the caller's follow, so -cert, -key and the rest extend
        // a command that already listens on the chosen port.
        std::vector<std::string> argv = {"openssl", "s_server", "-quiet", "-www", "-accept",
                                         "127.0.0.1:" + std::to_string(m_port)};
        argv.insert(argv.end(), args.begin(), args.end());
        // posix_spawnp wants non-const pointers ending in null; these point into argv's strings,
        // which last until the constructor returns.
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(&a[0]);
        }
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard input, output and error all go to /dev/null, so openssl's own
        // output never mixes with the output the tests capture and check.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH. On failure m_pid becomes -1, which skips the readiness loop
        // and the kill in the destructor.
        if (posix_spawnp(&m_pid, "openssl", &actions, nullptr, raw.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Up to 100 probes 50 ms apart, about five seconds, stopping at the first connect that
        // succeeds; IsReady stays false if none does.
        for (int i = 0; m_pid > 0 && i < 100 && !m_ready; ++i) {
            m_ready = Accepts(m_port);
            if (!m_ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    // SIGTERM, then waitpid to reap the child, so no process is left over when the next case
    // spawns its own server.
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

// Clears all five variables, then sets only the ones given, with overwrite; an empty map leaves
// none set. The environment is process-wide, and each new factory reads it.
void SetEnvironment(const std::map<std::string, std::string>& environment) {
    for (const char* name : kVariables) {
        unsetenv(name);
    }
    for (const auto& variable : environment) {
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
}

// A fresh factory reads the environment when it makes its client context.
bool Connects(int port, const std::map<std::string, std::string>& environment) {
    SetEnvironment(environment);
    CSslNetworkFactory factory;
    const std::string location = "ssl://127.0.0.1:" + std::to_string(port);
    CServiceName name(location.c_str(), true);
    std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
    std::unique_ptr<CChannel> channel(client != nullptr ? client->Connect(&name) : nullptr);
    // Cleared while the client and channel still exist, so the next case starts with no variable
    // set, whatever this one held.
    for (const char* name : kVariables) {
        unsetenv(name);
    }
    // Success means only that Connect returned a channel. A null client also counts as failure.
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
    // The copy overwrites, so the test can run again over a folder it already made.
    std::filesystem::copy_file(path("ca.pem"), folder + "/ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // openssl rehash adds the hash-named links through which a folder of authorities is searched;
    // the test stops if it fails.
    ASSERT_EQ(std::system(("openssl rehash " + folder + " >/dev/null 2>&1").c_str()), 0);

    // The server's certificate and key. The key needs the test pass phrase, handed to s_server in
    // its pass: form.
    const std::vector<std::string> front = {"-cert", path("server.pem"), "-key",
                                            path("server-key.pem"), "-pass",
                                            std::string("pass:") + CTestPki::kPassword};
    std::vector<std::string> asksClient = front;
    // TLS 1.2, so that a refused client certificate ends the handshake rather than the first read.
    for (const char* a : {"-Verify", "1", "-tls1_2"}) {
        asksClient.push_back(a);
    }
    // With -Verify 1, s_server demands a client certificate, and -CAfile names the authority it
    // checks that certificate against.
    asksClient.push_back("-CAfile");
    asksClient.push_back(path("ca.pem"));
    // Both fronts are refused even when ca.pem is trusted: one for its issuer, the other for its
    // address, as the expected lines of the last test show.
    const std::vector<std::string> stranger = {"-cert", path("stranger.pem"), "-key",
                                               path("stranger-key.pem")};
    const std::vector<std::string> wrongAddress = {"-cert", path("wrong-ip.pem"), "-key",
                                                   path("wrong-ip-key.pem")};
    const std::map<std::string, std::string> trustCa = {{"KORV_SSL_CA_FILE", path("ca.pem")}};

    // One case: a label for the trace, the s_server options, the variables to set, and whether
    // Connect must return a channel.
    struct TCase {
        const char* what;
        std::vector<std::string> server;
        std::map<std::string, std::string> environment;
        bool connects;
    };
    // An empty environment is expected to fail because nothing then names the test authority.
    // Against asksClient, only the case that also sets the certificate and key files expects a
    // connection.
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
    // Each case gets its own s_server, stopped when server leaves scope at the end of the
    // iteration. Connects makes a fresh factory.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSServer server(c.server);
        ASSERT_TRUE(server.IsReady());
        EXPECT_EQ(Connects(server.Port(), c.environment), c.connects);
    }
}

// Splits on line feeds and keeps the lines that begin with prefix; rfind from position 0 can match
// only there. Example: "cannot read A: x\nok\n" with prefix "cannot read " keeps just the first
// line, and empty output keeps none.
std::vector<std::string> LinesStarting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A setting that cannot be used is told once, with its variable, its file and the reason, and
// never with the pass phrase; attempts then fail without reaching the front at all, rather than
// offer a certificate without its key and be dropped after the handshake.
TEST(SslEnvironment, UnusableSettingIsToldOnceAndNoAttemptReachesTheFront) {
    ASSERT_TRUE(Pki().IsReady());
    auto path = [](const char* file) { return Pki().Path(file); };
    const std::string notPem = path("not-pem.txt");
    // Plain text with no PEM block, for an authority file that holds no certificates.
    std::ofstream(notPem) << "plain text\n";
    const std::string missing = path("missing.pem");
    // A name with a line feed would otherwise end the line and start one of its own.
    const std::string forging = path("missing\nRuntimeError:forged.pem");
    // A pass phrase that does not open server-key.pem. It must never appear in the captured
    // output.
    const std::string secret = "the wrong secret";
    struct TCase {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string line; // ending in ": ", only its start: the library's reason follows
    };
    // The line-feed case expects the line feed written as a backslash and n. That way the forged
    // text stays inside one line, and only one line starts with cannot read.
    const TCase cases[] = {
        {"missing authority file",
         {{"KORV_SSL_CA_FILE", missing}},
         "cannot read KORV_SSL_CA_FILE " + missing + ": No such file or directory"},
        {"authority file named with a line feed",
         {{"KORV_SSL_CA_FILE", forging}},
         "cannot read KORV_SSL_CA_FILE " + path("missing\\nRuntimeError:forged.pem") +
             ": No such file or directory"},
        {"missing authority folder",
         {{"KORV_SSL_CA_PATH", missing}},
         "cannot read KORV_SSL_CA_PATH " + missing + ": No such file or directory"},
        {"authority file without certificates",
         {{"KORV_SSL_CA_FILE", notPem}},
         "cannot read KORV_SSL_CA_FILE " + notPem + ": "},
        {"missing client certificate",
         {{"KORV_SSL_CA_FILE", path("ca.pem")},
          {"KORV_SSL_CERT_FILE", missing},
          {"KORV_SSL_KEY_FILE", path("client-key.pem")}},
         "cannot read KORV_SSL_CERT_FILE " + missing + ": No such file or directory"},
        {"wrong key pass phrase",
         {{"KORV_SSL_CA_FILE", path("ca.pem")},
          {"KORV_SSL_CERT_FILE", path("server.pem")},
          {"KORV_SSL_KEY_FILE", path("server-key.pem")},
          {"KORV_SSL_KEY_PASSWORD", secret}},
         "cannot read KORV_SSL_KEY_FILE " + path("server-key.pem") + ": "},
        {"key of another certificate",
         {{"KORV_SSL_CA_FILE", path("ca.pem")},
          {"KORV_SSL_CERT_FILE", path("client.pem")},
          {"KORV_SSL_KEY_FILE", path("wrong-ip-key.pem")}},
         "cannot read KORV_SSL_KEY_FILE " + path("wrong-ip-key.pem") + ": "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A listener at the address every attempt aims for; by the end it must have no connection
        // waiting.
        korv_test::CLoopbackAcceptor front;
        const std::string location = "ssl://127.0.0.1:" + std::to_string(front.Port());
        // Set before the factory exists, since a factory reads the variables when it makes its
        // context.
        SetEnvironment(c.environment);
        std::string out;
        {
            korv_test::CStdoutCapture capture;
            korv_test::CShowOnFailure show(&capture);
            CSslNetworkFactory factory;
            CServiceName name(location.c_str(), true);
            // Three attempts on one factory, yet only one cannot read line is allowed below: the
            // failure must be told once, not once per attempt.
            for (int attempt = 0; attempt < 3; attempt++) {
                std::unique_ptr<CChannel> channel(factory.Connect(&name));
                EXPECT_EQ(channel, nullptr);
            }
            out = capture.Finish();
        }
        SetEnvironment({});
        std::vector<std::string> lines = LinesStarting(out, "cannot read ");
        ASSERT_EQ(lines.size(), 1u) << out;
        // An expected line ending in a space is only a start: the reported line must begin with it
        // and go on with the library's reason. Otherwise the whole line must match.
        if (c.line.back() == ' ') {
            EXPECT_EQ(lines[0].compare(0, c.line.size(), c.line), 0) << lines[0];
            EXPECT_GT(lines[0].size(), c.line.size()) << "no reason given";
        } else {
            EXPECT_EQ(lines[0], c.line);
        }
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        // A negative result from Accept means no attempt reached the front, even at TCP level.
        EXPECT_LT(front.Accept(100), 0);
    }
}

// Counts the sessions made and lost, so the test can tell when each pass of the factory has
// finished.
class CPassFactory : public CSessionFactory {
public:
    // Random start is turned off before Start, and the expected lines are checked in the order the
    // fronts are registered.
    explicit CPassFactory(CReactor* reactor) : CSessionFactory(reactor, 1) {
        SetRandomStart(false);
    }
    // Called for each channel that became a connection; the count is expected to grow by one per
    // pass.
    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int) override {
        connected++;
        return new CFTDCSession(GetReactor(), channel);
    }
    // The base handling runs first, then the count that passDone waits for.
    void OnSessionDisconnected(CSession* session, int reason) override {
        CSessionFactory::OnSessionDisconnected(session, reason);
        lost++;
    }
    // Atomic because the test thread polls both counts while the factory's callbacks change them.
    std::atomic<int> connected{0};
    std::atomic<int> lost{0};
};

// The part of the line that is ours, then a reason of the TLS library, whose wording differs
// between its versions.
void ExpectLineWithReason(const std::string& line, const std::string& ours) {
    EXPECT_EQ(line.compare(0, ours.size(), ours), 0) << line;
    EXPECT_GT(line.size(), ours.size()) << "no reason given: " << line;
}

// Fronts whose certificate or handshake fails, or that end the connection with an alert right
// after the handshake, are each told once with the library's reason, over several passes of the
// session factory.
TEST(SslEnvironment, RefusedTlsFrontIsToldOnceWithTheReasonAcrossPasses) {
    if (!HaveOpenssl()) {
        GTEST_SKIP() << "no openssl program to serve TLS with";
    }
    ASSERT_TRUE(Pki().IsReady());
    auto path = [](const char* file) { return Pki().Path(file); };
    // Four fronts, each refusing in its own way: an unknown issuer, a wrong address, a client
    // certificate demanded over TLS 1.2, and the same demand over TLS 1.3.
    CSServer stranger({"-cert", path("stranger.pem"), "-key", path("stranger-key.pem")});
    CSServer wrongAddress({"-cert", path("wrong-ip.pem"), "-key", path("wrong-ip-key.pem")});
    CSServer asksClient({"-cert", path("server.pem"), "-key", path("server-key.pem"), "-pass",
                         std::string("pass:") + CTestPki::kPassword, "-Verify", "1", "-tls1_2",
                         "-CAfile", path("ca.pem")});
    // With TLS 1.3 the client's side of the handshake is done before the front has looked at
    // its certificate: the refusal is an alert on the connection made.
    CSServer alerts({"-cert", path("server.pem"), "-key", path("server-key.pem"), "-pass",
                     std::string("pass:") + CTestPki::kPassword, "-Verify", "1", "-tls1_3",
                     "-CAfile", path("ca.pem")});
    ASSERT_TRUE(stranger.IsReady() && wrongAddress.IsReady() && asksClient.IsReady() &&
                alerts.IsReady());
    auto location = [](const CSServer& server) {
        return "ssl://127.0.0.1:" + std::to_string(server.Port());
    };

    korv_test::ProcessClock();
    // Only ca.pem is trusted and no client certificate is named, so the last two fronts refuse the
    // client.
    SetEnvironment({{"KORV_SSL_CA_FILE", path("ca.pem")}});
    korv_test::CReportCapture reports;
    korv_test::CStdoutCapture capture;
    korv_test::CShowOnFailure show(&capture);
    korv_test::CReactorRunner runner;
    auto factory = std::make_unique<CPassFactory>(runner.Reactor());
    // Registered in the same order as the lines expected at the end.
    for (const CSServer* server : {&stranger, &wrongAddress, &asksClient, &alerts}) {
        factory->RegisterFront(location(*server).c_str(), 0);
    }
    // Counts the reports that begin with this text; passDone takes four of them, one per front, as
    // one pass.
    auto attempts = [&reports] { return reports.Starting("Connect 5 Connect to ").size(); };
    // Every pass ends at the front that takes the connection, and goes on once it has ended it.
    auto passDone = [&](size_t pass) {
        // Example: pass 2 is done once at least 8 such reports exist and 2 sessions were lost, all
        // within 20 seconds.
        return korv_test::WaitFor(
            [&] { return attempts() >= 4 * pass && factory->lost >= static_cast<int>(pass); },
            std::chrono::seconds(20));
    };
    factory->Start();
    ASSERT_TRUE(passDone(1));
    for (size_t pass = 2; pass <= 3; pass++) {
        // Between passes, the runner reaches a barrier and the clock moves on by
        // RECONNECT_INTERVAL_MS before the test waits for the next pass.
        ASSERT_TRUE(runner.Barrier());
        ASSERT_TRUE(runner.SettleAt(korv_test::Advance(CSessionFactory::RECONNECT_INTERVAL_MS)));
        ASSERT_TRUE(passDone(pass));
    }
    // Only the TLS 1.3 front completes a handshake, once in each of the three passes.
    EXPECT_EQ(factory->connected, 3);
    // Destroyed through runner.Run rather than on this thread; the null check below shows that the
    // call ran.
    runner.Run([&factory] { factory.reset(); });
    SetEnvironment({});
    const std::string out = capture.Finish();
    EXPECT_EQ(factory, nullptr);
    const std::vector<std::string> lines = LinesStarting(out, "TLS ");
    // Four lines over three passes: each front's failure is told once, not once per pass.
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "TLS front " + location(stranger) +
                            " refused: certificate verification failed: unable to get local "
                            "issuer certificate");
    EXPECT_EQ(lines[1], "TLS front " + location(wrongAddress) +
                            " refused: certificate verification failed: IP address mismatch");
    ExpectLineWithReason(lines[2],
                         "TLS handshake with front " + location(asksClient) + " failed: ");
    ExpectLineWithReason(lines[3], "TLS front " + location(alerts) + " ended the connection: ");
}

} // namespace
