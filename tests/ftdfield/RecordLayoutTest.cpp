/*
 * Builds a login response record over bytes preset to a nonzero pattern and checks that its
 * default constructor leaves every byte, padding included, at zero.
 */
#include "KorvFtdcRecords.h"

#include <gtest/gtest.h>

#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#include "ftdfield/RecordWireSizes.h"

TEST(RecordLayout, DefaultConstructorClearsEveryMember) {
    alignas(CFTDKorvRspUserLoginField) unsigned char raw[sizeof(CFTDKorvRspUserLoginField)];
    std::memset(raw, 0xAB, sizeof raw);
    auto* r = new (raw) CFTDKorvRspUserLoginField();
    for (unsigned char b : raw) {
        ASSERT_EQ(b, 0);
    }
    r->~CFTDKorvRspUserLoginField();
}
