/*
 * Reports channel faults raised through NKT_CHANNEL_ERROR to the event monitor at emergency level,
 * with message, line and file.
 */
#include "network/ChannelFault.h"

#include "event/EventMonitor.h"
#include "event/PrintedTexts.h"

namespace varno_nkt {

void ReportChannelError(const char* message, int line, const char* file) {
    CEventMonitor::Instance().Report(LOG_EMERGENCY, "ChannelError", text::kChannelErrorReport,
                                     message, line, file);
}

} // namespace varno_nkt
