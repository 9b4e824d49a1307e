#include "deep_supervise/InfoString.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "deep_supervise/RsaBlockCipher.h"

namespace varno_deep_supervise {
namespace {

// One formatted field: a member at its offset and width (1: a single character), or an empty
// field when the width is 0.
struct TInfoMember {
    size_t offset;
    int width;
};

#define DS_MEMBER(type, name) {offsetof(type, name), static_cast<int>(sizeof(type::name))}
#define DS_EMPTY {0, 0}

template <size_t N>
int FormatMembers(char* str, int size, const void* record, const TInfoMember (&members)[N])
{
    const char* base = static_cast<const char*>(record);
    for (const TInfoMember& m : members) {
        int length = 0;
        if (m.width == 1)
            length = 1;
        else if (m.width > 1)
            length = static_cast<int>(strnlen(base + m.offset, static_cast<size_t>(m.width - 1)));
        int result = AppendInfoField(str, size, base + m.offset, length);
        if (result != 0)
            return result;
    }
    return 0;
}

const TInfoMember kLocalSysInfo[] = {
    DS_MEMBER(TDSLocalSysInfo, InfoType),   DS_MEMBER(TDSLocalSysInfo, CollectTime),
    DS_MEMBER(TDSLocalSysInfo, IP1),        DS_MEMBER(TDSLocalSysInfo, IP2),
    DS_MEMBER(TDSLocalSysInfo, MAC1),       DS_MEMBER(TDSLocalSysInfo, MAC2),
    DS_MEMBER(TDSLocalSysInfo, HostName),   DS_MEMBER(TDSLocalSysInfo, OSVersion),
    DS_MEMBER(TDSLocalSysInfo, DiskSerial), DS_MEMBER(TDSLocalSysInfo, CPUID),
    DS_MEMBER(TDSLocalSysInfo, BIOSSerial), DS_MEMBER(TDSLocalSysInfo, SystemDisk)};

const TInfoMember kOfflineInfo[] = {
    DS_MEMBER(TDSOfflineInfo, InfoType), DS_MEMBER(TDSOfflineInfo, CollectTime),
    DS_MEMBER(TDSOfflineInfo, OfflineText1), DS_MEMBER(TDSOfflineInfo, OfflineText2),
    DS_MEMBER(TDSOfflineInfo, OfflineMark)};

// The relay layout (non-zero Selector) and the direct one.
const TInfoMember kAdditionalRelay[] = {
    DS_MEMBER(TDSAdditionalInfo, AddInfo4),  DS_MEMBER(TDSAdditionalInfo, AddInfo6),
    DS_MEMBER(TDSAdditionalInfo, AddInfo1),  DS_MEMBER(TDSAdditionalInfo, AddInfo2),
    DS_MEMBER(TDSAdditionalInfo, AddInfo3),  DS_MEMBER(TDSAdditionalInfo, AddInfo5),
    DS_MEMBER(TDSAdditionalInfo, AddInfo10), DS_MEMBER(TDSAdditionalInfo, AddInfo11),
    DS_MEMBER(TDSAdditionalInfo, AddInfo12), DS_MEMBER(TDSAdditionalInfo, AddInfo13),
    DS_MEMBER(TDSAdditionalInfo, AddInfo14)};
const TInfoMember kAdditionalDirect[] = {
    DS_MEMBER(TDSAdditionalInfo, AddInfo4),  DS_MEMBER(TDSAdditionalInfo, AddInfo6),
    DS_MEMBER(TDSAdditionalInfo, AddInfo7),  DS_MEMBER(TDSAdditionalInfo, AddInfo8),
    DS_MEMBER(TDSAdditionalInfo, AddInfo9),  DS_EMPTY,
    DS_EMPTY,                                DS_EMPTY,
    DS_EMPTY,                                DS_MEMBER(TDSAdditionalInfo, AddInfo13),
    DS_MEMBER(TDSAdditionalInfo, AddInfo14)};

const TInfoMember kTerminalShort[] = {
    DS_MEMBER(TDSTerminalInfoShort, InfoType), DS_MEMBER(TDSTerminalInfoShort, Info1),
    DS_MEMBER(TDSTerminalInfoShort, Info2),    DS_MEMBER(TDSTerminalInfoShort, Info3),
    DS_MEMBER(TDSTerminalInfoShort, Info4),    DS_MEMBER(TDSTerminalInfoShort, Info5),
    DS_MEMBER(TDSTerminalInfoShort, Info6),    DS_MEMBER(TDSTerminalInfoShort, Info7),
    DS_MEMBER(TDSTerminalInfoShort, Info8)};
const TInfoMember kTerminalLong[] = {
    DS_MEMBER(TDSTerminalInfoLong, InfoType), DS_MEMBER(TDSTerminalInfoLong, Info1),
    DS_MEMBER(TDSTerminalInfoLong, Info2),    DS_MEMBER(TDSTerminalInfoLong, Info3),
    DS_MEMBER(TDSTerminalInfoLong, Info4),    DS_MEMBER(TDSTerminalInfoLong, Info5),
    DS_MEMBER(TDSTerminalInfoLong, Info6),    DS_MEMBER(TDSTerminalInfoLong, Info7),
    DS_MEMBER(TDSTerminalInfoLong, Info8),    DS_MEMBER(TDSTerminalInfoLong, Info9),
    DS_MEMBER(TDSTerminalInfoLong, Info10),   DS_MEMBER(TDSTerminalInfoLong, Info11),
    DS_MEMBER(TDSTerminalInfoLong, Info12),   DS_MEMBER(TDSTerminalInfoLong, Info13),
    DS_MEMBER(TDSTerminalInfoLong, Info14)};
const TInfoMember kLocalToCPUID[] = {
    DS_MEMBER(TDSLocalSysInfoToCPUID, InfoType),   DS_MEMBER(TDSLocalSysInfoToCPUID, CollectTime),
    DS_MEMBER(TDSLocalSysInfoToCPUID, IP1),        DS_MEMBER(TDSLocalSysInfoToCPUID, IP2),
    DS_MEMBER(TDSLocalSysInfoToCPUID, MAC1),       DS_MEMBER(TDSLocalSysInfoToCPUID, MAC2),
    DS_MEMBER(TDSLocalSysInfoToCPUID, HostName),   DS_MEMBER(TDSLocalSysInfoToCPUID, OSVersion),
    DS_MEMBER(TDSLocalSysInfoToCPUID, DiskSerial), DS_MEMBER(TDSLocalSysInfoToCPUID, CPUID)};

#undef DS_MEMBER
#undef DS_EMPTY

// The check tag's constants; the receiving side uses the same.
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kTagStride = 5;
constexpr size_t kTagSelection = 64;

} // namespace

int AppendInfoField(char* str, int size, const char* field, int fieldLength)
{
    if (str == nullptr || size <= 0 || field == nullptr || fieldLength < 0)
        return -2;
    size_t length = strnlen(str, static_cast<size_t>(size));
    if (length >= static_cast<size_t>(size))
        return -2; // no terminator inside the buffer: no room
    size_t room = static_cast<size_t>(size) - length;
    if (fieldLength > 0) {
        std::vector<char> work(3 * static_cast<size_t>(fieldLength) + 1, 0);
        int workLength = 0;
        int workSize = static_cast<int>(work.size());
        if (CleanInfoField(work.data(), workSize, &workLength, field, fieldLength) == 0 &&
            EscapeAt(work.data(), workSize, &workLength, work.data()) == 0) {
            if (room < static_cast<size_t>(workLength) + 2)
                return -2;
            std::memcpy(str + length, work.data(), static_cast<size_t>(workLength));
            length += static_cast<size_t>(workLength);
            room -= static_cast<size_t>(workLength);
        }
    }
    if (room < 2)
        return -2;
    str[length] = '@';
    str[length + 1] = 0;
    return 0;
}

int CleanInfoField(char* output, int outputSize, int* outputLength, const char* input,
                   int inputLength)
{
    if (output == nullptr || input == nullptr || inputLength < 0 || outputSize <= 0)
        return -1;
    int begin = 0, end = inputLength;
    while (begin < end && input[begin] == ' ')
        ++begin;
    while (end > begin && input[end - 1] == ' ')
        --end;
    std::string kept(input + begin, static_cast<size_t>(end - begin));
    if (kept.empty()) {
        output[0] = 0;
        *outputLength = 0;
        return 0;
    }
    if (outputSize < static_cast<int>(kept.size()) + 1)
        return -1;
    kept.erase(std::min(kept.find('\0'), kept.size()));
    for (size_t run; (run = kept.find("  ")) != std::string::npos;) {
        size_t n = kept.find_first_not_of(' ', run) - run;
        kept.replace(run, n, " ");
    }
    std::memcpy(output, kept.c_str(), kept.size() + 1);
    *outputLength = static_cast<int>(kept.size());
    return 0;
}

int EscapeAt(char* output, int outputSize, int* outputLength, const char* input)
{
    if (output == nullptr || input == nullptr)
        return -1;
    std::string escaped;
    for (const char* p = input; *p != 0; ++p) {
        if (*p == '@')
            escaped += "&at";
        else
            escaped += *p;
    }
    *outputLength = static_cast<int>(escaped.size());
    if (outputSize < static_cast<int>(escaped.size()) + 1)
        return -1;
    std::memcpy(output, escaped.c_str(), escaped.size() + 1);
    return 0;
}

int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfo& info)
{
    return FormatMembers(str, size, &info, kLocalSysInfo);
}

