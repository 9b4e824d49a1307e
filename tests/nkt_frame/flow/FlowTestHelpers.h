// Message contents and checked reads shared by the flow tests.
#pragma once

#include "flow/CachedFlow.h"

#include <cstring>
#include <string>
#include <vector>

namespace korv_test {

// A message whose bytes tell which one it is, so any overwrite shows.
inline std::string Message(int id, int length) {
    std::string s(length, '\0');
    for (int i = 0; i < length; ++i) {
        s[i] = static_cast<char>('A' + (id * 7 + i) % 53);
    }
    return s;
}

inline int Append(varno_nkt::CFlow& flow, const std::string& bytes) {
    return flow.Append(bytes.data(), static_cast<int>(bytes.size()));
}

// The message by address, read through the cached flow's own GetAddress so that a queue flow's
// read position does not move. "<none>" when it is not available.
inline std::string Held(varno_nkt::CCachedFlow& flow, int id) {
    void* address = nullptr;
    int length = flow.CCachedFlow::GetAddress(id, &address);
    if (length < 0) {
        return "<none>";
    }
    return std::string(static_cast<const char*>(address), length);
}

// A plain flow over a vector, to stand beneath a cached flow.
class CVectorFlow : public varno_nkt::CFlow {
public:
    int GetCount() override { return count; }
    int16_t GetCommPhaseNo() override { return phase; }
    int GetAddress(int id, void** address) override {
        if (!Has(id)) {
            return -1;
        }
        *address = &messages[id][0];
        return static_cast<int>(messages[id].size());
    }
    int GetCopy(int id, void* buffer, int length) override {
        if (!Has(id) || static_cast<int>(messages[id].size()) > length) {
            return -1;
        }
        memcpy(buffer, messages[id].data(), messages[id].size());
        return static_cast<int>(messages[id].size());
    }
    void SetCommPhaseNo(int16_t n) override {
        if (n != phase) {
            messages.clear();
            count = 0;
        }
        phase = n;
    }
    bool Truncate(int n) override {
        if (refuseTruncate || n < 0 || n > count) {
            return false;
        }
        messages.resize(n);
        count = n;
        return true;
    }
    int Append(const void* data, int length) override {
        messages.emplace_back(static_cast<const char*>(data), length);
        return count++;
    }
    int* GetCountPtr() override { return &count; }

    std::vector<std::string> messages;
    int count = 0;
    int16_t phase = 0;
    int missing = -1;  // a message GetAddress and GetCopy refuse
    bool refuseTruncate = false;

private:
    bool Has(int id) const { return id >= 0 && id < count && id != missing; }
};

} // namespace korv_test
