/*
 * Wraps a record of up to four floats and converts it to and from text, arrays, colours, ci
 * vectors, script descriptors and archives. The shared rule is that the length stays within 0 to
 * 4: input that is too long gives an empty vector, or null from the script list reader, so the
 * loops can index the record by its length. Copies go through the record, while archives hold just
 * the list of values.
 */
#include "TavoloProducer/model/animation/TPVector.hpp"

#include "appkit/Color.hpp"
#include "ci/Vector.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/ScriptingCoercion.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

FND_DEFINE_CLASS(TPVector)

fnd::Ref<TPVector> TPVector::vectorFromString(const fnd::String& text)
{
    return vectorFromTCVector(TCStringToVector(text));
}

fnd::Ref<TPVector> TPVector::vectorFromCIVector(const ci::Vector* vector)
{
    auto result = TPVector::vector();
    // Null or more than four components gives an empty vector; the components are not cut down to
    // the first four.
    if (!vector || vector->count() > 4)
        return result;
    TCVector record;
    record.length = static_cast<uint8_t>(vector->count());
    for (size_t i = 0; i < vector->count(); ++i)
        record.v[i] = static_cast<float>(vector->valueAtIndex(i));
    result->mVector = record;
    return result;
}

fnd::Ref<TPVector> TPVector::vectorWithValues(const fnd::Array* values)
{
    auto result = TPVector::vector();
    result->setValues(values);
    return result;
}

fnd::Ref<TPVector> TPVector::vectorFromColor(const appkit::Color* color)
{
    auto result = TPVector::vector();
    if (!color)
        return result;
    double r = 0, g = 0, b = 0, a = 0;
    color->getRed(&r, &g, &b, &a);
    // The order is red, green, blue, alpha, which color() relies on when it reads the slots back.
    result->mVector = TCVector { 4, { static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a) } };
    return result;
}

fnd::Ref<TPVector> TPVector::vectorFromTCVector(const TCVector& record)
{
    auto result = TPVector::vector();
    result->setRecord(record);
    return result;
}

void TPVector::setRecord(const TCVector& record) noexcept
{
    // A length of 5 or more drops the whole record, since v has just four slots and the other
    // methods loop up to length.
    mVector = record.length <= 4 ? record : TCVector {};
}

double TPVector::valueAtIndex(size_t index) const noexcept
{
    return index < mVector.length ? static_cast<double>(mVector.v[index]) : 0.0;
}

fnd::Ref<fnd::Array> TPVector::values() const
{
    auto list = fnd::Array::createMutable();
    for (size_t i = 0; i < mVector.length; ++i)
        list->addObject(fnd::Value(mVector.v[i]));
    return list;
}

void TPVector::setValues(const fnd::Array* values)
{
    // Cleared first, so each early return below leaves an empty vector instead of the old one. The
    // new values gather in a local record: a list of 1 and a string ends empty, not as a vector
    // holding 1.
    mVector = TCVector {};
    if (!values || values->count() > 4)
        return;
    TCVector record;
    for (size_t i = 0; i < values->count(); ++i) {
        const fnd::Value value = values->objectAtIndex(i);
        if (!value.isNumber())
            return;
        record.v[i] = static_cast<float>(value.doubleValue());
    }
    record.length = static_cast<uint8_t>(values->count());
    mVector = record;
}

fnd::String TPVector::string() const
{
    return TCVectorToString(mVector);
}

fnd::String TPVector::CIColorString() const
{
    std::string text;
    // Room for the longest float: a space, a sign, 39 digits, the point, six decimals and the
    // closing null make 49 characters.
    char number[64];
    for (size_t i = 0; i < mVector.length; ++i) {
        // Only the first number goes without a leading space, so 1 and 0.5 give "1.000000
        // 0.500000".
        std::snprintf(number, sizeof number, i ? " %f" : "%f", static_cast<double>(mVector.v[i]));
        text += number;
    }
    return fnd::String(text);
}

fnd::Ref<ci::Vector> TPVector::CIVector() const
{
    double components[4];
    for (size_t i = 0; i < 4; ++i)
        components[i] = mVector.v[i];
    // All four slots are copied, but the length passed here decides how many count.
    return ci::Vector::create(components, mVector.length);
}

fnd::Ref<appkit::Color> TPVector::color() const
{
    return appkit::Color::colorWithCalibratedRed(mVector.v[0], mVector.v[1], mVector.v[2], mVector.v[3]);
}

