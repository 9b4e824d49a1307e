/*
 * Checks that no descriptor the framework creates is left at 0, 1 or 2. A descriptor there could
 * be mistaken for a standard stream. MoveAboveStdio is tested directly: it keeps the open file and
 * its flags, and frees the low number. Every other maker runs in a child process with the standard
 * descriptors closed, so the lowest-free rule would hand it 0 unless it moves its descriptor away.
 */
#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "flow/AnchoredName.h"
#include "flow/MFile.h"
#include "platform/Descriptor.h"
#include "platform/Socket.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// Descriptors 0, 1 and 2 that are open, as "0 1 ".
std::string OpenStandard() {
    // fcntl with F_GETFD fails with -1 only for a descriptor that is not open, so the result lists
    // exactly the open ones.
    std::string open;
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            open += std::to_string(fd) + " ";
        }
    }
    return open;
}

// Runs each maker in a child with 0, 1 and 2 closed, so that the first descriptor it makes is 0
// unless it is moved; the child reports, for each maker, which standard descriptors it left open,
// and closes them again for the next.
std::string InAChildWithoutStandardStreams(
    const std::vector<std::pair<std::string, std::function<void()>>>& makers) {
    return korv_test::RunInChild([&] {
               // The report descriptor is duplicated to 10 or above, close-on-exec, before 1 is
               // closed. The child can still write its lines, and the copy never sits in the low
               // range being checked.
               const int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
               close(0);
               close(1);
               close(2);
               std::string lines;
               for (const auto& maker : makers) {
                   // With 0, 1 and 2 closed, a maker that does not move its descriptor leaves it
                   // at 0. OpenStandard would then show "0 ".
                   maker.second();
                   lines += maker.first + ": " + OpenStandard() + "\n";
                   // Closing the low three again lets one maker's leftover at 0 not hide whether
                   // the next maker moves its own.
                   close(0);
                   close(1);
                   close(2);
               }
               // All lines go out in a single write at the end, because stdout was closed while
               // the makers ran.
               ssize_t n = write(report, lines.data(), lines.size());
               (void)n;
           })
        .out;
}

TEST(Descriptor, AMoveKeepsTheOpenFileAndLeavesTheLowNumberFree) {
    const korv_test::TChildResult run = korv_test::RunInChild([] {
        // Frees 0 so that eventfd has to return 0, giving the move something to do.
        close(0);
        const int made = eventfd(0, EFD_NONBLOCK);
        const int moved = MoveAboveStdio(made);
        const int high = MoveAboveStdio(moved);
        std::printf("made=%d moved>2=%d high=same:%d zero=%s cloexec=%d nonblock=%d none=%d\n",
                    made, moved > 2, high == moved, fcntl(0, F_GETFD) == -1 ? "closed" : "open",
                    (fcntl(moved, F_GETFD) & FD_CLOEXEC) != 0,
                    (fcntl(moved, F_GETFL) & O_NONBLOCK) != 0, MoveAboveStdio(-1));
    });
    // Expected results: the first descriptor is 0; the move lands above 2; moving again returns
    // the same number; 0 is closed afterwards; close-on-exec is set; the nonblocking flag from
    // EFD_NONBLOCK survives; and -1 comes back as -1.
    EXPECT_EQ(run.out, "made=0 moved>2=1 high=same:1 zero=closed cloexec=1 nonblock=1 none=-1\n");
}

// Every maker of a descriptor that the libraries keep: none stays at 0, 1 or 2.
TEST(Descriptor, NoDescriptorOfTheFrameworkTakesAStandardStreamsPlace) {
    korv_test::CFlowDirectory folder;
    ASSERT_TRUE(folder.Made());
    const std::string file = folder.Path("plain.con");
    // These containers keep each made object alive after its maker returns, so its descriptors
    // stay open while the child checks. The wake-up maker uses reactors.front(), so the reactor
    // maker must run before it.
    std::vector<std::unique_ptr<CSelectReactor>> reactors;
    std::vector<std::unique_ptr<CPipeEventHandler>> pipes;
    std::vector<std::unique_ptr<CAnchoredName>> names;
    std::vector<FILE*> files;
    const std::vector<std::pair<std::string, std::function<void()>>> makers = {
        {"stream socket", [] { SocketCreate(SOCK_STREAM); }},
        {"datagram socket", [] { SocketCreate(SOCK_DGRAM); }},
        {"accepted socket",
         [] {
             const uint32_t loopback = htonl(INADDR_LOOPBACK);
             const int listener = SocketCreate(SOCK_STREAM);
             SocketBind(listener, loopback, 0);
             SocketListen(listener, 1);
             uint16_t port = 0;
             SocketGetLocalName(listener, nullptr, &port);
             const int client = SocketCreate(SOCK_STREAM);
             SocketConnect(client, loopback, port);
             SocketAccept(listener, nullptr, nullptr);
         }},
        {"reactor", [&] { reactors.emplace_back(new CSelectReactor()); }},
        {"wake-up", [&] { pipes.emplace_back(new CPipeEventHandler(reactors.front().get())); }},
        {"plain file", [&] { OpenPlainFile(file.c_str(), O_RDWR | O_CREAT, 0600); }},
        {"stream file", [&] { files.push_back(mfopen(file.c_str(), "r+b")); }},
        {"anchored name",
         [&] {
             names.emplace_back(new CAnchoredName());
             names.back()->Set("relative.con");
         }},
    };
    // Each maker should leave nothing open below 3, so each expected line is its name followed by
    // ": ".
    std::string expected;
    for (const auto& maker : makers) {
        expected += maker.first + ": \n";
    }
    EXPECT_EQ(InAChildWithoutStandardStreams(makers), expected);
}

} // namespace
