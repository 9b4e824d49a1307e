// Helpers for comparing printed output with expected texts.
#pragma once

#include <string>

namespace korv_test {

// Replaces the number in every "in line <digits>" of fault lines with N, so that tests compare
// the rest of the line exactly without depending on where the check sits in its source file.
std::string MaskLineNumbers(const std::string& text);

} // namespace korv_test
