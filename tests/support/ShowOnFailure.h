// gtest writes its failures to a captured standard output; once the test has failed, what was
// captured is shown on stderr instead.
#pragma once

#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace korv_test {

struct CShowOnFailure {
    explicit CShowOnFailure(CStdoutCapture* capture) : capture(capture) {}
    ~CShowOnFailure() {
        if (::testing::Test::HasFailure()) {
            fprintf(stderr, "%s", capture->Finish().c_str());
        }
    }
    CShowOnFailure(const CShowOnFailure&) = delete;
    CShowOnFailure& operator=(const CShowOnFailure&) = delete;

    CStdoutCapture* capture;
};

} // namespace korv_test
