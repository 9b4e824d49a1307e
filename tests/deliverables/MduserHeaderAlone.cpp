// The market-data header as an application includes it, together with the trading header.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <cstdio>
#include <cstring>

bool TraderHeaderUsable();

int main() {
    int major = 0;
    int minor = 0;
    const char* banner = CKorvFtdcMduserApi::GetVersion(major, minor);
    int traderMajor = 0;
    int traderMinor = 0;
    const char* traderBanner = CKorvFtdcTraderApi::GetVersion(traderMajor, traderMinor);
    if (!TraderHeaderUsable() || std::strcmp(banner, traderBanner) != 0 || major != traderMajor ||
        minor != traderMinor) {
        std::printf("facade versions differ\n");
        return 1;
    }
    return 0;
}
