#include "network/ServiceName.h"
#include "support/ChildProcess.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace varno_nkt;
using korv_test::MaskLineNumbers;
using korv_test::RunInChild;

namespace {

const std::string kWarn = "Invalid port\xA3\xA1 ServiceName string: ";
const std::string kInvalidLocation =
    "RuntimeError:Invalid location in line N of file nkt_frame/source/network/ServiceName.cpp\n";
const std::string kEmpty = "DesignError:empty location for service name in line N of file "
                           "nkt_frame/source/network/ServiceName.cpp\n";

struct TRow {
    const char* location;
    bool quiet;
    std::string printed;  // what the parse prints, line numbers masked
    std::string parts;    // channel|host|port|path|valid
};

// Parses in a child and returns what it printed, followed by the parts it found.
std::string ParseInChild(const char* location, bool quiet) {
    auto r = RunInChild([&] {
        CServiceName name(location, quiet);
        printf("=%s|%s|%d|%s|%d\n", name.GetChannel(), name.GetHost(), name.GetPort(),
               name.GetPath(), name.IsValid() ? 1 : 0);
    });
    EXPECT_EQ(r.exitCode, 0) << location;
    return MaskLineNumbers(r.out);
}

TEST(ServiceName, ParsesEveryFormAndPrintsExactlyTheFaultsOfEach) {
    const TRow rows[] = {
        // Every channel word.
        {"tcp://127.0.0.2:17001", false, "", "tcp|127.0.0.2|17001||1"},
        {"udp://127.0.0.3:5000", false, "", "udp|127.0.0.3|5000||1"},
        {"multi://127.0@239.1.2.3:6000", false, "", "multi|127.0@239.1.2.3|6000||1"},
        {"ssl://127.0.0.3:443/x", false, "", "ssl|127.0.0.3|443|x|1"},
        {"TCP://127.0.0.4:1", false, "", "TCP|127.0.0.4|1||1"},
        // Paths and missing parts.
        {"tcp://127.0.0.2:17001/a/b", false, "", "tcp|127.0.0.2|17001|a/b|1"},
        {"tcp://127.0.0.2/a", false, kWarn + "tcp://127.0.0.2/a\n", "tcp|127.0.0.2|0|a|1"},
        {"tcp://", false, kWarn + "tcp://\n", "tcp||0||1"},
        {"tcp://:5000", false, "", "tcp||5000||1"},
        {"tcp://127.0.0.4:80:90/p", false, "", "tcp|127.0.0.4|80|p|1"},
        {"tcp://127.0.0.4:/p", false, kWarn + "tcp://127.0.0.4:/p\n", "tcp|127.0.0.4|0|p|1"},
        // Ports: quiet only silences the warning; out-of-range numbers are kept, never wrapped.
        {"tcp://127.0.0.1:0", true, "", "tcp|127.0.0.1|0||1"},
        {"tcp://127.0.0.1:0", false, kWarn + "tcp://127.0.0.1:0\n", "tcp|127.0.0.1|0||1"},
        {"tcp://127.0.0.4:65536", false, kWarn + "tcp://127.0.0.4:65536\n", "tcp|127.0.0.4|65536||1"},
        {"tcp://127.0.0.4:65536", true, "", "tcp|127.0.0.4|65536||1"},
        {"tcp://127.0.0.4:-1", false, kWarn + "tcp://127.0.0.4:-1\n", "tcp|127.0.0.4|-1||1"},
        {"tcp://127.0.0.4:65535", false, "", "tcp|127.0.0.4|65535||1"},
        {"tcp://127.0.0.4:1", false, "", "tcp|127.0.0.4|1||1"},
        {"tcp://127.0.0.4:12ab", false, "", "tcp|127.0.0.4|12||1"},
        {"tcp://127.0.0.4:abc", false, kWarn + "tcp://127.0.0.4:abc\n", "tcp|127.0.0.4|0||1"},
        // A location from a name server may carry control bytes: they are shown, not sent.
        {"tcp://127.0.0.1:x\n\x1b[2JRuntimeError:forged", false,
         kWarn + "tcp://127.0.0.1:x\\n\\x1b[2JRuntimeError:forged\n", "tcp|127.0.0.1|0||1"},
        {"tcp://127.0.0.4: +80", false, "", "tcp|127.0.0.4|80||1"},
        {"tcp://127.0.0.4:99999999999", false, kWarn + "tcp://127.0.0.4:99999999999\n",
         "tcp|127.0.0.4|2147483647||1"},
        // Hosts are kept as written; the transports decide what they accept.
        {"tcp://localhost:5000", false, "", "tcp|localhost|5000||1"},
        {"tcp://127.1:5000", false, "", "tcp|127.1|5000||1"},
        // An IPv6 literal is a host of its own, refused later as not dotted, its colons no port's.
        {"tcp://[::1]:5000", false, "", "tcp|[::1]|5000||1"},
        {"ssl://[fe80::1%lo]:443/p", false, "", "ssl|[fe80::1%lo]|443|p|1"},
        {"tcp://::1:5000", false, "", "tcp|::1|5000||1"},
        {"tcp://fe80::2:1:80", false, "", "tcp|fe80::2:1|80||1"},
        {"tcp://[::1]", false, kWarn + "tcp://[::1]\n", "tcp|[::1]|0||1"},
        {"tcp://[::1:5000", false, kWarn + "tcp://[::1:5000\n", "tcp|[::1:5000|0||1"},
        {"tcp://127.0.0.4:80::90", false, "", "tcp|127.0.0.4|80||1"},
        // Malformed locations leave nothing a factory would serve.
        {"tcp:/127.0.0.2:1", false, kInvalidLocation, "||0||0"},
        {"tcp:127.0.0.2:1", false, kInvalidLocation, "||0||0"},
        {"tcp:", false, kInvalidLocation, "||0||0"},
        {"tcp:/", true, kInvalidLocation, "||0||0"},
        // A bare word, quiet or not, whether or not a factory has that word.
        {"tcp", false, kInvalidLocation, "||0||0"},
        {"t", true, kInvalidLocation, "||0||0"},
        {"127.0.0.1", false, kInvalidLocation, "||0||0"},
        {"", false, kEmpty, "||0||0"},
        {nullptr, false, kEmpty, "||0||0"},
    };
    for (const TRow& row : rows) {
        const char* shown = row.location != nullptr ? row.location : "(null)";
        EXPECT_EQ(ParseInChild(row.location, row.quiet), row.printed + "=" + row.parts + "\n")
            << shown << " quiet=" << row.quiet;
    }
}

TEST(ServiceName, LocationKeepsItsTextAndSetPortChangesOnlyThePort) {
    CServiceName name("tcp://127.0.0.1:0/p", true);
    name.SetPort(4321);
    EXPECT_EQ(name.GetPort(), 4321);
    EXPECT_STREQ(name.GetLocation(), "tcp://127.0.0.1:0/p");
    EXPECT_STREQ(name.GetHost(), "127.0.0.1");
    EXPECT_STREQ(name.GetPath(), "p");
}

} // namespace
