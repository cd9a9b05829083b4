/*
 * Accepts any partial text by default and writes to neither output string.
 */
#include "fnd/Formatter.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(fnd::Formatter, "NSFormatter", nullptr)

namespace fnd {

bool Formatter::isPartialStringValid(const String&, String*, String*) const { return true; }

} // namespace fnd
