// A chained hash map with a fixed number of buckets; nodes come from a pool that only grows and are
// reused through a free list. No lock, and no test for duplicate keys: the newest entry wins.
#pragma once

namespace varno_nkt {

// Every map of the system has this many buckets.
constexpr unsigned int kHashBucketCount = 53;

// The bucket of a key is the key itself modulo the bucket count.
struct HashInt {
    unsigned long operator()(unsigned long key) const { return key; }
};

template <class Key, class Value, class Hash>
class CHashMap {
public:
    explicit CHashMap(unsigned int bucketCount)
        : m_nBucketCount(bucketCount > 0 ? bucketCount : 1),
          m_pBuckets(new TNode*[m_nBucketCount]()), m_pBlocks(nullptr), m_nBlockUsed(0),
          m_pFreeList(nullptr), m_nCount(0) {}

    virtual ~CHashMap() {
        delete[] m_pBuckets;
        while (m_pBlocks != nullptr) {
            TBlock* next = m_pBlocks->next;
            delete m_pBlocks;
            m_pBlocks = next;
        }
    }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    void Insert(const Key& key, const Value& value) {
        TNode* node = TakeNode();
        node->key = key;
        node->value = value;
        TNode*& head = m_pBuckets[BucketOf(key)];
        node->next = head;
        head = node;
        m_nCount++;
    }

    // The value of the newest entry of key, or a value-initialised Value (null) when absent.
    Value Find(const Key& key) const {
        for (TNode* node = m_pBuckets[BucketOf(key)]; node != nullptr; node = node->next) {
            if (node->key == key) {
                return node->value;
            }
        }
        return Value();
    }

    // Removes the newest entry of key; an older entry of the same key becomes visible again.
    void Erase(const Key& key) {
        for (TNode** link = &m_pBuckets[BucketOf(key)]; *link != nullptr; link = &(*link)->next) {
            TNode* node = *link;
            if (node->key == key) {
                *link = node->next;
                node->next = m_pFreeList;
                m_pFreeList = node;
                m_nCount--;
                return;
            }
        }
    }

    // Empties the map; every node goes back to the free list.
    void Clear() {
        for (unsigned int i = 0; i < m_nBucketCount; i++) {
            while (m_pBuckets[i] != nullptr) {
                TNode* node = m_pBuckets[i];
                m_pBuckets[i] = node->next;
                node->next = m_pFreeList;
                m_pFreeList = node;
            }
        }
        m_nCount = 0;
    }

    // Calls fn(key, value) for every entry in the map's order: bucket by bucket, newest first.
    // fn must not change the map.
    template <class F>
    void ForEach(F fn) const {
        for (unsigned int i = 0; i < m_nBucketCount; i++) {
            for (TNode* node = m_pBuckets[i]; node != nullptr; node = node->next) {
                fn(node->key, node->value);
            }
        }
    }

    int GetCount() const { return m_nCount; }
    unsigned int GetBucketCount() const { return m_nBucketCount; }

private:
    struct TNode {
        Key key;
        Value value;
        TNode* next;
    };
    enum { NODES_PER_BLOCK = 32 };
    struct TBlock {
        TNode nodes[NODES_PER_BLOCK];
        TBlock* next;
    };

    unsigned int BucketOf(const Key& key) const {
        return static_cast<unsigned int>(Hash()(key) % m_nBucketCount);
    }

    TNode* TakeNode() {
        if (m_pFreeList != nullptr) {
            TNode* node = m_pFreeList;
            m_pFreeList = node->next;
            return node;
        }
        if (m_pBlocks == nullptr || m_nBlockUsed == NODES_PER_BLOCK) {
            TBlock* block = new TBlock();
            block->next = m_pBlocks;
            m_pBlocks = block;
            m_nBlockUsed = 0;
        }
        return &m_pBlocks->nodes[m_nBlockUsed++];
    }

    unsigned int m_nBucketCount;
    TNode** m_pBuckets;
    TBlock* m_pBlocks;     // the node pool, newest block first
    int m_nBlockUsed;      // nodes handed out from the newest block
    TNode* m_pFreeList;
    int m_nCount;
};

} // namespace varno_nkt
