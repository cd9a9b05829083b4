#pragma once
// Writes variable values into a formula text: every whole identifier that
// names a variable is replaced by the value printed with six decimals in
// parentheses, so "t" leaves "time" and "sqrt" alone and a negative value
// never meets a minus sign of the formula ("--").

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

/// `variables` maps text names to numbers; other entries are ignored.
fnd::String TPFormulaWithVariables(std::string_view formula, const fnd::Dictionary& variables);
