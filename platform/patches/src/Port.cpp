// Ports: typed values, conversions, proxies sharing storage.

#include "qc/Port.hpp"

#include "PortStorage.hpp"
#include "ci/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"
#include "qc/Structure.hpp"

#include <algorithm>
#include <cmath>

namespace qc {

namespace {

// Ports hold typed values in a storage block that a port shares with its proxies. One table ties
// each port type to its class name and value type, and nearly every accessor switches on that
// value type. Setters convert and clamp first, then store and raise the change counter only if the
// stored value differs, so comparing two counts shows whether anything changed. setValue, fed by a
// dynamic value, and takeValueFrom, fed by another port, both end in these setters. Limits,
// default and counter sit in the shared block, so a change through a proxy shows in the original.
struct PortClassEntry {
    PortType type;
    std::string_view name;
    ValueType value;
};

// Several port types share a value type, such as Image and GLImage, so a value type cannot be
// mapped back to one port type.
constexpr PortClassEntry kPortClassTable[] = {
    { PortType::Boolean, "QCBooleanPort", ValueType::Boolean },
    { PortType::Index, "QCIndexPort", ValueType::Index },
    { PortType::Number, "QCNumberPort", ValueType::Number },
    { PortType::Color, "QCColorPort", ValueType::Color },
    { PortType::String, "QCStringPort", ValueType::String },
    { PortType::Image, "QCImagePort", ValueType::Image },
    { PortType::Structure, "QCStructurePort", ValueType::Structure },
    { PortType::GLImage, "QCOpenGLPort_Image", ValueType::Image },
    { PortType::GLColor, "QCOpenGLPort_Color", ValueType::Color },
    { PortType::GLBlending, "QCOpenGLPort_Blending", ValueType::Index },
    { PortType::GLDepth, "QCOpenGLPort_ZBuffer", ValueType::Index },
    { PortType::GLCulling, "QCOpenGLPort_Culling", ValueType::Index },
};

bool isScalarType(ValueType t)
{
    return t == ValueType::Boolean || t == ValueType::Index || t == ValueType::Number;
}

float clampUnit(float v)
{
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with the
    // negatives.
    if (!(v >= 0))
        return 0;
    return v > 1 ? 1 : v;
}

double clampNumber(const detail::PortStorage& s, double v)
{
    if (std::isnan(v))
        return v;
    // The upper limit is applied last and wins if the two cross: with min 5 and max 3 the result
    // is 3.
    return std::min(std::max(v, s.min), s.max);
}

// Drops the fraction and saturates: 2.9 gives 2, while -4 and NaN give 0. Values at or above
// maxIndex return maxIndex before the cast, so the cast only sees numbers that fit.
uint32_t numberToIndex(double v, uint32_t maxIndex)
{
    if (!(v > 0))
        return 0;
    double t = std::trunc(v);
    if (t >= double(maxIndex))
        return maxIndex;
    return uint32_t(t);
}

// Reads a colour from its dictionary form, an array of four numbers or a
// Core Image colour (its components as they are).
bool colorFromValue(const fnd::Value& value, Color* out)
{
    if (auto color = value.as<ci::Color>()) {
        *out = Color { clampUnit(float(color->red())), clampUnit(float(color->green())), clampUnit(float(color->blue())),
            clampUnit(float(color->alpha())) };
        return true;
    }
    if (auto dict = value.asDictionary()) {
        const char* keys[4] = { "red", "green", "blue", "alpha" };
        float c[4];
        for (int i = 0; i < 4; ++i) {
            // All four keys must hold real numbers; booleans are refused. The result is written
            // only after the loop, so a failure leaves the caller's colour untouched.
            fnd::Value v = dict->objectForKey(keys[i]);
            if (!v.isNumber() || v.isBool())
                return false;
            c[i] = clampUnit(float(v.doubleValue()));
        }
        *out = Color { c[0], c[1], c[2], c[3] };
        return true;
    }
    if (auto array = value.asArray()) {
        // The order is red, green, blue, alpha, and an array without alpha is refused.
        if (array->count() != 4)
            return false;
        float c[4];
        for (int i = 0; i < 4; ++i) {
            if (!(*array)[i].isNumber())
                return false;
            c[i] = clampUnit(float((*array)[i].doubleValue()));
        }
        *out = Color { c[0], c[1], c[2], c[3] };
        return true;
    }
    return false;
}

} // namespace

std::string_view portClassName(PortType type) noexcept
{
    for (const auto& e : kPortClassTable)
        if (e.type == type)
            return e.name;
    return {};
}

bool portTypeForClassName(std::string_view name, PortType* type) noexcept
{
    for (const auto& e : kPortClassTable) {
        if (e.name == name) {
            *type = e.type;
            return true;
        }
    }
    return false;
}

ValueType valueTypeOf(PortType type) noexcept
{
    for (const auto& e : kPortClassTable)
        if (e.type == type)
            return e.value;
    // A type without a table entry counts as Number.
    return ValueType::Number;
}

// Equal types convert, and so do any two of Boolean, Index and Number. Index to Boolean is
// allowed, Color to String is not.
bool canConvert(ValueType from, ValueType to) noexcept
{
    return from == to || (isScalarType(from) && isScalarType(to));
}

fnd::Ref<Port> Port::make(PortType type, std::string key, bool input, Patch* node)
{
    auto port = fnd::Ref<Port>::adopt(new Port());
    port->type_ = type;
    port->key_ = std::move(key);
    port->input_ = input;
    port->node_ = node;
    port->storage_ = new detail::PortStorage();
    // Blending and depth ports start at 1 instead of 0. This must come before the default is
    // copied below, or a fresh port would not count as being at its default.
    if (type == PortType::GLBlending || type == PortType::GLDepth) {
        port->storage_->value.index = 1;
        port->storage_->value.number = 1;
    }
    port->storage_->defaultValue = port->storage_->value;
    return port;
}

// The proxy takes type and direction from the original and has its own key and node. It points at
// the same storage, so value, limits and change count are one for both. A proxy made from a proxy
// joins the same block. The original remembers just the latest proxy made from it.
fnd::Ref<Port> Port::makeProxy(Port& original, std::string key, Patch* node)
{
    auto port = fnd::Ref<Port>::adopt(new Port());
    port->type_ = original.type_;
    port->key_ = std::move(key);
    port->input_ = original.input_;
    port->node_ = node;
    port->original_ = &original;
    port->storage_ = original.storage_;
    // Each port on the block holds one count, given back in the destructor.
    ++port->storage_->refs;
    original.proxy_ = port.get();
    return port;
}

Port::~Port()
{
    // The last port on the block frees it, so a proxy can still read the value after the original
    // is gone.
    if (storage_ && --storage_->refs == 0)
        delete storage_;
}

// Makes the present value the default. The value itself stays as it is, so the change counter does
// not move.
void Port::markDefault()
{
    storage_->defaultValue = storage_->value;
}

bool Port::isDefault() const
{
    // All fields of the value are compared, not just the one that the port's type uses.
    return storage_->value == storage_->defaultValue;
}

// The setters call this after storing a value that differs. The counter is shared, so a write
// through any proxy is seen by all ports on the block.
void Port::changed()
{
    ++storage_->changes;
}

uint64_t Port::changeCount() const noexcept
{
    return storage_->changes;
}

Port* Port::connectedPort() const noexcept
{
    return connection_ ? connection_->sourcePort() : nullptr;
}

// The scalar kinds keep number, index and boolean in step, so that reading a
// port through any accessor gives the converted value.
double Port::doubleValue() const
{
    const auto& v = storage_->value;
    // The setters write only the field of the port's own value type, so a read has to start from
    // that field and convert. A number port set to 2.5 still has index 0 in its storage.
    switch (valueType()) {
    case ValueType::Number:
        return v.number;
    case ValueType::Index:
        return v.index;
    case ValueType::Boolean:
        return v.boolean ? 1 : 0;
    default:
        return 0;
    }
}

uint32_t Port::indexValue() const
{
    const auto& v = storage_->value;
    switch (valueType()) {
    case ValueType::Number:
        // Reading saturates at the full 32-bit range, not at the port's maxIndex: -3 reads as 0
        // and 1e10 as 4294967295.
        return numberToIndex(v.number, std::numeric_limits<uint32_t>::max());
    case ValueType::Index:
        return v.index;
    case ValueType::Boolean:
        return v.boolean ? 1 : 0;
    default:
        return 0;
    }
}

bool Port::booleanValue() const
{
    const auto& v = storage_->value;
    switch (valueType()) {
    case ValueType::Number:
        // Any nonzero number is true, so 0.5 reads as true here although indexValue gives 0 for
        // it.
        return v.number != 0;
    case ValueType::Index:
        return v.index != 0;
    case ValueType::Boolean:
        return v.boolean;
    default:
        return false;
    }
}

const std::string& Port::stringValue() const
{
    // The reference points into the shared storage. It follows later writes and is valid only
    // while some port still holds the block.
    return storage_->value.string;
}

Color Port::colorValue() const
{
    return storage_->value.color;
}

fnd::Ref<Image> Port::imageValue() const
{
    // Images and structures share one object field, and the setters store an object only in a port
    // of the matching type. This check is therefore what makes the static cast valid.
    if (valueType() != ValueType::Image)
        return nullptr;
    return fnd::staticRefCast<Image>(storage_->value.object);
}

fnd::Ref<Structure> Port::structureValue() const
{
    if (valueType() != ValueType::Structure)
        return nullptr;
    return fnd::staticRefCast<Structure>(storage_->value.object);
}

// On a scalar port of another type the value is converted and passed to that type's setter. That
// setter lands in its own storing case, so the calls between the three scalar setters end after
// one step. Ports that are not scalar ignore the call.
void Port::setDoubleValue(double value)
{
    auto& v = storage_->value;
    switch (valueType()) {
    case ValueType::Number: {
        double c = clampNumber(*storage_, value);
        // NaN differs from itself, so without the second test storing NaN again would count as a
        // change each time.
        if (!(c == v.number || (std::isnan(c) && std::isnan(v.number)))) {
            v.number = c;
            changed();
        }
        break;
    }
    case ValueType::Index:
        setIndexValue(numberToIndex(value, storage_->maxIndex));
        break;
    case ValueType::Boolean:
        setBooleanValue(value != 0);
        break;
    default:
        break;
    }
}

void Port::setIndexValue(uint32_t value)
{
    auto& v = storage_->value;
    switch (valueType()) {
    case ValueType::Index: {
        // Clamping comes before the comparison: with maxIndex 4, writing 9 to a port that holds 4
        // changes nothing.
        uint32_t c = std::min(value, storage_->maxIndex);
        if (c != v.index) {
            v.index = c;
            changed();
        }
        break;
    }
    case ValueType::Number:
        // Goes through the number limits, so index 7 on a port with max 5 stores 5.
        setDoubleValue(double(value));
        break;
    case ValueType::Boolean:
        setBooleanValue(value != 0);
        break;
    default:
        break;
    }
}

void Port::setBooleanValue(bool value)
{
    auto& v = storage_->value;
    switch (valueType()) {
    case ValueType::Boolean:
        if (v.boolean != value) {
            v.boolean = value;
            changed();
        }
        break;
    case ValueType::Number:
        setDoubleValue(value ? 1 : 0);
        break;
    case ValueType::Index:
        setIndexValue(value ? 1 : 0);
        break;
    default:
        break;
    }
}

void Port::setStringValue(std::string_view value)
{
    if (valueType() != ValueType::String)
        return;
    // The comparison comes before the copy, so an unchanged string costs no allocation.
    if (storage_->value.string != value) {
        storage_->value.string = std::string(value);
        changed();
    }
}

void Port::setColorValue(const Color& value)
{
    if (valueType() != ValueType::Color)
        return;
    Color c { clampUnit(value.red), clampUnit(value.green), clampUnit(value.blue), clampUnit(value.alpha) };
    // The clamped colour is compared, so a red of 1.5 on a port already at 1 is no change.
    if (!(c == storage_->value.color)) {
        storage_->value.color = c;
        changed();
    }
}

void Port::setImageValue(fnd::Ref<Image> value)
{
    if (valueType() != ValueType::Image)
        return;
    // Identity decides, not content. Another image with equal pixels counts as a change, and
    // altering the stored image in place does not.
    if (storage_->value.object.get() != value.get()) {
        storage_->value.object = std::move(value);
        changed();
    }
}

void Port::setStructureValue(fnd::Ref<Structure> value)
{
    if (valueType() != ValueType::Structure)
        return;
    if (storage_->value.object.get() != value.get()) {
        storage_->value.object = std::move(value);
        changed();
    }
}

void Port::setMinDoubleValue(double value)
{
    storage_->min = value;
    // Storing the current number again pulls it inside the new limit and counts a change only if
    // it moves: 1 becomes 2 when min is set to 2. Loosening the limit later does not bring the 1
    // back.
    if (valueType() == ValueType::Number)
        setDoubleValue(storage_->value.number);
}

void Port::setMaxDoubleValue(double value)
{
    storage_->max = value;
    if (valueType() == ValueType::Number)
        setDoubleValue(storage_->value.number);
}

double Port::minDoubleValue() const
{
    return storage_->min;
}

double Port::maxDoubleValue() const
{
    return storage_->max;
}

void Port::setMaxIndexValue(uint32_t value)
{
    storage_->maxIndex = value;
    // The current index is lowered to the new maximum at once; raising the maximum leaves it
    // alone.
    if (valueType() == ValueType::Index)
        setIndexValue(storage_->value.index);
}

uint32_t Port::maxIndexValue() const
{
    return storage_->maxIndex;
}

fnd::Value Port::value() const
{
    switch (valueType()) {
    case ValueType::Boolean:
        return fnd::Value(booleanValue());
    case ValueType::Index:
        return fnd::Value(indexValue());
    case ValueType::Number:
        return fnd::Value(doubleValue());
    case ValueType::String:
        return fnd::Value(storage_->value.string);
    case ValueType::Color: {
        Color c = storage_->value.color;
        // Uses the same four keys that colorFromValue reads, so setValue accepts this dictionary
        // back.
        return fnd::Value(fnd::Dictionary::create({ { "red", double(c.red) }, { "green", double(c.green) },
            { "blue", double(c.blue) }, { "alpha", double(c.alpha) } }));
    }
    case ValueType::Image:
    case ValueType::Structure:
        return storage_->value.object ? fnd::Value(storage_->value.object) : fnd::Value();
    }
    return {};
}

// Returns false, with the port untouched, when the value does not suit the port's type. True means
// accepted, not changed: a value equal to the stored one also returns true.
bool Port::setValue(const fnd::Value& value)
{
    switch (valueType()) {
    case ValueType::Boolean:
    case ValueType::Index:
    case ValueType::Number:
        if (!value.isNumber())
            return false;
        // A boolean can pass the number test above, so it is picked out first. Integers for an
        // index port avoid the route through setDoubleValue. Unsigned ones are capped at 32 bits
        // before narrowing, and signed ones go through numberToIndex, so -5 becomes 0.
        if (value.isBool())
            setBooleanValue(value.boolValue());
        else if (valueType() == ValueType::Index && value.isInteger())
            setIndexValue(value.isUnsigned() ? uint32_t(std::min<uint64_t>(value.unsignedIntegerValue(), UINT32_MAX))
                                             : numberToIndex(double(value.integerValue()), storage_->maxIndex));
        else
            setDoubleValue(value.doubleValue());
        return true;
    case ValueType::String:
        if (!value.isString())
            return false;
        setStringValue(value.asString().utf8());
        return true;
    case ValueType::Color: {
        Color c;
        if (!colorFromValue(value, &c))
            return false;
        setColorValue(c);
        return true;
    }
    case ValueType::Image:
        // Nil and null both clear the port and count as success.
        if (value.isNil() || value.isNull()) {
            setImageValue(nullptr);
            return true;
        }
        if (auto image = value.as<Image>()) {
            setImageValue(image);
            return true;
        }
        return false;
    case ValueType::Structure:
        if (value.isNil() || value.isNull()) {
            setStructureValue(nullptr);
            return true;
        }
        if (auto s = value.as<Structure>()) {
            setStructureValue(s);
            return true;
        }
        // A ready structure was taken as it is above; anything else must convert from a property
        // list.
        if (auto s = Structure::fromPropertyList(value)) {
            setStructureValue(s);
            return true;
        }
        return false;
    }
    return false;
}

// Reads the source through the accessor for this port's type and reports no failure. A pair that
// canConvert refuses still writes the accessor's fallback: a colour source puts 0 in a number
// port, and an image port fed by a string becomes empty.
void Port::takeValueFrom(const Port& source)
{
    switch (valueType()) {
    case ValueType::Boolean:
        setBooleanValue(source.booleanValue());
        break;
    case ValueType::Index:
        if (source.valueType() == ValueType::Number)
            setIndexValue(numberToIndex(source.doubleValue(), storage_->maxIndex));
        else
            setIndexValue(source.indexValue());
        break;
    case ValueType::Number:
        setDoubleValue(source.doubleValue());
        break;
    case ValueType::String:
        setStringValue(source.stringValue());
        break;
    case ValueType::Color:
        setColorValue(source.colorValue());
        break;
    case ValueType::Image:
        setImageValue(source.imageValue());
        break;
    case ValueType::Structure:
        setStructureValue(source.structureValue());
        break;
    }
}

} // namespace qc
