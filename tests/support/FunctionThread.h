// A framework thread whose body is a function, and a helper that runs a body on several of them
// at once and waits for all.
#pragma once

#include "event/Thread.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korv_test {

class CFunctionThread : public varno_nkt::CThread {
public:
    explicit CFunctionThread(std::function<void()> body) : m_body(std::move(body)) {}
    void Run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// False when a thread could not be started (those started are joined either way).
inline bool RunTogether(int threads, const std::function<void()>& body) {
    std::vector<std::unique_ptr<CFunctionThread>> all;
    bool started = true;
    for (int i = 0; i < threads && started; ++i) {
        all.push_back(std::make_unique<CFunctionThread>(body));
        started = all.back()->Create();
    }
    for (auto& thread : all) {
        thread->Join();
    }
    return started;
}

} // namespace korv_test
