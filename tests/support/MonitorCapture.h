// Installs an event-monitor sink for the life of the object and keeps every report it receives.
#pragma once

#include "event/EventMonitor.h"

#include <string>
#include <vector>

namespace korv_test {

struct TMonitorCapture : varno_nkt::CMonitorSink {
    std::vector<std::string> lines;

    TMonitorCapture() { varno_nkt::MonitorSettings() = {this, varno_nkt::LOG_DEBUG, false}; }
    ~TMonitorCapture() override { varno_nkt::MonitorSettings() = {nullptr, 0, false}; }
    TMonitorCapture(const TMonitorCapture&) = delete;
    TMonitorCapture& operator=(const TMonitorCapture&) = delete;

    void Write(const char*, int, const char* text, bool) override { lines.push_back(text); }

    // The reports joined, one a line, each with its trailing line feeds removed.
    std::string Joined() const {
        std::string out;
        for (std::string line : lines) {
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            out += line + "\n";
        }
        return out;
    }
};

} // namespace korv_test
