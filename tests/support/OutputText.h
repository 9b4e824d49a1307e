// Helpers for comparing printed output with expected texts.
#pragma once

#include <cstddef>
#include <string>

namespace korv_test {

// Replaces the number in every "in line <digits>" of fault lines with N, so that tests compare
// the rest of the line exactly without depending on where the check sits in its source file.
std::string MaskLineNumbers(const std::string& text);

// How often part stands in text, overlapping ones counted too.
size_t CountOf(const std::string& text, const std::string& part);

} // namespace korv_test
