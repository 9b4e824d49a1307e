// The trading header as an application includes it: include/ alone on the path, strict warnings.
#include "KorvFtdcTraderApi.h"

#include <cstring>

namespace {
class CQuietSpi : public CKorvFtdcTraderSpi {
public:
    void OnRtnOrder(CFTDKorvOrderField* pOrder) override { m_bSeen = pOrder != nullptr; }
    bool m_bSeen = false;
};
} // namespace

bool TraderHeaderUsable() {
    int major = 0;
    int minor = 0;
    const char* banner = CKorvFtdcTraderApi::GetVersion(major, minor);
    CQuietSpi spi;
    spi.OnRtnOrder(nullptr);
    return banner != nullptr && std::strlen(banner) > 0 && major == 2 && minor == 5 && !spi.m_bSeen;
}
