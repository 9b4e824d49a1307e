// What a facade's calls reach once its Release has begun, or in a process that did not make the
// facade: every request is refused, the trading day is empty, and nothing else happens.
#pragma once

#include "korvuserapi/KorvFtdcUserApi.h"

// One for the process, never destroyed: a shell may still be called while the process ends.
CKorvFtdcUserApi* StoppedEngine();
