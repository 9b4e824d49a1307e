/*
 * Owns one counter flow per topic, keyed by the topic read as unsigned 32 bits, and deletes them
 * all when destroyed.
 */
#include "korvuserapi/TopicFlowMap.h"

#include "korvuserapi/UserFlow.h"
#include "korvuserapi/UserFlowTexts.h"

#include <cstdio>

namespace varno_nkt {

CTopicFlowMap::CTopicFlowMap(const char* flowPath)
    : m_strFlowPath(flowPath != nullptr ? flowPath : ""), m_map(kHashBucketCount) {}

CTopicFlowMap::~CTopicFlowMap() {
    m_map.ForEach([](unsigned long, CUserFlow* flow) { delete flow; });
    m_map.Clear();
}

bool CTopicFlowMap::CreateTopicFlow(int topic) {
    if (GetTopicFlow(topic) != nullptr) {
        return false;
    }
    char name[16];
    snprintf(name, sizeof(name), text::kTopicFlowName, static_cast<unsigned int>(topic));
    // The flow is stored even when its file did not open, since Open's result is ignored; it then
    // counts in memory.
    CUserFlow* flow = new CUserFlow();
    flow->Open(name, m_strFlowPath.c_str(), true);
    m_map.Insert(KeyOf(topic), flow);
    return true;
}

CUserFlow* CTopicFlowMap::GetTopicFlow(int topic) const {
    return m_map.Find(KeyOf(topic));
}

} // namespace varno_nkt
