/*
 * Out-of-line virtual destructors for the two abstract flow interfaces.
 */
#include "flow/Flow.h"

namespace varno_nkt {

CReadOnlyFlow::~CReadOnlyFlow() = default;
CFlow::~CFlow() = default;

} // namespace varno_nkt
