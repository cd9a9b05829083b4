#include "TavoloProducer/model/base/TPArchiving.hpp"

#include <cmath>
#include <cstdio>

namespace {

bool parsePair(const std::optional<fnd::String>& text, double& a, double& b)
{
    if (!text)
        return false;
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
    if (value.isReal() && std::isfinite(value.doubleValue()) && std::fabs(value.doubleValue()) < 9e18)
        return static_cast<int64_t>(value.doubleValue());
    return fallback;
}

bool TPArchivedBool(const fnd::Dictionary* attributes, std::string_view key)
{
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
    return fnd::String::format("{%.17g, %.17g}", point.x, point.y);
}

fnd::String TPSizeText(fnd::Size size)
{
    return fnd::String::format("{%.17g, %.17g}", size.width, size.height);
}

namespace {

fnd::Value deepCopyValue(const fnd::Value& value);

fnd::Ref<fnd::Array> deepCopyArray(const fnd::Array& array)
{
    auto copy = fnd::Array::createMutable();
    for (size_t i = 0; i < array.count(); ++i)
        copy->addObject(deepCopyValue(array.objectAtIndex(i)));
    return copy;
}

fnd::Value deepCopyValue(const fnd::Value& value)
{
    if (auto table = value.asDictionary())
        return fnd::Value(fnd::Ref<fnd::Object>(TPDeepCopy(table.get())));
    if (auto array = value.as<fnd::Array>())
        return fnd::Value(fnd::Ref<fnd::Object>(deepCopyArray(*array)));
    return value;
}

} // namespace

fnd::Ref<fnd::Dictionary> TPDeepCopy(const fnd::Dictionary* table)
{
    auto copy = fnd::Dictionary::createMutable();
    if (table)
        table->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            copy->setObject(deepCopyValue(value), key);
            return true;
        });
    return copy;
}
