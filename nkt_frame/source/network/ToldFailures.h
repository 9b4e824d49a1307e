// The failure last printed for each place a connecter manager tries, so that a place failing the
// same way again stays quiet. Bounded, for a name server may list ever new places: when full, the
// place heard of least recently is forgotten, one at a time.
#pragma once

#include "network/ClientBase.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varno_nkt {

class CToldFailures {
public:
    explicit CToldFailures(size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    CToldFailures(const CToldFailures&) = delete;
    CToldFailures& operator=(const CToldFailures&) = delete;

    // True when the failure is news for the location: nothing, or another failure, was told last.
    // The failure is then the one remembered; either way the location becomes the most recent.
    bool Tell(const std::string& location, const TConnectFailure& failure);
    void Forget(const std::string& location);
    size_t GetCount() const;

private:
    struct TTold {
        std::string location;
        TConnectFailure failure;
    };
    using TOrder = std::list<TTold>;

    mutable std::mutex m_lock;
    const size_t m_capacity;
    // Most recent first. The index keys view the locations held in the list's nodes.
    TOrder m_order;
    std::unordered_map<std::string_view, TOrder::iterator> m_index;
};

} // namespace varno_nkt
