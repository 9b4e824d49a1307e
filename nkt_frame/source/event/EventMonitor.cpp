/*
 * Formats reports through one process-wide monitor and passes them to the sink held in global
 * settings; with no sink, or a level above the threshold, a report is dropped before any
 * formatting.
 */
#include "event/EventMonitor.h"

#include <cstdarg>
#include <cstdio>

namespace varno_nkt {

namespace {
// Constant-initialised: no sink and threshold 0, so every report is dropped until a sink is
// installed.
TMonitorSettings g_settings = {nullptr, 0, false};
const char* const g_levelNames[CEventMonitor::LEVEL_COUNT] = {
    "LOG_NONE", "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR", "LOG_WARNING", "LOG_INFO", "LOG_DEBUG"};
} // namespace

TMonitorSettings& MonitorSettings() { return g_settings; }

CEventMonitor::CEventMonitor(const char* text1, const char* text2, const char* text3)
    : m_texts{text1 != nullptr ? text1 : "", text2 != nullptr ? text2 : "",
              text3 != nullptr ? text3 : ""} {
    for (int level = 0; level < LEVEL_COUNT; ++level) {
        m_levelNames[level] = g_levelNames[level];
    }
}

CEventMonitor& CEventMonitor::Instance() {
    // Never deleted, so it outlives every static destructor.
    static CEventMonitor* monitor = new CEventMonitor("", "", "");
    return *monitor;
}

const char* CEventMonitor::LevelName(int level) {
    // An out-of-range level gives an empty name rather than reading past the table.
    if (level < 0 || level >= LEVEL_COUNT) {
        return "";
    }
    return g_levelNames[level];
}

const char* CEventMonitor::GetLevelName(int level) const {
    if (level < 0 || level >= LEVEL_COUNT) {
        return "";
    }
    return m_levelNames[level];
}

void CEventMonitor::Monitor(CEventMonitor*) {}

void CEventMonitor::Report(int level, const char* eventName, const char* format, ...) {
    const TMonitorSettings& s = g_settings;
    // A higher level is less severe: with threshold LOG_WARNING (4), a LOG_INFO (5) report is
    // dropped.
    if (s.sink == nullptr || level > s.threshold) {
        return;
    }
    char buffer[REPORT_BUFFER_SIZE];
    // The prefix is the event name, then the level unless levelLessPrefix is set: "DesignError 1 "
    // gives used = 14.
    int used = s.levelLessPrefix ? snprintf(buffer, sizeof buffer, "%s ", eventName)
                                 : snprintf(buffer, sizeof buffer, "%s %d ", eventName, level);
    if (used < 0) {
        used = 0;
    }
    // snprintf returns the full length it wanted, so a prefix that filled the buffer leaves no
    // room and the message is skipped.
    if (used < static_cast<int>(sizeof buffer) - 1) {
        va_list args;
        va_start(args, format);
        vsnprintf(buffer + used, sizeof buffer - used, format, args);
        va_end(args);
    }
    s.sink->Write("event", level, buffer, false);
}

} // namespace varno_nkt
