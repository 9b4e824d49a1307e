/*
 * Keeps, under one mutex, a list of locations with their last told failure, most recent first,
 * plus a hash index of list iterators keyed by views of the list's own strings. Lookup, move to
 * front and eviction of the tail all take constant time.
 */
#include "network/ToldFailures.h"

namespace varno_nkt {

bool CToldFailures::Tell(const std::string& location, const TConnectFailure& failure) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_index.find(location);
    if (found != m_index.end()) {
        // splice relinks the node without copying it, so the index's iterator and its string_view
        // key stay valid.
        m_order.splice(m_order.begin(), m_order, found->second);
        if (found->second->failure == failure) {
            return false;
        }
        found->second->failure = failure;
        return true;
    }
    if (m_order.size() >= m_capacity) {
        // The index entry goes before pop_back, because its key views the string that the tail
        // node owns.
        m_index.erase(m_order.back().location);
        m_order.pop_back();
    }
    m_order.push_front(TTold{location, failure});
    m_index.emplace(m_order.front().location, m_order.begin());
    return true;
}

void CToldFailures::Forget(const std::string& location) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_index.find(location);
    if (found == m_index.end()) {
        return;
    }
    TOrder::iterator told = found->second;
    m_index.erase(found);
    m_order.erase(told);
}

size_t CToldFailures::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_order.size();
}

} // namespace varno_nkt
