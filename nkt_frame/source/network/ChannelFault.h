// Channel-level faults: reported to the event monitor only, after which the operation fails.
#pragma once

namespace varno_nkt {

void ReportChannelError(const char* message, int line, const char* file);

} // namespace varno_nkt

#define NKT_CHANNEL_ERROR(message) ::varno_nkt::ReportChannelError((message), __LINE__, __FILE__)
