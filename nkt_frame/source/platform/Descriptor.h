// Where the library's own descriptors live: never at 0, 1 or 2. A process that closed its standard
// streams (a daemon, a service started without standard input) hands those numbers to the next
// descriptor made, and whatever anyone prints or reads there would then reach a socket, a wake-up
// counter or a flow file of the library.
#pragma once

namespace varno_nkt {

// For a descriptor just made: fd itself when it is above 2 (or negative, a failed make), else a
// close-on-exec duplicate above 2 with fd closed. -1, with fd closed and errno set, when no
// duplicate can be had (no descriptor left).
int MoveAboveStdio(int fd);

} // namespace varno_nkt
