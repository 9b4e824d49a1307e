// What the library keeps for the rest of the process on purpose: a facade that ended as a shell,
// state a fork child replaced. Held here, it stays reachable, so the leak checker counts it as in
// use rather than lost.
#pragma once

namespace varno_nkt {

// Never blocks and takes no lock, so a fork child may call it whatever its parent's threads held.
void KeepForLife(const void* object);

} // namespace varno_nkt
