// Brings received FTDC packages of an early revision or a newer version to the version-10 form,
// and turns version-10 packages into the early form for a peer that speaks only that.
#pragma once

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

#include <cstdint>

namespace varno_nkt {

// Is itself the converted version-10 package that it hands out.
class FtdcPackageVersionTrans : public CFTDCPackage {
public:
    enum { BODY_SIZE = 4000, HEADER_RESERVE = 1000 };

    // earlyRevision: the revision the peer speaks; the build's own unless a test says otherwise.
    explicit FtdcPackageVersionTrans(int earlyRevision = early_revision::kEarlyRevision);
    ~FtdcPackageVersionTrans() override;

    // The received, validated package in version-10 form with a 32-byte header: the package
    // itself when it is one already, else this converter. Null when the package does not hold
    // what its header declares. Valid until the next conversion.
    CFTDCPackage* ExecUpFtdcPackageChange(CFTDCPackage* package, uint32_t sessionId);
    // The early form of a version-10 package, the header written when it is sent (MakePackage);
    // the package itself is left as it was. Null when the content does not fit an early package.
    early_revision::CEarlyFTDCPackage* ExecDownFtdcPackageChange(CFTDCPackage* package);

    int GetEarlyRevision() const { return m_nEarlyRevision; }

private:
    // The early package of the configured revision; a revision the framework does not know is a
    // broken build and stops the process.
    early_revision::CEarlyFTDCPackage* SelectEarly();
    // Our own window reset to a zeroed 32-byte header of version 10 with room for content bytes.
    bool OpenConverted(int content, const CPackage* source);
    CFTDCPackage* RebuildWithShortHeader(CFTDCPackage* package);
    CFTDCPackage* ConvertEarly(CFTDCPackage* package);
    void ReportOnce(bool* reported, const char* format, CFTDCPackage* package, uint32_t sessionId);

    early_revision::vimbra_revision::CFTDCPackage m_vimbra;
    early_revision::stock_revision::CFTDCPackage m_stock;
    early_revision::md_revision::CFTDCPackage m_md;
    int m_nEarlyRevision;
    bool m_bEarlyReported;
    bool m_bNewerReported;
};

} // namespace varno_nkt
