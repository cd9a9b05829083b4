/*
 * Reads typed values out of an archived table and copies such tables in depth. The readers check
 * the stored type before using a value and answer a fallback, zero or nothing when it does not
 * fit. Points and sizes are written as text that parsePair can read back. Both public copy
 * functions share one pair of mutually recursive helpers, whose flag decides whether entries unfit
 * for a decoded map are dropped.
 */
#include "TavoloProducer/model/base/TPArchiving.hpp"

#include "fnd/Coder.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

bool parsePair(const std::optional<fnd::String>& text, double& a, double& b)
{
    if (!text)
        return false;
    // Blanks in the pattern match any amount of white space, so "{1,2}" and "{ 1 , 2 }" both
    // parse. The finite test is needed because %lf also accepts "inf" and "nan".
    return std::sscanf(text->c_str(), " { %lf , %lf }", &a, &b) == 2 && std::isfinite(a) && std::isfinite(b);
}

} // namespace

double TPArchivedDouble(const fnd::Dictionary* attributes, std::string_view key, double fallback)
{
    if (!attributes)
        return fallback;
    fnd::Value value = attributes->objectForKey(fnd::Value(key));
    if (!value.isNumber())
        return fallback;
    const double number = value.doubleValue();
    return std::isfinite(number) ? number : fallback;
}

int64_t TPArchivedInteger(const fnd::Dictionary* attributes, std::string_view key, int64_t fallback)
{
    if (!attributes)
        return fallback;
    fnd::Value value = attributes->objectForKey(fnd::Value(key));
    if (value.isInteger() || value.isBool())
        return value.integerValue();
    // Reals are cut toward zero, 3.9 to 3 and -3.9 to -3. The bound lies just under 2^63, about
    // 9.22e18, because casting a larger real to int64_t is undefined.
    if (value.isReal() && std::isfinite(value.doubleValue()) && std::fabs(value.doubleValue()) < 9e18)
        return static_cast<int64_t>(value.doubleValue());
    return fallback;
}

bool TPArchivedBool(const fnd::Dictionary* attributes, std::string_view key)
{
    // Any nonzero integer counts as true, but a real is cut first, so 0.5 reads as false.
    return TPArchivedInteger(attributes, key, 0) != 0;
}

std::optional<fnd::String> TPArchivedString(const fnd::Dictionary* attributes, std::string_view key)
{
    if (!attributes)
        return std::nullopt;
    fnd::Value value = attributes->objectForKey(fnd::Value(key));
    if (!value.isString())
        return std::nullopt;
    return value.stringValue();
}

fnd::Point TPArchivedPoint(const fnd::Dictionary* attributes, std::string_view key)
{
    double x = 0, y = 0;
    // A failed parse may already have filled x, as with "{3, oops}", so the zero point is returned
    // instead of the half-read pair.
    if (!parsePair(TPArchivedString(attributes, key), x, y))
        return {};
    return { x, y };
}

fnd::Size TPArchivedSize(const fnd::Dictionary* attributes, std::string_view key)
{
    double w = 0, h = 0;
    if (!parsePair(TPArchivedString(attributes, key), w, h))
        return {};
    return { w, h };
}

fnd::String TPPointText(fnd::Point point)
{
    // Seventeen significant digits are enough for a double to survive the trip through text
    // exactly: 0.1 is written as 0.10000000000000001 and reads back as the same value.
    return fnd::String::format("{%.17g, %.17g}", point.x, point.y);
}

fnd::String TPSizeText(fnd::Size size)
{
    return fnd::String::format("{%.17g, %.17g}", size.width, size.height);
}

namespace {

// Declared ahead because tables and values copy each other recursively.
fnd::Ref<fnd::Dictionary> deepCopyTable(const fnd::Dictionary* table, bool decoded);

// No value means the caller should leave the entry out, which happens only when decoding. In an
// array the later elements close up, so { 1, object, 2 } becomes { 1, 2 }.
std::optional<fnd::Value> deepCopyValue(const fnd::Value& value, bool decoded)
{
    if (auto table = value.asDictionary())
        return fnd::Value(fnd::Ref<fnd::Object>(deepCopyTable(table.get(), decoded)));
    if (auto array = value.as<fnd::Array>()) {
        auto copy = fnd::Array::createMutable();
        for (size_t i = 0; i < array->count(); ++i)
            if (auto element = deepCopyValue(array->objectAtIndex(i), decoded))
                copy->addObject(*element);
        return fnd::Value(fnd::Ref<fnd::Object>(copy));
    }
    // An archived object of a class of its own has no place in a value map;
    // kept, it could hold the object that decodes the map (a cycle).
    if (decoded && dynamic_cast<const fnd::Coding*>(value.object().get()))
        return std::nullopt;
    return value;
}

fnd::Ref<fnd::Dictionary> deepCopyTable(const fnd::Dictionary* table, bool decoded)
{
    auto copy = fnd::Dictionary::createMutable();
    if (table)
        table->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            // Decoded maps are keyed by text; an object as key could close a cycle too.
            if (decoded && !key.isString())
                return true;
            // When the value is left out, its key is left out with it.
            if (auto element = deepCopyValue(value, decoded))
                copy->setObject(*element, key);
            return true;
        });
    return copy;
}

} // namespace

fnd::Ref<fnd::Dictionary> TPDeepCopy(const fnd::Dictionary* table)
{
    // Without the decoded flag nothing is dropped: keys of other types stay, and archivable
    // objects are shared with the source table.
    return deepCopyTable(table, false);
}

fnd::Ref<fnd::Dictionary> TPDecodedTable(const fnd::Dictionary* table)
{
    return deepCopyTable(table, true);
}
