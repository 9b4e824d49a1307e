// What an application sees of the record header: it includes nothing else, and is built with no
// path to the framework's headers.
#include "KorvFtdcRecords.h"

#if defined(KORV_RECORD) || defined(KORV_TEXT) || defined(KORV_CHAR) || defined(KORV_INT) ||      \
    defined(KORV_DOUBLE)
#error "the record header leaves its list macros defined"
#endif

namespace {

// A hand-written type comparison, because this file includes nothing but the record header.
template <class A, class B>
struct SameType {
    static const bool value = false;
};
template <class A>
struct SameType<A, A> {
    static const bool value = true;
};

// The names and member types that applications write, spellings included.
static_assert(sizeof(CFTDKorvReqUserLoginField::UserID) == 16, "UserID");
// Naming a member through its class in decltype yields its declared type. These checks and the
// sizeof checks pin each type and text length, including the 4097 bytes of the certificate reply.
static_assert(SameType<decltype(CFTDKorvReqUserLoginField::DataCenterID), int>::value, "int");
static_assert(SameType<decltype(CFTDKorvRspUserLoginField::UserType), char>::value, "char");
static_assert(SameType<decltype(CFTDKorvReqOrderInsertField::Price), double>::value, "double");
static_assert(SameType<decltype(CFTDKorvDepthMarketDataField::Bidvolume1), int>::value, "");
static_assert(SameType<decltype(CFTDKorvDepthMarketDataField::PriceDelte2), double>::value, "");
static_assert(SameType<decltype(CFTDKorvTradeField::Commision), double>::value, "");
static_assert(sizeof(CFTDKorvStockField::OptionType) == 1, "");
static_assert(sizeof(CFTDKorvInvestorPositionField::OptionsType) == 1, "");
static_assert(sizeof(CFTDKorvDSProxyUserCertOutField::UserCertRspInfo) == 4097, "");

// Reads the object's raw bytes, padding included, so the default constructor must clear padding as
// well as members.
template <class T>
bool AllZero(const T& record) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    for (unsigned i = 0; i < sizeof record; i++) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main() {
    int failures = 0;
    CFTDKorvReqOrderInsertField order;
    CFTDKorvDepthMarketDataField md;
    CFTDKorvDSProxyUserCertOutField cert;
    CFTDKorvRspInfoField info;
    // Each ! yields 0 or 1, so this adds one failure for each record that was not all zero.
    failures += !AllZero(order) + !AllZero(md) + !AllZero(cert) + !AllZero(info);

    // Records are plain values: filled by hand, copied and assigned like any structure.
    order.ExchangeID = '1';
    order.Volume = -3;
    order.Price = 2.5;
    order.StockCode[0] = 'S';
    // A copy followed by an assignment: both must carry over every member set above.
    CFTDKorvReqOrderInsertField copy = order;
    CFTDKorvReqOrderInsertField assigned;
    assigned = copy;
    // StockCode[1] must still be the zero the constructor left, since only its first byte was
    // written.
    failures += assigned.ExchangeID != '1' || assigned.Volume != -3 || assigned.Price != 2.5 ||
                assigned.StockCode[0] != 'S' || assigned.StockCode[1] != 0;

    // new[] runs the constructor for each element, so the second element must be zeroed too.
    CFTDKorvRspInfoField* onHeap = new CFTDKorvRspInfoField[2];
    failures += !AllZero(onHeap[1]);
    delete[] onHeap;
    // Runs without a test framework: the exit status is 0 only if every check passed.
    return failures == 0 ? 0 : 1;
}
