/*
 * Keeps pointers to caller-owned records in a vector sorted by the caller's three-way compare.
 * AddObject inserts with upper_bound, lookups use lower_bound, and RemoveObject searches only the
 * run of equal records for the exact pointer.
 */
#include "flow/Index.h"

#include <algorithm>

namespace varno_nkt {

CIndex::CIndex(CompareFunc compare) : m_compare(compare) {}

void CIndex::AddObject(void* record) {
    // upper_bound puts the new record after every equal one, so adding B equal to A gives A, B.
    auto at = std::upper_bound(m_nodes.begin(), m_nodes.end(), record,
                               [this](const void* a, const void* b) { return m_compare(a, b) < 0; });
    m_nodes.insert(at, record);
}

// Binary search, valid only because AddObject keeps m_nodes sorted.
int CIndex::LowerBound(const void* key) const {
    auto at = std::lower_bound(m_nodes.begin(), m_nodes.end(), key,
                               [this](const void* a, const void* b) { return m_compare(a, b) < 0; });
    return static_cast<int>(at - m_nodes.begin());
}

void* CIndex::SearchFirstEqual(const void* key) const {
    int at = LowerBound(key);
    if (at < GetCount() && m_compare(m_nodes[at], key) == 0) {
        return m_nodes[at];
    }
    return nullptr;
}

bool CIndex::RemoveObject(const void* record) {
    // Equal records are compared by address.
    for (int at = LowerBound(record); at < GetCount() && m_compare(m_nodes[at], record) == 0; ++at) {
        if (m_nodes[at] == record) {
            m_nodes.erase(m_nodes.begin() + at);
            return true;
        }
    }
    return false;
}

void* CIndex::GetAt(int position) const {
    if (position < 0 || position >= GetCount()) {
        return nullptr;
    }
    return m_nodes[position];
}

void CIndex::Clear() { m_nodes.clear(); }

} // namespace varno_nkt
