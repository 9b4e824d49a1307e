// Information strings: record members cleaned, escaped and joined with "@", and the check tag
// that goes behind their Base64 form.
#pragma once

#include "DeepSuperviseUserApi.h"
#include "deep_supervise/TerminalCollector.h"

#include <cstddef>

namespace varno_deep_supervise {

// Layouts that only the unreached formatters know: a kind character, then texts.
struct TDSTerminalInfoShort {
    char InfoType;
    char Info1[20];
    char Info2[40];
    char Info3[18];
    char Info4[6];
    char Info5[10];
    char Info6[13];
    char Info7[13];
    char Info8[64];
};
struct TDSTerminalInfoLong {
    char InfoType;
    char Info1[20];
    char Info2[40];
    char Info3[18];
    char Info4[6];
    char Info5[10];
    char Info6[13];
    char Info7[16];
    char Info8[16];
    char Info9[15];
    char Info10[13];
    char Info11[12];
    char Info12[13];
    char Info13[16];
    char Info14[64];
};
// The terminal record cut after CPUID, and after BIOSSerial.
struct TDSLocalSysInfoToCPUID {
    char InfoType;
    char CollectTime[20];
    char IP1[40];
    char IP2[40];
    char MAC1[13];
    char MAC2[13];
    char HostName[10];
    char OSVersion[6];
    char DiskSerial[17];
    char CPUID[17];
};
struct TDSLocalSysInfoToBIOS {
    TDSLocalSysInfoToCPUID head;
    char BIOSSerial[11];
};

// Appends the field and its "@"; 0, or -2 when the field or its "@" does not fit.
int AppendInfoField(char* str, int size, const char* field, int fieldLength);
// The input without leading and trailing blanks and with every run of blanks made one; 0 or -1.
int CleanInfoField(char* output, int outputSize, int* outputLength, const char* input,
                   int inputLength);
// Every "@" written as "&at"; output and input may be one buffer; 0 or -1.
int EscapeAt(char* output, int outputSize, int* outputLength, const char* input);

// Each formatter appends the record's fields to the string: 0 or the first failing result.
int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfo& info);
int FormatOfflineInfo(char* str, int size, const TDSOfflineInfo& info);
int FormatAdditionalInfo(char* str, int size, const TDSAdditionalInfo& info);
int FormatTerminalInfo(char* str, int size, const TDSTerminalInfoShort& info);
int FormatTerminalInfo(char* str, int size, const TDSTerminalInfoLong& info);
int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfoToCPUID& info);
int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfoToBIOS& info);

constexpr int kCheckTagLength = 16;
// The check tag of the first length characters of the text.
void ComputeCheckTag(const char* text, size_t length, char* tag16);

} // namespace varno_deep_supervise
