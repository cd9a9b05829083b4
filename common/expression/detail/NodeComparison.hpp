#pragma once
// Helpers shared by the structural comparisons of the node bases.

#include "common/expression/Parser.hpp"

#include <memory>

namespace expression::detail {

/// Both operands absent, or both present and equal (see Parser::IsEqualTo).
inline bool sameOperand(const std::unique_ptr<Parser>& a, const std::unique_ptr<Parser>& b,
                        Parser::OperandTest test = Parser::OperandTest::Ask)
{
    if (!a || !b)
        return !a && !b;
    return a->IsEqualTo(*b, test);
}

/// Two constant nodes compare by value; a value that cannot be computed
/// makes them unequal rather than turning a comparison into an error.
inline bool sameValue(const Parser& a, const Parser& b)
{
    try {
        return a.Evaluate() == b.Evaluate();
    } catch (const ParseErrorMsg&) {
        return false;
    }
}

} // namespace expression::detail
