#pragma once
// Shorthands for the derivative rules and simplifications that build trees:
// K(v) is a new Constant, node<T>(...) a new node of class T over the given
// subtrees (taken over), copy(n) a deep copy.

#include "common/expression/Constant.hpp"

#include <memory>
#include <utility>

namespace expression::detail {

inline std::unique_ptr<Parser> K(double value) { return std::unique_ptr<Parser>(new Constant(value)); }

template<class T, class... Operands>
std::unique_ptr<Parser> node(Operands&&... operands)
{
    return std::unique_ptr<Parser>(new T(std::forward<Operands>(operands)...));
}

inline std::unique_ptr<Parser> copy(const std::unique_ptr<Parser>& operand) { return operand->MakeCopy(); }

} // namespace expression::detail