bool TPVector::isEqual(const fnd::Object& other) const
{
    const auto* vector = dynamic_cast<const TPVector*>(&other);
    if (!vector || vector->mVector.length != mVector.length)
        return false;
    // Slots beyond the length are ignored, here and in hash(), so vectors that compare equal also
    // hash alike.
    for (size_t i = 0; i < mVector.length; ++i)
        if (vector->mVector.v[i] != mVector.v[i])
            return false;
    return true;
}

size_t TPVector::hash() const
{
    size_t h = mVector.length;
    for (size_t i = 0; i < mVector.length; ++i)
        h = h * 31 + std::hash<float> {}(mVector.v[i]);
    return h;
}

namespace {

// The record as the descriptor's 20 bytes: length, three bytes of padding,
// four IEEE floats in the machine's order.
std::array<uint8_t, kTPVectorRecordSize> recordBytes(const TCVector& record)
{
    std::array<uint8_t, kTPVectorRecordSize> bytes {};
    bytes[0] = record.length;
    std::memcpy(bytes.data() + 4, record.v, sizeof record.v);
    return bytes;
}

fnd::Ref<fnd::scripting::Descriptor> listOfComponents(const TCVector& record)
{
    auto list = fnd::scripting::Descriptor::listDescriptor();
    // Descriptor lists count from 1, so component 0 goes in at position 1.
    for (size_t i = 0; i < record.length && i < 4; ++i)
        list->insertDescriptor(*fnd::scripting::Descriptor::descriptorWithFloat(record.v[i]), static_cast<int64_t>(i) + 1);
    return list;
}

} // namespace

fnd::Ref<fnd::scripting::Descriptor> TPVector::scriptingVectorDescriptor() const
{
    const auto bytes = recordBytes(mVector);
    auto record = fnd::scripting::Descriptor::descriptorWithDescriptorType(kTPVectorDescriptorType, bytes.data(), bytes.size());
    // A registered coercion decides the list form when there is one; otherwise the list is built
    // directly from the components.
    if (auto list = fnd::scripting::CoercionHandler::shared().coerceDescriptor(*record, fnd::scripting::kTypeList))
        return list;
    return listOfComponents(mVector);
}

fnd::Ref<TPVector> TPVector::scriptingVectorWithDescriptor(const fnd::scripting::Descriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    fnd::Ref<fnd::scripting::Descriptor> record;
    if (descriptor->descriptorType() == kTPVectorDescriptorType)
        record = fnd::Ref<fnd::scripting::Descriptor>::retain(const_cast<fnd::scripting::Descriptor*>(descriptor));
    else
        record = fnd::scripting::CoercionHandler::shared().coerceDescriptor(*descriptor, kTPVectorDescriptorType);
    if (record) {
        const auto& bytes = record->bytes();
        // The exact size must be checked before the reads below, which take byte 0 and then 16
        // bytes from offset 4, ending at byte 20.
        if (bytes.size() != kTPVectorRecordSize)
            return nullptr;
        TCVector vector;
        vector.length = bytes[0];
        std::memcpy(vector.v, bytes.data() + 4, sizeof vector.v);
        // A length byte above 4 is caught by setRecord, so it yields an empty vector and not null.
        return vectorFromTCVector(vector);
    }
    // No coercion to the record: a list of numbers is read as its values.
    if (!descriptor->isList() || descriptor->numberOfItems() > 4)
        return nullptr;
    TCVector vector;
    for (size_t i = 0; i < descriptor->numberOfItems(); ++i) {
        auto item = descriptor->descriptorAtIndex(static_cast<int64_t>(i) + 1);
        if (!item)
            return nullptr;
        const double value = item->doubleValue();
        // One missing, infinite or not-a-number item rejects the whole list with null, so no
        // partly filled vector is returned.
        if (!std::isfinite(value))
            return nullptr;
        vector.v[i] = static_cast<float>(value);
    }
    vector.length = static_cast<uint8_t>(descriptor->numberOfItems());
    return vectorFromTCVector(vector);
}

fnd::Ref<fnd::Object> TPVector::copy() const
{
    return vectorFromTCVector(mVector);
}

void TPVector::encodeWithCoder(fnd::Coder& coder) const
{
    // The length is not archived separately; it comes back as the count of this list.
    coder.encodeObject(fnd::Value(values()), "values");
}

bool TPVector::initWithCoder(fnd::Coder& coder)
{
    // A missing list leaves the vector empty, and decoding still succeeds.
    setValues(coder.decodeObject("values").as<fnd::Array>().get());
    return true;
}
