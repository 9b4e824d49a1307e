// Collects the names of callbacks that arrive on the libraries' threads so that a test can wait
// for them; no timing is asserted, waits only bound a test that would otherwise hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace korv_test {

class CEventWaiter {
public:
    void Note(const std::string& event, const std::string& detail = "") {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[event];
        m_details[event] = detail;
        m_changed.notify_all();
    }
    // True once the event has come at least count times.
    bool Wait(const std::string& event, int count = 1, int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_counts[event] >= count; });
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[event];
    }
    // The detail given with the latest arrival of the event.
    std::string Detail(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_details[event];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_counts;
    std::map<std::string, std::string> m_details;
};

} // namespace korv_test
