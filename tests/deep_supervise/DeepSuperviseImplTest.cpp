// The inner engine's keys, EncryptData, the encrypting chain with its check tag and suffix, and
// its diagnostics as printed.
#include "deep_supervise/DeepSuperviseImpl.h"
#include "deep_supervise/RsaBlockCipher.h"

#include "TestKeys.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace varno_deep_supervise {
namespace {

using ds_test::RecipientKey;

// Builds an engine and registers the key text with the given encryption type and key info, marking
// the test failed (without stopping it) unless registration returns 0. Each caller gets its own
// engine because an engine accepts only one registration, as SourceKeyRegistersOnce shows.
std::unique_ptr<CDeepSuperviseImpl> WithKey(const std::string& pem, char type = '1',
                                            const char* keyInfo = "K7")
{
    auto impl = std::make_unique<CDeepSuperviseImpl>();
    TDSSourcePubKey key;
    std::memcpy(key.SourcePubKey, pem.data(), pem.size());
    key.EncryptType = type;
    std::strcpy(key.KeyInfo, keyInfo);
    EXPECT_EQ(impl->RegisterSourcePubKey(&key), 0);
    return impl;
}

// Decrypts the output one 256-byte block at a time with the recipient's private key and joins the
// plain parts in order. The length must be a whole number of blocks, as every EncryptData output
// here is.
std::vector<unsigned char> DecryptBlocks(const unsigned char* cipher, int length, int padding)
{
    std::vector<unsigned char> plain;
    for (int at = 0; at < length; at += 256) {
        std::vector<unsigned char> block = ds_test::Decrypt(RecipientKey(), cipher + at, 256, padding);
        plain.insert(plain.end(), block.begin(), block.end());
    }
    return plain;
}

TEST(DeepSuperviseImpl, EncryptDataBlocksAndBufferEdges)
{
    auto impl = WithKey(RecipientKey().spkiPublic);
    // Under PKCS#1 padding a block holds at most 245 plain bytes and yields 256 cipher bytes, and
    // the output must be larger than the cipher. For example, 245 bytes make one block and fit in
    // 257 but not 256; 246 bytes make two blocks, 512 bytes, needing 513; 490 still fits two; 491
    // needs three, 768. Zero bytes give zero blocks and succeed.
    struct Case {
        int dataLength;
        int outSize;
        int result;
        int outLength;
    } cases[] = {
        {0, 1, 0, 0},       {245, 257, 0, 256},  {245, 256, -2, 0},  {246, 513, 0, 512},
        {246, 512, -2, 0},  {490, 513, 0, 512},  {491, 769, 0, 768},
    };
    // 491 bytes covers the largest case. The cycling letters make any misplaced block show up when
    // the decrypted text is compared.
    std::vector<char> data(491);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataLength);
        std::vector<char> out(static_cast<size_t>(c.outSize), 'z');
        // The sentinel proves that the zero-length case really sets outLength to 0.
        int outLength = -7;
        ASSERT_EQ(impl->EncryptData(data.data(), c.dataLength, DS_ENCRYPT_PKCS1, out.data(),
                                    c.outSize, outLength),
                  c.result);
        // Failed calls promise nothing about the output, so only successful ones are decrypted.
        if (c.result != 0)
            continue;
        EXPECT_EQ(outLength, c.outLength);
        // Joining the decrypted blocks must give back exactly the first dataLength bytes, so the
        // blocks are cut and written in input order.
        std::vector<unsigned char> plain = DecryptBlocks(
            reinterpret_cast<unsigned char*>(out.data()), outLength, RSA_PKCS1_PADDING);
        EXPECT_EQ(std::string(plain.begin(), plain.end()),
                  std::string(data.data(), static_cast<size_t>(c.dataLength)));
    }
}

