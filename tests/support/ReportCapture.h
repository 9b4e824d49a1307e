// Collects the event monitor's reports from every thread while it lives, so tests can see what
// the framework reported and in which order.
#pragma once

#include "event/EventMonitor.h"

#include <mutex>
#include <string>
#include <vector>

namespace korv_test {

class CReportCapture : public varno_nkt::CMonitorSink {
public:
    CReportCapture() { varno_nkt::MonitorSettings() = {this, varno_nkt::LOG_DEBUG, false}; }
    ~CReportCapture() override { varno_nkt::MonitorSettings() = {nullptr, 0, false}; }
    CReportCapture(const CReportCapture&) = delete;
    CReportCapture& operator=(const CReportCapture&) = delete;

    void Write(const char*, int, const char* text, bool) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(text);
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    // The reports joined, one a line, each with its trailing line feeds removed.
    std::string Joined() {
        std::string out;
        for (std::string line : Lines()) {
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            out += line + "\n";
        }
        return out;
    }

    // The reports that begin with prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace korv_test
