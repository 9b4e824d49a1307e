// What a name-server session tells its factory: the reply, and the end of a session that
// brought none.
#pragma once

namespace varno_nkt {

class CPackage;
class CNsSession;

class CNsSessionCallback {
public:
    // The package holds the reply with its terminating zero; negative stops reading.
    virtual int OnNsResponse(CPackage* package, CNsSession* session) = 0;
    // The session is about to be deleted; not called once its callback is cleared.
    virtual void OnNsSessionClosed(CNsSession* session, int reason) {
        (void)session;
        (void)reason;
    }
    virtual ~CNsSessionCallback() = default;
};

} // namespace varno_nkt