TEST(DeepSuperviseImpl, EncryptDataFailures)
{
    char out[1024];
    int outLength = -7;
    CDeepSuperviseImpl fresh;
    std::memset(out, 'z', sizeof(out));
    // With no key registered the call returns -3 before writing anything into the output.
    EXPECT_EQ(fresh.EncryptData("abc", 3, DS_ENCRYPT_PKCS1, out, sizeof(out), outLength), -3);
    EXPECT_EQ(out[0], 'z'); // left as it was

    // A key given in its pkcs1Public text registers and encrypts just as the spkiPublic text does.
    auto impl = WithKey(RecipientKey().pkcs1Public);
    std::string data(300, 'd');
    // With a 256-byte key, OAEP takes 214 bytes (256 less 42 bytes of padding) and refuses 215
    // with -1.
    EXPECT_EQ(impl->EncryptData(data.data(), 214, DS_ENCRYPT_PKCS1_OAEP, out, sizeof(out), outLength), 0);
    EXPECT_EQ(impl->EncryptData(data.data(), 215, DS_ENCRYPT_PKCS1_OAEP, out, sizeof(out), outLength), -1);
    // Unpadded encryption needs input exactly the size of the key, so one byte fails. Zero bytes
    // make no block at all and succeed.
    EXPECT_EQ(impl->EncryptData(data.data(), 1, DS_ENCRYPT_NO_PADDING, out, sizeof(out), outLength), -1);
    EXPECT_EQ(impl->EncryptData(data.data(), 0, DS_ENCRYPT_NO_PADDING, out, sizeof(out), outLength), 0);
    EXPECT_EQ(impl->EncryptData(data.data(), 10, static_cast<DS_ENCRYPT_TYPE>('7'), out, sizeof(out),
                                outLength),
              -1);
    // The type is checked before the size.
    EXPECT_EQ(impl->EncryptData(data.data(), 10, static_cast<DS_ENCRYPT_TYPE>('7'), out, 1, outLength), -1);
    // A negative length, a null input or a null output are each refused with -1.
    EXPECT_EQ(impl->EncryptData(data.data(), -1, DS_ENCRYPT_PKCS1, out, sizeof(out), outLength), -1);
    EXPECT_EQ(impl->EncryptData(nullptr, 5, DS_ENCRYPT_PKCS1, out, sizeof(out), outLength), -1);
    EXPECT_EQ(impl->EncryptData(data.data(), 5, DS_ENCRYPT_PKCS1, nullptr, 0, outLength), -1);

    // Registration accepts this text (WithKey expects 0). The failure only comes when encrypting,
    // where the key cannot be read and the result is -1.
    auto unreadable = WithKey("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(unreadable->EncryptData(data.data(), 5, DS_ENCRYPT_PKCS1, out, sizeof(out), outLength), -1);
}

TEST(DeepSuperviseImpl, SourceKeyRegistersOnce)
{
    CDeepSuperviseImpl impl;
    TDSSourcePubKey empty;
    // A key with no text is refused with -1, and so is a null pointer. Neither uses up the single
    // registration.
    EXPECT_EQ(impl.RegisterSourcePubKey(&empty), -1);
    EXPECT_EQ(impl.RegisterSourcePubKey(nullptr), -1);
    TDSSourcePubKey key;
    std::memcpy(key.SourcePubKey, RecipientKey().spkiPublic.data(), RecipientKey().spkiPublic.size());
    key.EncryptType = '1';
    EXPECT_EQ(impl.RegisterSourcePubKey(&key), 0); // the empty ones did not count
    EXPECT_EQ(impl.RegisterSourcePubKey(&key), -1);
    // A key text that fills its whole member is taken without reading past it.
    TDSSourcePubKey full;
    std::memset(full.SourcePubKey, 'k', sizeof(full.SourcePubKey));
    std::memset(full.KeyInfo, 'i', sizeof(full.KeyInfo));
    // A second engine is needed because impl has already used its one registration.
    CDeepSuperviseImpl other;
    EXPECT_EQ(other.RegisterSourcePubKey(&full), 0);
}

TDSLocalSysInfo SampleInfo(size_t hostLength = 6)
{
    TDSLocalSysInfo info;
    // Zeroing the whole record makes every member that is not set an empty text.
    std::memset(&info, 0, sizeof(info));
    info.InfoType = '1';
    std::strcpy(info.CollectTime, "2026-12-15 08:00:00");
    std::strcpy(info.IP1, "10.0.0.5");
    std::strcpy(info.MAC1, "A1B2C3D4E5F6");
    // The cap at 9 keeps the member's last byte zero and matches the 9 characters
    // FormatLocalSysInfo reads from HostName.
    std::memset(info.HostName, 'h', hostLength < 9 ? hostLength : 9);
    std::strcpy(info.OSVersion, "6.1.0");
    return info;
}

TEST(DeepSuperviseImpl, LocalSysInfoEncryptsTheJoinedFieldsAndTagsThem)
{
    auto impl = WithKey(RecipientKey().spkiPublic);
    TDSLocalSysInfo info = SampleInfo();
    char out[4096];
    int outLength = 0;
    // The joined fields are short enough for one 245-byte block.
    ASSERT_EQ(impl->EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), 0);
    ASSERT_EQ(outLength, 360); // one block: 344 Base64 characters and the tag
    EXPECT_EQ(std::strlen(out), 360u);

    // Copied first because CheckAdditionalEncryptedInfo cuts the tag off out in place, as
    // CheckTagAndSuffixRoundTrip shows.
    std::string tagged(out);
    int bodyLength = 0;
    ASSERT_TRUE(impl->CheckAdditionalEncryptedInfo(out, &bodyLength, nullptr));
    ASSERT_EQ(bodyLength, 344);
    long decoded = 0;
    // 344 Base64 characters decode to the 256 bytes of a single block.
    std::vector<unsigned char> cipher = Base64Decode(out, 344, &decoded);
    ASSERT_EQ(decoded, 256);
    std::vector<unsigned char> plain = DecryptBlocks(cipher.data(), 256, RSA_PKCS1_PADDING);
    // Compared with FormatLocalSysInfo's output, the encrypted text lacks the closing "@" after
    // its last field. Empty members still leave their separators, such as "@@" for IP2.
    EXPECT_EQ(std::string(plain.begin(), plain.end()),
              "1@2026-12-15 08:00:00@10.0.0.5@@A1B2C3D4E5F6@@hhhhhh@6.1.0@@@@");

    // Changing a selected character (the first one is always selected) spoils the tag.
    tagged[0] = tagged[0] == 'A' ? 'B' : 'A';
    // The check needs a writable, zero-terminated string, so the text gets a terminator again.
    std::vector<char> spoiled(tagged.begin(), tagged.end());
    spoiled.push_back(0);
    EXPECT_FALSE(impl->CheckAdditionalEncryptedInfo(spoiled.data(), &bodyLength, nullptr));
}

