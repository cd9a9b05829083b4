// The keyed (and sequential) archive coders of vectors and colours.

#include "ci/Archiving.hpp"

#include "ci/Color.hpp"
#include "ci/Vector.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Error.hpp"

#include <mutex>

namespace ci {
namespace {

// Archives vectors and colours as their text forms and rebuilds them through the same string
// factories that parse ordinary text, so archived data meets the same checks. Keyed coders store
// under the names below, while sequential ones rely on order alone. Registration ties each class
// to its encode and decode pair and takes effect once, however often it is called.
constexpr std::string_view kVectorCountKey = "CIVectorCount";
constexpr std::string_view kVectorValueKey = "CIVectorValue";
constexpr std::string_view kColorComponentsKey = "CIColorComponents";

void encodeText(fnd::Coder& coder, const fnd::String& text, std::string_view key)
{
    if (coder.allowsKeyedCoding())
        coder.encodeObject(fnd::Value(text), key);
    else
        coder.encodeObject(fnd::Value(text));
}

// The archived text form; empty when absent or not a string.
fnd::String decodeText(fnd::Coder& coder, std::string_view key)
{
    // The keyed path asks for a string by class; the sequential path takes whatever object comes
    // next, so the type is tested again below.
    const fnd::Value value = coder.allowsKeyedCoding()
        ? coder.decodeObjectOfClass(key, fnd::StringObject::staticClass())
        : coder.decodeObject();
    return value.isString() ? value.asString() : fnd::String();
}

void encodeVector(const fnd::Object& object, fnd::Coder& coder)
{
    const auto& vector = static_cast<const Vector&>(object);
    // The count goes only into keyed archives. A sequential one holds just the text, and the
    // decoder must read exactly that.
    if (coder.allowsKeyedCoding())
        coder.encodeInt64(static_cast<int64_t>(vector.count()), kVectorCountKey);
    encodeText(coder, vector.stringRepresentation(), kVectorValueKey);
}

fnd::Value decodeVector(fnd::Coder& coder, const fnd::ClassInfo&)
{
    fnd::Ref<Vector> vector = Vector::vectorWithString(decodeText(coder, kVectorValueKey).utf8());
    if (!vector)
        return fnd::Value();
    // An absent count is tolerated, but a present one must agree with the text: "[1 2 3]" stored
    // with a count of 4 decodes to an empty value.
    if (coder.allowsKeyedCoding() && coder.containsValueForKey(kVectorCountKey)
        && coder.decodeInt64(kVectorCountKey) != static_cast<int64_t>(vector->count()))
        return fnd::Value();
    return fnd::Value(vector);
}

void encodeColor(const fnd::Object& object, fnd::Coder& coder)
{
    // Only the components are stored; the colour's space is not part of the archive.
    encodeText(coder, static_cast<const Color&>(object).stringRepresentation(), kColorComponentsKey);
}

fnd::Value decodeColor(fnd::Coder& coder, const fnd::ClassInfo&)
{
    fnd::Ref<Color> color = Color::colorWithString(decodeText(coder, kColorComponentsKey).utf8());
    return color ? fnd::Value(color) : fnd::Value();
}

// Registered when the library loads.
[[maybe_unused]] const bool kArchiveCodersRegistered = (registerArchiveCoders(), true);

} // namespace

void registerArchiveCoders()
{
    // A function-local static is ready whenever the first call comes, even from the initializer
    // above during library load.
    static std::once_flag once;
    std::call_once(once, [] {
        fnd::Coder::registerCoder(Vector::staticClass(), encodeVector, decodeVector);
        fnd::Coder::registerCoder(Color::staticClass(), encodeColor, decodeColor);
    });
}

} // namespace ci
