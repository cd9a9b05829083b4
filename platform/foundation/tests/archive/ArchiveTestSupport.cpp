// The shared archive test classes and archive builders.

#include "ArchiveTestSupport.hpp"

#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

// Supplies the archive tests with classes to encode and with hand-built keyed archives. Nodes code
// their own fields, probes forward to static hooks that a test installs, and colours go through a
// pair of functions that registerTestCoder must hand to Coder before one is archived. The builders
// assemble plain values into the archive container and write it as a binary property list, without
// checking that its entries make sense.
FND_DEFINE_CLASS(ArchiveTestNode)
FND_DEFINE_CLASS(ArchiveTestProbe)
FND_DEFINE_CLASS(ArchiveTestColor)
FND_DEFINE_CLASS(ArchiveTestCalibratedColor)
FND_DEFINE_CLASS(ArchiveTestPlain)

using namespace fnd;

// Static, so one pair of hooks serves all probes at a time. With none set, encoding writes nothing
// and decoding succeeds.
std::function<void(const ArchiveTestProbe&, Coder&)> ArchiveTestProbe::encodeHook;
std::function<bool(ArchiveTestProbe&, Coder&)> ArchiveTestProbe::decodeHook;

Ref<ArchiveTestNode> ArchiveTestNode::create(String name)
{
    Ref<ArchiveTestNode> node = make<ArchiveTestNode>();
    node->name = std::move(name);
    return node;
}

void ArchiveTestNode::encodeWithCoder(Coder& coder) const
{
    coder.encodeObject(Value(name), "name");
    coder.encodeObject(peer, "peer");
    coder.encodeObject(children, "children");
}

bool ArchiveTestNode::initWithCoder(Coder& coder)
{
    // Keys and order both mirror encodeWithCoder; a coder that does not go by keys depends on the
    // order.
    name = coder.decodeObjectOfClass("name", StringObject::staticClass()).asString();
    peer = coder.decodeObjectOfClass("peer", ArchiveTestNode::staticClass());
    children = coder.decodeObjectOfClass("children", Array::staticClass());
    // The coder's error is looked at once, after the three reads, so a failure in an earlier one
    // still fails the node.
    return !coder.error();
}

void ArchiveTestProbe::encodeWithCoder(Coder& coder) const
{
    if (encodeHook)
        encodeHook(*this, coder);
}

bool ArchiveTestProbe::initWithCoder(Coder& coder)
{
    return decodeHook ? decodeHook(*this, coder) : true;
}

Ref<ArchiveTestColor> ArchiveTestColor::create(double r, double g, double b)
{
    Ref<ArchiveTestColor> color = make<ArchiveTestColor>();
    color->red = r, color->green = g, color->blue = b;
    return color;
}

bool ArchiveTestColor::isEqual(const Object& other) const
{
    const auto* color = dynamic_cast<const ArchiveTestColor*>(&other);
    // Comparing the exact class keeps a calibrated colour from equalling a plain one with the same
    // components, which the cast alone would let through.
    return color && &color->objectClass() == &objectClass() && color->red == red
        && color->green == green && color->blue == blue;
}

void ArchiveTestColor::registerTestCoder()
{
    Coder::registerCoder(
        ArchiveTestColor::staticClass(),
        [](const Object& object, Coder& coder) {
            const auto& color = static_cast<const ArchiveTestColor&>(object);
            if (coder.allowsKeyedCoding()) {
                coder.encodeDouble(color.red, "NSRed");
                coder.encodeDouble(color.green, "NSGreen");
                coder.encodeDouble(color.blue, "NSBlue");
            } else {
                // Without keys the components travel as one array, so type string, size and order
                // must agree with the decoder below.
                double rgb[3] = { color.red, color.green, color.blue };
                coder.encodeValueOfObjCType("[3d]", rgb, sizeof rgb);
            }
        },
        [](Coder& coder, const ClassInfo& cls) -> Value {
            // The instance comes from the class being decoded, so a subclass that inherits this
            // coder comes back as itself and not as its superclass.
            Ref<Object> made = cls.createInstance();
            auto* color = dynamic_cast<ArchiveTestColor*>(made.get());
            if (!color)
                return Value();
            if (coder.allowsKeyedCoding()) {
                color->red = coder.decodeDouble("NSRed");
                color->green = coder.decodeDouble("NSGreen");
                color->blue = coder.decodeDouble("NSBlue");
            } else {
                double rgb[3];
                if (!coder.decodeValueOfObjCType("[3d]", rgb, sizeof rgb))
                    return Value();
                color->red = rgb[0], color->green = rgb[1], color->blue = rgb[2];
            }
            return Value(made);
        });
}

namespace archivetest {

Value classEntry(const std::string& name)
{
    // The chain is always the name and NSObject; classes in between are left out, even for a name
    // such as NSMutableString.
    return Value(Dictionary::create({
        { Value("$classname"), Value(name) },
        { Value("$classes"), Value(Array::create({ Value(name), Value("NSObject") })) },
    }));
}

Ref<Data> keyedArchive(const std::vector<Value>& objects, const Value& top)
{
    Ref<Dictionary> container = Dictionary::create({
        { Value("$archiver"), Value("NSKeyedArchiver") },
        { Value("$version"), Value(100000) },
        { Value("$top"), top },
        { Value("$objects"), Value(Array::create(objects)) },
    });
    String error;
    Ref<Data> data = plist::write(Value(container), plist::Format::Binary, &error);
    // A write failure marks the test as failed without stopping it, so the caller still receives
    // null.
    if (!data)
        ADD_FAILURE_AT(__FILE__, __LINE__) << error.str();
    return data;
}

Ref<Data> keyedArchive(const std::vector<Value>& objects)
{
    // Index 0 is kept for "$null", so the root object must be the second element of the list.
    return keyedArchive(objects, Value(dict({ { "root", uid(1) } })));
}

Ref<Dictionary> dict(std::initializer_list<std::pair<const char*, Value>> entries)
{
    std::vector<std::pair<Value, Value>> converted;
    for (const auto& [key, value] : entries)
        converted.emplace_back(Value(key), value);
    return Dictionary::create(converted);
}

std::string describe(const Ref<Error>& error)
{
    return error ? error->localizedDescription().str() : std::string();
}

} // namespace archivetest
