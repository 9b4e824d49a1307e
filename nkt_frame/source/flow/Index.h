// An ordered index over records the caller owns, kept sorted by a three-way compare function.
#pragma once

#include <vector>

namespace varno_nkt {

class CIndex {
public:
    // Negative, 0 or positive as the first record sorts before, with or after the second.
    typedef int (*CompareFunc)(const void* first, const void* second);

    explicit CIndex(CompareFunc compare);
    virtual ~CIndex() = default;

    CIndex(const CIndex&) = delete;
    CIndex& operator=(const CIndex&) = delete;

    // Records comparing equal keep the order in which they were added.
    void AddObject(void* record);
    // Removes that very record (not merely an equal one); false when it is not in the index.
    bool RemoveObject(const void* record);

    // The first record comparing equal to key, or null.
    void* SearchFirstEqual(const void* key) const;
    // Position of the first record not before key (GetCount() when there is none).
    int LowerBound(const void* key) const;
    // The record at an ordered position, or null outside 0 to GetCount() - 1.
    void* GetAt(int position) const;

    int GetCount() const { return static_cast<int>(m_nodes.size()); }
    void Clear();

private:
    std::vector<void*> m_nodes;
    CompareFunc m_compare;
};

} // namespace varno_nkt
