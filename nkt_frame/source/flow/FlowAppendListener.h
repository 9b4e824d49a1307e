// What a cached flow calls after every append, on the appending thread; the reactor's
// notification pipe implements it to wake the thread that publishes the flow.
#pragma once

namespace varno_nkt {

class CFlowAppendListener {
public:
    virtual ~CFlowAppendListener() = default;
    virtual void Notify() = 0;
};

} // namespace varno_nkt
