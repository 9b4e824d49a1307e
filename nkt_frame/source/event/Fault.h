// The framework's fault reports. Each carries the line and the source file of the check.
//  DesignError: a broken internal rule; prints, reports, stops the process.
//  RuntimeError: the environment or the caller's input failed; prints and reports, and the caller
//    fails the operation (the library never ends the host process for it).
//  EmergencyExit: reports only (the monitor has no sink, so nothing is seen) and stops.
#pragma once

namespace varno_nkt {

// Lets the library's queued lines reach standard output (bounded) and ends the process at once;
// static destructors do not run, since the framework's threads may still be using the objects
// they would destroy.
[[noreturn]] void StopProcess();

[[noreturn]] void ReportDesignError(const char* message, int line, const char* file);
void ReportRuntimeError(const char* message, int line, const char* file);
[[noreturn]] void ReportEmergencyExit(const char* message, int line, const char* file);
// A design-error line for a fault of the caller's input: printed and reported, then the caller
// fails the operation.
void ReportDesignFault(const char* message, int line, const char* file);

} // namespace varno_nkt

#define NKT_DESIGN_ERROR(message) ::varno_nkt::ReportDesignError((message), __LINE__, __FILE__)
#define NKT_RUNTIME_ERROR(message) ::varno_nkt::ReportRuntimeError((message), __LINE__, __FILE__)
#define NKT_DESIGN_FAULT(message) ::varno_nkt::ReportDesignFault((message), __LINE__, __FILE__)
#define NKT_EMERGENCY_EXIT(message) ::varno_nkt::ReportEmergencyExit((message), __LINE__, __FILE__)
