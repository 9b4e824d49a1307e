// A fork child of an application that used both libraries, run as a program of its own
// (ForkChildAlone.cpp): the child connects and logs in with a new facade of each library, and the
// parent's own facade goes on answering after the child has ended.
#include "support/ChildProcess.h"
#include "support/FrontTest.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#ifndef KORV_FORK_APP_PATH
#define KORV_FORK_APP_PATH "fork_child"
#endif

namespace korv_test {
namespace {

using ForkChildTest = CFrontTest;

TEST_F(ForkChildTest, AChildEndsWhatItInheritedAtOnceUsesBothLibrariesAndTheParentGoesOn) {
    if (kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer cannot follow a fork child of a threaded process "
                        "that starts threads of its own";
    }
    const TChildResult run = RunInChild([&] {
        execl(KORV_FORK_APP_PATH, KORV_FORK_APP_PATH, address.c_str(), FlowPath().c_str(),
              static_cast<char*>(nullptr));
    });
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("child inherited refused=1 day=1 ended=1\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("child trader=1 md=1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("parent child=0 kept=1\n"), std::string::npos) << run.out;
}

} // namespace
} // namespace korv_test
