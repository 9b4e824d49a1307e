// The boundary between the application and the libraries: no exception of the libraries' own
// reaches the application. A call that cannot get memory, or a resource of the system, says so
// and fails as it fails for any reason.
#pragma once

#include "event/Fault.h"
#include "korvuserapi/UserApiTexts.h"

#include <exception>

template <class TResult, class TBody>
TResult KorvGuarded(TResult failure, TBody body) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        NKT_RUNTIME_ERROR(korv_text::kCallFailed);
        return failure;
    }
}

template <class TBody>
void KorvGuarded(TBody body) noexcept {
    try {
        body();
    } catch (const std::exception&) {
        NKT_RUNTIME_ERROR(korv_text::kCallFailed);
    }
}
