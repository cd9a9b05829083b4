/*
 * Copies a formula in one pass from left to right, replacing identifiers that have a number in the
 * dictionary. Inserted values are not scanned again, so one replacement cannot set off another.
 */
#include "TavoloProducer/document/animatedsets/TPFormulaVariables.hpp"

#include <cstdio>
#include <string>

namespace {

bool startsIdentifier(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool continuesIdentifier(char c) { return startsIdentifier(c) || (c >= '0' && c <= '9'); }

} // namespace

fnd::String TPFormulaWithVariables(std::string_view formula, const fnd::Dictionary& variables)
{
    std::string out;
    out.reserve(formula.size() + 16);
    size_t i = 0;
    while (i < formula.size()) {
        const char c = formula[i];
        // A digit run (with its letters, as in "1e5") is a number, never a name.
        if (!startsIdentifier(c) || (i > 0 && continuesIdentifier(formula[i - 1]))) {
            out += c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < formula.size() && continuesIdentifier(formula[end]))
            ++end;
        const std::string_view name = formula.substr(i, end - i);
        const fnd::Value value = variables.objectForKey(fnd::Value(name));
        // With "positionIndex" at 3, "positionIndex * 2" becomes "(3.000000) * 2". A name without
        // a number, such as a function or "time" once the caller has removed it, is copied as it
        // stands.
        if (value.isNumber()) {
            char text[64];
            std::snprintf(text, sizeof text, "(%f)", static_cast<double>(value.floatValue()));
            out += text;
        } else {
            out += name;
        }
        i = end;
    }
    return fnd::String(out);
}
