/*
 * Runs the three fault macros in a child process and checks its exit code and captured output: a
 * design error prints its line and stops, a runtime error prints and lets the code go on, and an
 * emergency exit prints nothing and stops. The last test sends reports through CEventMonitor after
 * pointing MonitorSettings at a capturing sink. It checks that reports are dropped without a sink
 * or above the level threshold, that the text gets a category and level prefix, and that long text
 * is cut.
 */
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::RunInChild;

namespace {

// Keeps each Write call as one string of the form "category|level|text|flag", so one comparison
// checks all four arguments.
struct CaptureSink : CMonitorSink {
    std::vector<std::string> lines;
    void Write(const char* category, int level, const char* text, bool flag) override {
        lines.push_back(std::string(category) + "|" + std::to_string(level) + "|" + text +
                        (flag ? "|1" : "|0"));
    }
};

TEST(Fault, DesignErrorPrintsItsLineAndStops) {
    auto r = RunInChild([] {
        NKT_DESIGN_ERROR("broken rule");
    });
    EXPECT_NE(r.exitCode, 0);
    // rfind with start 0 matches only at position 0, so this checks that the output begins with
    // the fault line.
    EXPECT_EQ(r.out.rfind("DesignError:broken rule in line ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("of file tests/nkt_frame/event/FaultTest.cpp\n"), std::string::npos)
        << r.out;
}

TEST(Fault, RuntimeErrorPrintsAndReturns) {
    auto r = RunInChild([] {
        NKT_RUNTIME_ERROR("no socket");
        printf("after\n");
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("RuntimeError:no socket in line ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("after\n"), std::string::npos);
}

TEST(Fault, EmergencyExitPrintsNothingAndStops) {
    auto r = RunInChild([] {
        NKT_EMERGENCY_EXIT("no room");
    });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(EventMonitor, WithoutSinkNothingHappensAndWithSinkPrefixAndCutApply) {
    // Sent while no sink is set; the later count of two captured lines shows that it reached
    // nothing.
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "x", "%s", "dropped");
    CaptureSink sink;
    MonitorSettings() = {&sink, LOG_INFO, false};
    CEventMonitor::Instance().Report(LOG_DEBUG, "x", "%s", "above threshold");
    CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", "v=%d", 7);
    std::string longText(5000, 'a');
    CEventMonitor::Instance().Report(LOG_ERROR, "e", "%s", longText.c_str());
    // Restores the no-sink settings so that later tests do not write into this stack object.
    MonitorSettings() = {nullptr, 0, false};
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "event|3|nkt_frame 3 v=7|0");
    // The 5000-character text comes back cut: the prefixed text is 4095 characters, between
    // "event|3|" and the two-character "|0".
    EXPECT_EQ(sink.lines[1].size(), std::string("event|3|").size() + 4095 + 2);
}

} // namespace
