// Information strings: field cleaning and escaping, the exact layouts of each record, and the
// buffer limits of the appender.
#include "deep_supervise/InfoString.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace varno_deep_supervise {
namespace {

// Clears the member and copies at most N - 1 characters, so the member always ends with a zero
// byte.
template <size_t N>
void Set(char (&member)[N], const char* value)
{
    std::memset(member, 0, N);
    size_t n = std::strlen(value);
    std::memcpy(member, value, n < N - 1 ? n : N - 1);
}

std::string Appended(const std::string& field)
{
    // The buffer starts empty, so the result is just the cleaned field.
    char str[256] = {};
    EXPECT_EQ(AppendInfoField(str, sizeof(str), field.data(), static_cast<int>(field.size())), 0);
    return str;
}

TEST(InfoString, FieldsAreCleanedEscapedAndClosedWithAt)
{
    // Leading and trailing blanks are trimmed and inner runs of blanks shrink to one. Tabs are
    // kept, and a zero byte ends the field even when the given length is longer.
    struct Case {
        std::string field;
        const char* appended;
    } cases[] = {
        {"a@b", "a&atb@"},
        {"   ", "@"},
        {"", "@"},
        {"  x   y  ", "x y@"},
        {"a    b c  d", "a b c d@"},
        {"\tx\t", "\tx\t@"}, // only blanks are trimmed
        {"@@", "&at&at@"},
        {std::string("a\0b", 3), "a@"}, // a zero byte ends the text
        {std::string(1, '\0'), "@"},     // an empty one-character member
    };
    for (const Case& c : cases)
        EXPECT_EQ(Appended(c.field), c.appended) << c.field;
}

TEST(InfoString, EscapeAtInPlaceAndItsLimit)
{
    char buf[16] = "x@y";
    int length = 0;
    // The same buffer serves as both input and output.
    EXPECT_EQ(EscapeAt(buf, sizeof(buf), &length, buf), 0);
    EXPECT_STREQ(buf, "x&aty");
    EXPECT_EQ(length, 5);
    char small[6] = "x@y@";
    // "x@y@" would become 8 characters, which does not fit in 6. The result is -1 and the text is
    // left unchanged.
    EXPECT_EQ(EscapeAt(small, sizeof(small), &length, small), -1);
    EXPECT_STREQ(small, "x@y@"); // untouched
}

TEST(InfoString, CleanRefusesAnOutputTooSmall)
{
    char out[3];
    int length = 0;
    // " abc " cleans to "abc", which needs 4 bytes with its terminator, one more than out has.
    EXPECT_EQ(CleanInfoField(out, sizeof(out), &length, " abc ", 5), -1);
    EXPECT_EQ(CleanInfoField(out, sizeof(out), &length, " ab ", 4), 0);
    EXPECT_STREQ(out, "ab");
}

// A field that does not fit with its "@" and terminator gives -2 and leaves the earlier fields.
TEST(InfoString, AppendKeepsTheStringWholeWhenFull)
{
    struct Case {
        int size;
        const char* field;
        int result;
        const char* str;
    } cases[] = {
        {8, "abc", 0, "12@abc@"},   // exactly: 3 + 3 + "@" + zero
        {7, "abc", -2, "12@"},
        {5, "", 0, "12@@"},
        {4, "", -2, "12@"},
        {4, "   ", -2, "12@"},
    };
    for (const Case& c : cases) {
        char str[32] = "12@";
        EXPECT_EQ(AppendInfoField(str, c.size, c.field, static_cast<int>(std::strlen(c.field))),
                  c.result)
            << c.size << " " << c.field;
        EXPECT_STREQ(str, c.str);
    }
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // With no terminator inside the given size there is no end of text to append at, so the result
    // is -2.
    EXPECT_EQ(AppendInfoField(unterminated, sizeof(unterminated), "x", 1), -2);
}

TEST(InfoString, LocalSysInfoLayout)
{
    TDSLocalSysInfo info;
    std::memset(&info, 0, sizeof(info));
    char str[512] = {};
    info.InfoType = '1';
    ASSERT_EQ(FormatLocalSysInfo(str, sizeof(str), info), 0);
    // The type is followed by 11 fields, each closed with "@", even when empty.
    EXPECT_STREQ(str, "1@@@@@@@@@@@@");

    Set(info.CollectTime, "2026-12-15 08:00:00");
    Set(info.IP1, "10.0.0.5");
    Set(info.MAC1, "A1B2C3D4E5F6");
    Set(info.HostName, "myhost");
    Set(info.OSVersion, "6.1.0");
    Set(info.DiskSerial, "S3Z9NB0K@12");
    Set(info.CPUID, "BFEBFBFF000906EA");
    Set(info.BIOSSerial, "PF2ABC");
    Set(info.SystemDisk, "/,1A2B3C4D,ext4,476");
    // CollectStatus is set but does not appear in the string.
    info.CollectStatus = '0';
    str[0] = 0;
    ASSERT_EQ(FormatLocalSysInfo(str, sizeof(str), info), 0);
    EXPECT_STREQ(str, "1@2026-12-15 08:00:00@10.0.0.5@@A1B2C3D4E5F6@@myhost@6.1.0@S3Z9NB0K&at12@"
                      "BFEBFBFF000906EA@PF2ABC@/,1A2B3C4D,ext4,476@");
}

TEST(InfoString, MembersFilledToTheirLastByteAreReadNoFurther)
{
    TDSLocalSysInfo info;
    // Filling the whole record with 'x' leaves no terminator in any member.
    std::memset(&info, 'x', sizeof(info));
    info.InfoType = '1';
    char str[512] = {};
    ASSERT_EQ(FormatLocalSysInfo(str, sizeof(str), info), 0);
    // Every text member gives its width less one.
    const int widths[] = {19, 39, 39, 12, 12, 9, 5, 16, 16, 10, 24};
    std::string expected = "1@";
    for (int w : widths)
        expected += std::string(static_cast<size_t>(w), 'x') + "@";
    EXPECT_EQ(str, expected);
}

TEST(InfoString, OfflineAndAdditionalLayouts)
{
    TDSOfflineInfo offline;
    offline.InfoType = '6';
    Set(offline.CollectTime, "2026-12-15 08:00:00");
    Set(offline.OfflineText1, "first");
    Set(offline.OfflineText2, "second");
    offline.OfflineMark = '2';
    char str[1024] = {};
    ASSERT_EQ(FormatOfflineInfo(str, sizeof(str), offline), 0);
    EXPECT_STREQ(str, "6@2026-12-15 08:00:00@first@second@2@");

    TDSAdditionalInfo add;
    // Index 3 has no text member because AddInfo4 is a single character, set below.
    const char* texts[] = {"ip1", "p2", "t3", "", "app5", "relay6", "ip7", "p8", "t9",
                           "ip10", "p11", "sys12", "t13"};
    char* members[] = {add.AddInfo1, add.AddInfo2,  add.AddInfo3,  nullptr,       add.AddInfo5,
                       add.AddInfo6, add.AddInfo7,  add.AddInfo8,  add.AddInfo9,  add.AddInfo10,
                       add.AddInfo11, add.AddInfo12, add.AddInfo13};
    for (int i = 0; i < 13; ++i)
        if (members[i] != nullptr)
            std::strcpy(members[i], texts[i]);
    add.AddInfo4 = 'F';
    add.AddInfo14 = 'E';
    add.Selector = '1';
    str[0] = 0;
    ASSERT_EQ(FormatAdditionalInfo(str, sizeof(str), add), 0);
    EXPECT_STREQ(str, "F@relay6@ip1@p2@t3@app5@ip10@p11@sys12@t13@E@");
    // Without selector '1', the slots that held members 1, 2, 3, 5, 10, 11 and 12 hold 7, 8 and 9
    // and then four empty fields. The field count stays the same.
    add.Selector = 0;
    str[0] = 0;
    ASSERT_EQ(FormatAdditionalInfo(str, sizeof(str), add), 0);
    EXPECT_STREQ(str, "F@relay6@ip7@p8@t9@@@@@t13@E@");
}

TEST(InfoString, ShortenedLayoutsStopAfterTheirLastMember)
{
    TDSLocalSysInfoToBIOS info;
    std::memset(&info, 0, sizeof(info));
    info.head.InfoType = '1';
    Set(info.head.CPUID, "CPU");
    Set(info.BIOSSerial, "BIOS");
    char str[512] = {};
    // Formatting only the head stops after CPUID, its ninth field. The longer record adds
    // BIOSSerial after it.
    ASSERT_EQ(FormatLocalSysInfo(str, sizeof(str), info.head), 0);
    EXPECT_STREQ(str, "1@@@@@@@@@CPU@");
    str[0] = 0;
    ASSERT_EQ(FormatLocalSysInfo(str, sizeof(str), info), 0);
    EXPECT_STREQ(str, "1@@@@@@@@@CPU@BIOS@");
}

TEST(InfoString, CheckTagIsSixteenAlphanumericsThatFollowTheText)
{
    // Only the first 16 characters of each result are compared.
    char a[17], b[17], c[17];
    ComputeCheckTag("abcdefghij", 10, a);
    ComputeCheckTag("abcdefghij", 10, b);
    ComputeCheckTag("Xbcdefghij", 10, c);
    EXPECT_EQ(std::string(a, 16), std::string(b, 16));
    // Changing the first character, which is always selected, changes the tag.
    EXPECT_NE(std::string(a, 16), std::string(c, 16));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i]))) << a[i];
    // Characters between the selected ones do not change it.
    ComputeCheckTag("aXcdefghij", 10, c);
    EXPECT_EQ(std::string(a, 16), std::string(c, 16));
}

} // namespace
} // namespace varno_deep_supervise