int FormatOfflineInfo(char* str, int size, const TDSOfflineInfo& info)
{
    return FormatMembers(str, size, &info, kOfflineInfo);
}

int FormatAdditionalInfo(char* str, int size, const TDSAdditionalInfo& info)
{
    if (info.Selector != 0)
        return FormatMembers(str, size, &info, kAdditionalRelay);
    return FormatMembers(str, size, &info, kAdditionalDirect);
}

int FormatTerminalInfo(char* str, int size, const TDSTerminalInfoShort& info)
{
    return FormatMembers(str, size, &info, kTerminalShort);
}

int FormatTerminalInfo(char* str, int size, const TDSTerminalInfoLong& info)
{
    return FormatMembers(str, size, &info, kTerminalLong);
}

int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfoToCPUID& info)
{
    return FormatMembers(str, size, &info, kLocalToCPUID);
}

int FormatLocalSysInfo(char* str, int size, const TDSLocalSysInfoToBIOS& info)
{
    int result = FormatLocalSysInfo(str, size, info.head);
    if (result != 0)
        return result;
    return AppendInfoField(str, size, info.BIOSSerial,
                           static_cast<int>(strnlen(info.BIOSSerial, sizeof(info.BIOSSerial) - 1)));
}

void ComputeCheckTag(const char* text, size_t length, char* tag16)
{
    unsigned char block[kTagSelection] = {};
    size_t taken = 0;
    for (size_t at = 0; at < length && taken < kTagSelection; at += kTagStride)
        block[taken++] = static_cast<unsigned char>(text[at]);
    unsigned char digest[16];
    MD5Digest(block, sizeof(block), digest);
    const size_t alphabet = sizeof(kTagAlphabet) - 1;
    for (int i = 0; i < kCheckTagLength; ++i)
        tag16[i] = kTagAlphabet[digest[i] % alphabet];
}

} // namespace varno_deep_supervise