// Where each step of the chain runs out of room: the cipher blocks, their Base64 text, the tag.
TEST(DeepSuperviseImpl, LocalSysInfoOutputSizes)
{
    auto impl = WithKey(RecipientKey().spkiPublic);
    TDSLocalSysInfo info = SampleInfo();
    struct Case {
        int size;
        int result;
    } cases[] = {{256, -2}, {257, -2}, {345, -2}, {360, -2}, {361, 0}};
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size));
        int outLength = -7;
        EXPECT_EQ(impl->EncryptLocalSysInfo(&info, out.data(), c.size, &outLength), c.result) << c.size;
    }
    // A string of two blocks gives 700 characters with the tag.
    std::memset(info.IP2, '2', 39);
    std::memset(info.DiskSerial, 'd', 16);
    std::memset(info.SystemDisk, 's', 24);
    std::memset(info.CPUID, 'c', 16);
    std::memset(info.BIOSSerial, 'b', 10);
    std::memset(info.MAC2, 'm', 12);
    std::memset(info.CollectTime, 't', 19);
    std::strcpy(info.IP1, "...............................");
    char out[4096];
    int outLength = 0;
    // Even with these members filled, the joined text is 203 characters (the type, 191 field
    // characters and 11 separators), so it is still one block.
    ASSERT_EQ(impl->EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), 0);
    EXPECT_EQ(outLength, 360); // still under 245 characters
    TDSAdditionalInfo add;
    add.Selector = '1';
    // These five members alone add 253 characters, more than one 245-byte block holds. Two blocks
    // of 512 cipher bytes become 684 Base64 characters.
    std::memset(add.AddInfo12, 'x', 115);
    std::memset(add.AddInfo1, 'y', 39);
    std::memset(add.AddInfo10, 'z', 39);
    std::memset(add.AddInfo5, 'w', 30);
    std::memset(add.AddInfo6, 'v', 30);
    ASSERT_EQ(impl->EncryptAdditionalInfo(&add, out, sizeof(out), &outLength), 0);
    EXPECT_EQ(outLength, 684); // two blocks, no tag
}

