/*
 * Tests CPackage, a window from Address to Tail inside a reference-counted CPackageBuffer that
 * holds a header reserve followed by a body. Push widens the window toward the buffer start, Pop
 * consumes from its front, OpenBody sets it to the body, Truncate only shortens it, and AppendData
 * writes at the tail up to GetLimit. The tests also cover windows over foreign memory, buffer
 * sharing by reference count, and Release deleting through the virtual destructor.
 */
#include "flow/Package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace varno_nkt;

namespace {

// 16 body bytes behind an 8-byte header reserve.
struct PackageTest : ::testing::Test {
    CPackage pkg;
    char* start = nullptr;
    char* end = nullptr;
    void SetUp() override {
        // Buffer length is body plus reserve: 16 + 8 = 24.
        pkg.ConstructAllocate(16, 8);
        ASSERT_NE(pkg.GetPackageBuffer(), nullptr);
        start = pkg.GetPackageBuffer()->Data();
        end = start + pkg.GetPackageBuffer()->Length();
    }
    void ExpectWindow(const char* head, const char* tail) {
        EXPECT_EQ(pkg.Address(), head);
        EXPECT_EQ(pkg.GetTail(), tail);
    }
};

TEST_F(PackageTest, FreshPackageIsEmptyAtTheEndAndPushFillsFromTheBack) {
    EXPECT_EQ(pkg.GetPackageBuffer()->Length(), 24);
    EXPECT_EQ(pkg.Length(), 0);
    ExpectWindow(end, end);
    EXPECT_EQ(pkg.GetLimit(), end);
    for (int i = 0; i < 24; i++) {
        ASSERT_EQ(start[i], 0);
    }
    EXPECT_EQ(pkg.Push(4), end - 4);
    EXPECT_EQ(pkg.Length(), 4);
    ExpectWindow(end - 4, end);
}

TEST_F(PackageTest, PushRefusesNonPositiveLengthsAndRoomBeyondTheStart) {
    // Push(20) leaves 4 bytes of room, with the window starting at start + 4.
    ASSERT_NE(pkg.Push(20), nullptr);
    // Zero and negative lengths are refused, and 5 exceeds the 4 bytes left; the window does not
    // move.
    for (int len : {0, -1, 5}) {
        EXPECT_EQ(pkg.Push(len), nullptr) << len;
        ExpectWindow(start + 4, end);
    }
    EXPECT_EQ(pkg.Push(4), start);
    EXPECT_EQ(pkg.Push(1), nullptr);
}

TEST_F(PackageTest, PopConsumesOnlyWhatIsThere) {
    pkg.Push(6);
    for (int len : {7, -1}) {
        EXPECT_EQ(pkg.Pop(len), nullptr) << len;
        ExpectWindow(end - 6, end);
    }
    // Pop returns the window's old front: end - 6, then end - 4 after consuming 2.
    EXPECT_EQ(pkg.Pop(2), end - 6);
    EXPECT_EQ(pkg.Pop(4), end - 4);
    EXPECT_EQ(pkg.Length(), 0);
    ExpectWindow(end, end);
}

TEST_F(PackageTest, OpenBodyCoversTheBodyAndTruncateOnlyShortens) {
    EXPECT_EQ(pkg.OpenBody(), start + 8);
    ExpectWindow(start + 8, end);
    EXPECT_EQ(pkg.GetLimit(), end);
    // 16 equals the length, 17 is longer and -1 is negative, so none of them changes it.
    for (int len : {16, 17, -1}) {
        pkg.Truncate(len);
        EXPECT_EQ(pkg.Length(), 16) << len;
    }
    pkg.Truncate(3);
    ExpectWindow(start + 8, start + 11);
    pkg.Truncate(0);
    EXPECT_EQ(pkg.Length(), 0);
}

TEST_F(PackageTest, AppendDataStopsAtTheLimit) {
    pkg.OpenBody();
    pkg.Truncate(0);
    const char bytes[17] = "0123456789abcdef";
    EXPECT_FALSE(pkg.AppendData(bytes, 17));
    EXPECT_FALSE(pkg.AppendData(bytes, -1));
    EXPECT_EQ(pkg.Length(), 0);
    EXPECT_TRUE(pkg.AppendData(bytes, 10));
    // After 10 bytes only 6 remain, so 7 is refused whole; the final length of 16 shows nothing
    // was written.
    EXPECT_FALSE(pkg.AppendData(bytes, 7));
    EXPECT_TRUE(pkg.AppendData(bytes + 10, 6));
    EXPECT_TRUE(pkg.AppendData(bytes, 0));
    EXPECT_EQ(pkg.Length(), 16);
    EXPECT_EQ(memcmp(pkg.Address(), bytes, 16), 0);
}

TEST(Package, WithoutBufferNothingMoves) {
    CPackage pkg;
    EXPECT_EQ(pkg.OpenBody(), nullptr);
    EXPECT_EQ(pkg.Push(1), nullptr);
    EXPECT_EQ(pkg.Pop(1), nullptr);
    EXPECT_FALSE(pkg.AppendData("x", 1));
    EXPECT_EQ(pkg.Length(), 0);
    // A negative body size allocates no buffer.
    pkg.ConstructAllocate(-1, 4);
    EXPECT_EQ(pkg.GetPackageBuffer(), nullptr);
    EXPECT_EQ(pkg.Address(), nullptr);
}

TEST(Package, AttachedWindowOverForeignMemoryHasNoHeaderRoom) {
    char memory[8] = "abcdefg";
    CPackage pkg;
    pkg.AttachData(memory + 2, 4);
    EXPECT_EQ(pkg.Address(), memory + 2);
    EXPECT_EQ(pkg.Length(), 4);
    EXPECT_EQ(pkg.GetLimit(), memory + 6);
    // With no buffer there is no reserve in front, so Push fails while Pop still consumes from the
    // front.
    EXPECT_EQ(pkg.Push(1), nullptr);
    EXPECT_EQ(pkg.Pop(1), memory + 2);
    EXPECT_EQ(pkg.GetPackageBuffer(), nullptr);
}

TEST(Package, SharedBufferLivesUntilItsLastSharerLetsGo) {
    auto* owner = new CPackage;
    owner->ConstructAllocate(8, 0);
    owner->OpenBody();
    // Copies 8 bytes including the null; Pop(3) then leaves load plus that null, checked below as
    // 5 bytes.
    memcpy(owner->Address(), "payload", 8);
    owner->Pop(3);
    CPackageBuffer* buffer = owner->GetPackageBuffer();

    CPackage a, b;
    a.ShareBuffer(owner);
    b.ShareBuffer(&a);
    // Owner, a and b each hold one reference.
    EXPECT_EQ(buffer->GetRefCount(), 3);
    EXPECT_EQ(a.Address(), owner->Address());
    EXPECT_EQ(b.GetTail(), owner->GetTail());
    EXPECT_EQ(b.GetLimit(), owner->GetLimit());

    // Sharing onto itself, or onto the buffer it already holds, keeps the count straight.
    a.ShareBuffer(&a);
    a.ShareBuffer(&b);
    EXPECT_EQ(buffer->GetRefCount(), 3);

    // Dropping owner and a leaves only b's reference, and the bytes stay readable through b.
    owner->Release();
    a.ReleaseBuffer();
    EXPECT_EQ(a.GetPackageBuffer(), nullptr);
    EXPECT_EQ(a.Address(), nullptr);
    ASSERT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(std::string(b.Address(), b.Length()), std::string("load", 5));

    // Sharing from a package without a buffer drops the last reference and leaves b empty.
    CPackage empty;
    b.ShareBuffer(&empty);
    EXPECT_EQ(b.GetPackageBuffer(), nullptr);
    EXPECT_EQ(b.Address(), nullptr);
    EXPECT_EQ(b.GetTail(), nullptr);
    EXPECT_EQ(b.GetLimit(), nullptr);
}

TEST(Package, ShareBufferKeepsTheTargetsOwnReserveAndReallocationDropsTheOldBuffer) {
    CPackage source, target;
    source.ConstructAllocate(4, 2);
    target.ConstructAllocate(4, 6);
    CPackageBuffer* shared = source.GetPackageBuffer();
    target.ShareBuffer(&source);
    // The target keeps its own reserve of 6, not the source's 2.
    EXPECT_EQ(target.GetReserve(), 6);
    EXPECT_EQ(shared->GetRefCount(), 2);
    // Reallocating gives the target a fresh buffer and drops its reference to the shared one.
    target.ConstructAllocate(4, 6);
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_NE(target.GetPackageBuffer(), shared);
}

struct CCountedPackage : CPackage {
    int* deleted;
    explicit CCountedPackage(int* d) : deleted(d) {}
    ~CCountedPackage() override { ++*deleted; }
};

TEST(Package, ReleaseDeletesThroughTheVirtualDestructorAndDefaultsHold) {
    int deleted = 0;
    CPackage* pkg = new CCountedPackage(&deleted);
    pkg->ConstructAllocate(10, 2);
    pkg->OpenBody();
    EXPECT_EQ(pkg->GetActiveID(), 0);
    EXPECT_EQ(pkg->MakePackage(), 0);
    // The base ValidPackage gives 10 here, the size of the opened body.
    EXPECT_EQ(pkg->ValidPackage(), 10);
    EXPECT_EQ(pkg->GetValidHeaderLength(), 0);
    pkg->Release();
    EXPECT_EQ(deleted, 1);
}

} // namespace
