// Collects the event monitor's reports while a test runs.
#pragma once

#include "event/EventMonitor.h"

#include <string>
#include <vector>

namespace korv_test {

class CMonitorCapture : public varno_nkt::CMonitorSink {
public:
    CMonitorCapture() { varno_nkt::MonitorSettings() = {this, varno_nkt::LOG_DEBUG, false}; }
    ~CMonitorCapture() override { varno_nkt::MonitorSettings() = {nullptr, 0, false}; }

    void Write(const char*, int, const char* text, bool) override { lines.push_back(text); }

    std::vector<std::string> lines;
};

} // namespace korv_test