TEST(DeepSuperviseImpl, EncryptingOperationsWithoutKeyOrWithBadType)
{
    CDeepSuperviseImpl fresh;
    TDSLocalSysInfo info = SampleInfo();
    TDSOfflineInfo offline;
    TDSAdditionalInfo add;
    char out[1024];
    int outLength = 0;
    // Every encrypting operation answers -3 on an engine with no key.
    EXPECT_EQ(fresh.EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), -3);
    EXPECT_EQ(fresh.EncryptOfflineInfo(&offline, out, sizeof(out), &outLength), -3);
    EXPECT_EQ(fresh.EncryptAdditionalInfo(&add, out, sizeof(out), &outLength), -3);
    // A null record gives -1 even with no key, so the record is checked before the key.
    EXPECT_EQ(fresh.EncryptLocalSysInfo(static_cast<TDSLocalSysInfo*>(nullptr), out, sizeof(out),
                                        &outLength),
              -1);
    // Type '9' is accepted when registering but refused with -1 when encrypting.
    auto badType = WithKey(RecipientKey().spkiPublic, '9');
    EXPECT_EQ(badType->EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), -1);
    // '2' encrypts a short string; '4' never does, since no block is a whole 256 bytes.
    auto oaep = WithKey(RecipientKey().spkiPublic, '2');
    EXPECT_EQ(oaep->EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), 0);
    auto none = WithKey(RecipientKey().spkiPublic, '4');
    // Unpadded encryption needs blocks of exactly 256 bytes, which this short string never fills.
    EXPECT_EQ(none->EncryptLocalSysInfo(&info, out, sizeof(out), &outLength), -1);
}

TEST(DeepSuperviseImpl, CheckTagAndSuffixRoundTrip)
{
    CDeepSuperviseImpl impl;
    const std::string body = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    struct Case {
        const char* name;
        int extra; // size beyond length + 16
        int tagResult;
    } cases[] = {{"exact", 1, 0}, {"one short", 0, -1}};
    for (const Case& c : cases) {
        std::vector<char> buf(body.size() + 16 + static_cast<size_t>(c.extra), 0);
        std::memcpy(buf.data(), body.data(), body.size());
        EXPECT_EQ(impl.AddAdditionalEncryptedInfo(buf.data(), static_cast<int>(buf.size())),
                  c.tagResult)
            << c.name;
    }
    char buf[128] = {};
    std::memcpy(buf, body.data(), body.size());
    ASSERT_EQ(impl.AddAdditionalEncryptedInfo(buf, sizeof(buf)), 0);
    int length = 0;
    char status = '3';
    size_t tagged = std::strlen(buf);
    // The suffix "@1@1@3" is 6 characters, so it needs tagged + 7 bytes with the terminator.
    // tagged + 6 is refused.
    EXPECT_EQ(impl.AddAdditionalKeyInfo(buf, static_cast<int>(tagged + 6), &length, &status), -1);
    ASSERT_EQ(impl.AddAdditionalKeyInfo(buf, static_cast<int>(tagged + 7), &length, &status), 0);
    // The reported length counts the whole string, suffix included.
    EXPECT_EQ(length, static_cast<int>(tagged + 6));
    // On this engine, which has no registered key, the suffix still carries '1' as both type and
    // key info, followed by the status.
    EXPECT_EQ(std::string(buf + tagged), "@1@1@3");

    TDSKeyInfoSuffix suffix;
    int bodyLength = 0;
    // A passing check strips both the suffix and the tag in place. It reports the body's length
    // and splits the suffix into its three fields.
    ASSERT_TRUE(impl.CheckAdditionalEncryptedInfo(buf, &bodyLength, &suffix));
    EXPECT_EQ(std::string(buf), body);
    EXPECT_EQ(bodyLength, static_cast<int>(body.size()));
    EXPECT_EQ(suffix.EncryptType, '1');
    EXPECT_STREQ(suffix.KeyInfo, "1");
    EXPECT_EQ(suffix.CollectStatus, '3');

    // A zero status appends "@1@1@" only.
    char plain[64] = "abc";
    char zero = 0;
    // With a zero status the suffix ends at its last "@".
    ASSERT_EQ(impl.AddAdditionalKeyInfo(plain, sizeof(plain), &length, &zero), 0);
    EXPECT_STREQ(plain, "abc@1@1@");
    // A null buffer or a null status is refused with -1.
    EXPECT_EQ(impl.AddAdditionalKeyInfo(nullptr, 10, &length, &zero), -1);
    EXPECT_EQ(impl.AddAdditionalKeyInfo(plain, 10, &length, nullptr), -1);
}

