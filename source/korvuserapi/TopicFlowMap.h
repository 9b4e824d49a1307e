// The counter flows of topics subscribed by number, each with its "%08x.con" file under the
// flow path; the map owns them.
#pragma once

#include "flow/HashMap.h"

#include <cstdint>

#include <string>

namespace varno_nkt {

class CUserFlow;

class CTopicFlowMap {
public:
    explicit CTopicFlowMap(const char* flowPath);
    ~CTopicFlowMap();

    CTopicFlowMap(const CTopicFlowMap&) = delete;
    CTopicFlowMap& operator=(const CTopicFlowMap&) = delete;

    // Creates and opens the topic's counter flow (restore on) when there is none yet: true;
    // false when the topic has one already. A file that cannot be opened still gives a flow,
    // counting in memory.
    bool CreateTopicFlow(int topic);
    // Null when the topic has none.
    CUserFlow* GetTopicFlow(int topic) const;
    int GetCount() const { return m_map.GetCount(); }
    const std::string& GetFlowPath() const { return m_strFlowPath; }

private:
    static unsigned long KeyOf(int topic) { return static_cast<uint32_t>(topic); }

    std::string m_strFlowPath;
    CHashMap<unsigned long, CUserFlow*, HashInt> m_map;
};

} // namespace varno_nkt
