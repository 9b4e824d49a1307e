// The texts that the counter flows and the name-server client print, kept apart from the
// engine's own texts so that each part of the engine owns one list.
#pragma once

namespace varno_nkt {
namespace text {

// RuntimeError messages of the counter flows.
constexpr char kUserFlowGetFault[] = "Can't use this function - CUserFlow::Get\n";
constexpr char kUserFlowOpenFault[] = "can not open CFlow file";
constexpr char kUserFlowInitFault[] = "can not init CFlow file";
// Counter file: its name, its line and the line read back.
constexpr char kUserFlowFileName[] = "%s%s.con";
constexpr char kUserFlowLine[] = "%5d,%10d\n";
// Counter-file name of a topic subscribed by number.
constexpr char kTopicFlowName[] = "%08x";
// Resume file line: version, TradingDay, DataCenterID.
constexpr char kResumeLine[] = "%d,%s,%d\n";
// A flow path whose folder cannot hold files: the path and the system's reason.
constexpr char kFlowPathUnusableLine[] =
    "flow path %s: %s, counter and resume files are not kept\n";
// The same folder, read-only but holding files that can be read: their counts and resume place
// are read, and go on in memory only.
constexpr char kFlowPathReadOnlyLine[] =
    "flow path %s: %s, counter and resume files are read but not kept: counts go on in memory\n";

} // namespace text
} // namespace varno_nkt