TEST(DeepSuperviseImpl, CheckTagOnShortAndOddStrings)
{
    CDeepSuperviseImpl impl;
    // Exactly 16 characters: the tag of an empty selection.
    char empty[32] = {};
    // Tagging an empty text leaves exactly the 16 tag characters, and checking them gives a body
    // of length 0.
    ASSERT_EQ(impl.AddAdditionalEncryptedInfo(empty, sizeof(empty)), 0);
    int length = -1;
    ASSERT_TRUE(impl.CheckAdditionalEncryptedInfo(empty, &length, nullptr));
    EXPECT_EQ(length, 0);
    // Short strings, strings of "@" only, a suffix whose middle text is too long, a lone "@" pair.
    const std::string refused[] = {"", "short", "0123456789abcde", std::string(20, '@'),
                                   "0123456789abcdef0123@1@" + std::string(64, 'k') + "@3",
                                   "@1@abc@d"};
    for (const std::string& text : refused) {
        // Each text goes into its own writable, terminated copy, because the check works in place.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        EXPECT_FALSE(impl.CheckAdditionalEncryptedInfo(buf.data(), &length, nullptr)) << text;
    }
    EXPECT_FALSE(impl.CheckAdditionalEncryptedInfo(nullptr, &length, nullptr));
}

TEST(DeepSuperviseImpl, SubmitInfoToStreamAppendsFields)
{
    CDeepSuperviseImpl impl;
    char stream[16] = {};
    // The stream uses the same appending as AppendInfoField: "@" becomes "&at", blanks are
    // trimmed, and each field is closed with "@".
    EXPECT_EQ(impl.SubmitInfoToStream(stream, sizeof(stream), "a@b", 3), 0);
    EXPECT_EQ(impl.SubmitInfoToStream(stream, sizeof(stream), "  c  ", 5), 0);
    EXPECT_STREQ(stream, "a&atb@c@");
    // The stream holds 8 characters. "12345678@" would bring it to 17 plus the terminator, past
    // 16, so the result is -2.
    EXPECT_EQ(impl.SubmitInfoToStream(stream, sizeof(stream), "12345678", 8), -2);
    EXPECT_EQ(impl.SubmitInfoToStream(nullptr, 4, "x", 1), -1);
    EXPECT_EQ(impl.SubmitInfoToStream(stream, sizeof(stream), nullptr, 1), -1);
}

// The diagnostics exactly as printed, each with the operation's qualified name.
TEST(DeepSuperviseImpl, DiagnosticLines)
{
    // The calls run in a child process, and its captured output is compared whole. The successful
    // first registration prints nothing.
    korv_test::TChildResult child = korv_test::RunInChild([] {
        CDeepSuperviseImpl impl;
        char out[600];
        int outLength = 0;
        impl.EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, sizeof(out), outLength);
        TDSSourcePubKey key;
        std::memcpy(key.SourcePubKey, RecipientKey().spkiPublic.data(),
                    RecipientKey().spkiPublic.size());
        key.EncryptType = '1';
        impl.RegisterSourcePubKey(&key);
        impl.RegisterSourcePubKey(&key);
        // The unsupported type is printed by its character code: '8' is 56.
        impl.EncryptData("x", 1, static_cast<DS_ENCRYPT_TYPE>('8'), out, sizeof(out), outLength);
        // One byte makes one 256-byte block, and a 256-byte output must be larger than that.
        impl.EncryptData("x", 1, DS_ENCRYPT_PKCS1, out, 256, outLength);
        impl.EncryptData("x", 1, DS_ENCRYPT_NO_PADDING, out, sizeof(out), outLength);
        char small[20] = "abc";
        // "abc" needs 3 + 16 + 1 = 20 bytes for the tag, one more than 19.
        impl.AddAdditionalEncryptedInfo(small, 19);
        // "abc" with "@1@1@0" needs 3 + 6 + 1 = 10 bytes, one more than 9.
        impl.AddAdditionalKeyInfo(small, 9, &outLength, "0");
    });
    EXPECT_EQ(child.out,
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptData, public key "
              "is not registerd !\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::RegisterSourcePubKey, "
              "RegisterSourcePubKey can only be used one time.\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptData, encrypt "
              "type[56] not support !\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptData, outbufLen "
              "is not bigger enough !\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::EncryptData, "
              "public_encrypt failed !\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::"
              "AddAdditionalEncryptedInfo,OutBuf too small,cannot add additional encrypted info!\n"
              "CDeepSuperviseImpl::varno_deep_supervise::CDeepSuperviseImpl::AddAdditionalKeyInfo,"
              "OutBuf too small,cannot add version info!\n");
}

} // namespace
} // namespace varno_deep_supervise
