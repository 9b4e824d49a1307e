// A program carrying the framework objects: the load line comes once, before the first thread.
#include "event/Thread.h"

#include <cstdio>

namespace {
class CIdleThread : public varno_nkt::CThread {
    void Run() override {}
};
} // namespace

int main() {
    {
        CIdleThread thread;
        thread.SetName("load");
        if (!thread.Create()) {
            return 1;
        }
        thread.Join();
    }
    std::printf("end\n");
    return 0;
}
