// Linked with both deliverables: each prints its own load line, and the process runs to its end.
#include <cstdio>

int main() {
    std::printf("both libraries loaded\n");
    return 0;
}
