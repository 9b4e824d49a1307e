// Helpers for comparing printed output with expected texts.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace korv_test {

// Replaces the number in every "in line <digits>" of fault lines with N, so that tests compare
// the rest of the line exactly without depending on where the check sits in its source file.
std::string MaskLineNumbers(const std::string& text);

// How often part stands in text, overlapping ones counted too.
size_t CountOf(const std::string& text, const std::string& part);

// The lines of text that begin with one of the prefixes, in order, without their line feeds.
std::vector<std::string> LinesStartingWith(const std::string& text,
                                           std::initializer_list<const char*> prefixes);

} // namespace korv_test
