/*
 * Puts a two-byte header, holding the upper layer's active id and the method, in front of each
 * package going down, and strips it on the way up. Ids that the method table maps to zero-run are
 * encoded into a compression area and sent from there when the result is shorter. All other
 * packages share the upper package's buffer. Zero-run packages coming up are decoded into an
 * expansion area, given their header again and routed like any other.
 */
#include "compressprotocol/CompressProtocol.h"

#include "compressprotocol/ZeroRun.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"

namespace varno_nkt {

namespace {
constexpr char kPopName[] = "varno_nkt::CCompressProtocol::Pop";
constexpr char kExpandFailedReport[] =
    "%s, zero-run package dropped, %s, id[%d], len[%d]";
} // namespace

CCompressProtocol::CCompressProtocol(CReactor* reactor)
    : CProtocol(reactor, COMPRESS_HEADER_LENGTH, new CCompressPackage(), new CCompressPackage()),
      m_pExpansionArea(new CCompressPackage()),
      m_pCompressionArea(new CCompressPackage()) {
    // Both areas keep AREA_RESERVE bytes in front, where SetHeader and the lower layers put their
    // headers.
    m_pExpansionArea->ConstructAllocate(AREA_SIZE, AREA_RESERVE);
    m_pCompressionArea->ConstructAllocate(AREA_SIZE, AREA_RESERVE);
}

CCompressProtocol::~CCompressProtocol() {
    m_pExpansionArea->Release();
    m_pCompressionArea->Release();
}

void CCompressProtocol::SetHeader(CCompressPackage* package, int activeId, int method) {
    char* header = package->Push(COMPRESS_HEADER_LENGTH);
    if (header == nullptr) {
        NKT_EMERGENCY_EXIT(text::kCompressNoHeaderRoom);
    }
    header[0] = static_cast<char>(activeId);
    header[1] = static_cast<char>(method);
    package->SetHeaderAddress(header);
    package->MakePackage();
}

void CCompressProtocol::AddMethod(int activeId, int method) {
    // Appended: MethodFor returns the first entry for an id, so a second call for the same id
    // changes nothing.
    m_methods.push_back({static_cast<unsigned char>(method), static_cast<unsigned char>(activeId)});
}

int CCompressProtocol::MethodFor(int activeId) const {
    for (const TMethod& entry : m_methods) {
        if (entry.activeId == activeId) {
            return entry.method;
        }
    }
    return COMPRESS_METHOD_NONE;
}

int CCompressProtocol::Push(CPackage* package, CProtocol* upper) {
    int id = upper != nullptr ? upper->GetActiveID() : 0;
    if (MethodFor(id) == COMPRESS_METHOD_ZERO_RUN) {
        char* area = m_pCompressionArea->OpenBody();
        int encoded = 0;
        // A form that does not fit the area, or is not shorter, goes out uncompressed.
        if (area != nullptr &&
            ZeroRunCompress(package->Address(), package->Length(), area, m_pCompressionArea->Length(),
                            &encoded) == ZERO_RUN_OK &&
            encoded < package->Length()) {
            m_pCompressionArea->Truncate(encoded);
            SetHeader(m_pCompressionArea, id, COMPRESS_METHOD_ZERO_RUN);
            return Send(m_pCompressionArea, upper);
        }
    }
    auto* send = static_cast<CCompressPackage*>(m_pSendPackage);
    // No copy: the send package shares the upper package's bytes, and its header lands in the room
    // reserved in front of them.
    send->ShareBuffer(package);
    SetHeader(send, id, COMPRESS_METHOD_NONE);
    int r = Send(send, upper);
    send->ReleaseBuffer();
    return r;
}

int CCompressProtocol::Pop(CPackage* package) {
    auto* received = static_cast<CCompressPackage*>(package);
    if (received->GetMethod() != COMPRESS_METHOD_ZERO_RUN) {
        return CProtocol::Pop(received);
    }
    // The id is taken while the header is still in front.
    int id = received->GetActiveID();
    char* area = m_pExpansionArea->OpenBody();
    received->Pop(COMPRESS_HEADER_LENGTH);
    int expanded = 0;
    int r = area == nullptr ? ZERO_RUN_NO_ROOM
                            : ZeroRunExpand(received->Address(), received->Length(), area,
                                            m_pExpansionArea->Length(), &expanded);
    if (r != ZERO_RUN_OK) {
        // Half a package must never reach the layer above: the whole frame is dropped.
        CEventMonitor::Instance().Report(LOG_WARNING, "nkt_frame", kExpandFailedReport, kPopName,
                                         r == ZERO_RUN_MALFORMED ? "malformed" : "too large", id,
                                         received->Length());
        // Returning 0 lets the lower layer's receive loop consume the frame as handled.
        return 0;
    }
    m_pExpansionArea->Truncate(expanded);
    SetHeader(m_pExpansionArea, id, COMPRESS_METHOD_ZERO_RUN);
    // ValidPackage records the new header and its length, so the base Pop strips it and routes by
    // the id.
    m_pExpansionArea->ValidPackage();
    return CProtocol::Pop(m_pExpansionArea);
}

} // namespace varno_nkt
