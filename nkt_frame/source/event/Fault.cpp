#include "event/Fault.h"

#include "event/EventMonitor.h"
#include "event/OutputQueue.h"
#include "event/PrintedTexts.h"

#include <unistd.h>

namespace varno_nkt {

namespace {
constexpr int kStopExitCode = 3;
} // namespace

void StopProcess() {
    // The application's stdio is left alone: its lock or its full buffer must not hold the stop.
    // The fault's line still reaches an output that reads; one that does not cannot hold it up.
    COutputQueue::Instance().DrainAtEnd();
    _exit(kStopExitCode);
}

void ReportDesignError(const char* message, int line, const char* file) {
    PrintLine(text::kDesignErrorLine, message, line, file);
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "DesignError", text::kFaultReport, message, line,
                                     file);
    StopProcess();
}

void ReportRuntimeError(const char* message, int line, const char* file) {
    PrintLine(text::kRuntimeErrorLine, message, line, file);
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "RuntimeError", text::kFaultReport, message,
                                     line, file);
}

void ReportDesignFault(const char* message, int line, const char* file) {
    PrintLine(text::kDesignErrorLine, message, line, file);
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "DesignError", text::kFaultReport, message, line,
                                     file);
}

void ReportEmergencyExit(const char* message, int line, const char* file) {
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "EmergencyExit", text::kEmergencyReport, message,
                                     line, file);
    StopProcess();
}

} // namespace varno_nkt
