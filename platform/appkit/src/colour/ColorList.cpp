// Named colour lists and their property-list form.

#include "appkit/ColorList.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>

// Keeps an ordered list of colours under unique keys and carries it to and from a property list.
// Reading runs from the file through fromPropertyList, which decodes each entry and stores it with
// setColor. That ends in insertColor, where the rules on keys, null colours and editing are
// enforced. Writing walks the entries in order and encodes each one in the layout the reader
// expects. The editable flag blocks insertion and removal, so a loaded list receives its flag
// last.
FND_DEFINE_CLASS_NAMED(appkit::ColorList, "NSColorList", nullptr)

namespace appkit {
namespace {

// Succeeds when the space name and the component count agree: four numbers for RGB, two for white,
// with alpha last. Three numbers under an RGB name give null, as does any other space name.
fnd::Ref<Color> colourFromEntry(const fnd::Dictionary& entry)
{
    fnd::String space = entry.objectForKey(fnd::String("space")).asString();
    fnd::Ref<fnd::Array> parts = entry.objectForKey(fnd::String("components")).asArray();
    if (!parts)
        return nullptr;
    std::vector<double> c;
    for (const fnd::Value& v : *parts) {
        // One bad component rejects the whole colour. NaN and infinity are refused, but the range
        // is not checked, so 1.5 passes.
        if (!v.isNumber() || !std::isfinite(v.doubleValue()))
            return nullptr;
        c.push_back(v.doubleValue());
    }
    if (space == fnd::String(NSCalibratedRGBColorSpace) && c.size() == 4)
        return Color::colorWithCalibratedRed(c[0], c[1], c[2], c[3]);
    if (space == fnd::String(NSDeviceRGBColorSpace) && c.size() == 4)
        return Color::colorWithDeviceRed(c[0], c[1], c[2], c[3]);
    if (space == fnd::String(NSCalibratedWhiteColorSpace) && c.size() == 2)
        return Color::colorWithCalibratedWhite(c[0], c[1]);
    if (space == fnd::String(NSDeviceWhiteColorSpace) && c.size() == 2)
        return Color::colorWithDeviceWhite(c[0], c[1]);
    return nullptr;
}

fnd::Value entryFromColour(const fnd::String& key, const Color& colour)
{
    auto parts = fnd::Array::createMutable();
    if (colour.space() == Color::Space::CalibratedWhite || colour.space() == Color::Space::DeviceWhite) {
        parts->addObject(colour.whiteComponent());
    } else {
        parts->addObject(colour.redComponent());
        parts->addObject(colour.greenComponent());
        parts->addObject(colour.blueComponent());
    }
    // Alpha goes last, which makes the two or four numbers that colourFromEntry counts.
    parts->addObject(colour.alphaComponent());
    return fnd::Value(fnd::Dictionary::create({ { fnd::String("key"), key }, { fnd::String("space"), colour.colorSpaceName() },
        { fnd::String("components"), fnd::Value(parts) } }));
}

} // namespace

fnd::Ref<ColorList> ColorList::create(const fnd::String& name)
{
    auto list = fnd::Ref<ColorList>::adopt(new ColorList());
    list->name_ = name;
    return list;
}

fnd::Ref<ColorList> ColorList::fromPropertyList(const fnd::Value& propertyList)
{
    fnd::Ref<fnd::Dictionary> root = propertyList.asDictionary();
    // A root that is not a dictionary and a missing "colors" array end in the same failure below.
    fnd::Ref<fnd::Array> colours = root ? root->objectForKey(fnd::String("colors")).asArray() : nullptr;
    if (!colours) {
        fnd::log("ColorList: the property list holds no colour list");
        return nullptr;
    }
    fnd::Value name = root->objectForKey(fnd::String("name"));
    // A missing or non-string name is not an error; the list just gets an empty one.
    auto list = create(name.isString() ? name.asString() : fnd::String());
    size_t skipped = 0;
    for (const fnd::Value& value : *colours) {
        fnd::Ref<fnd::Dictionary> entry = value.asDictionary();
        fnd::Value key = entry ? entry->objectForKey(fnd::String("key")) : fnd::Value();
        fnd::Ref<Color> colour = entry ? colourFromEntry(*entry) : nullptr;
        // The isString test has to come before the key is read as a string. The length limit
        // counts UTF-8 bytes, not characters, so "é" uses two or more.
        if (!colour || !key.isString() || key.asString().isEmpty() || key.asString().utf8().size() > kMaxColorKeyLength) {
            ++skipped;
            continue;
        }
        // A repeated key replaces the earlier colour in its old place: entries a, b, a load as a,
        // b, with a holding the last colour.
        list->setColor(std::move(colour), key.asString());
    }
    if (skipped)
        fnd::log("ColorList \"%s\": %zu malformed colour entries skipped", list->name_, skipped);
    fnd::Value editable = root->objectForKey(fnd::String("editable"));
    // Set after the loop because insertColor refuses a list that is not editable. A missing or
    // non-boolean value counts as editable.
    list->editable_ = !editable.isBool() || editable.boolValue();
    return list;
}

fnd::Ref<ColorList> ColorList::readFromFile(const fnd::String& path)
{
    fnd::Ref<fnd::Error> error;
    fnd::Value value = fnd::plist::readFile(path, fnd::plist::Mutability::Immutable, nullptr, &error);
    // Covers a failed read. A file that parses but has the wrong shape is reported by
    // fromPropertyList instead.
    if (value.isNil()) {
        fnd::log("ColorList: %s is not a property list (%s)", path, error ? error->localizedDescription() : fnd::String());
        return nullptr;
    }
    return fromPropertyList(value);
}

std::vector<fnd::String> ColorList::allKeys() const
{
    std::vector<fnd::String> keys;
    for (const Entry& e : entries_)
        keys.push_back(e.key);
    return keys;
}

// Linear search giving the position, or fnd::kNotFound. Callers must test for that value before
// indexing.
size_t ColorList::indexOfKey(const fnd::String& key) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key)
            return i;
    return fnd::kNotFound;
}

fnd::Ref<Color> ColorList::colorWithKey(const fnd::String& key) const
{
    size_t i = indexOfKey(key);
    return i == fnd::kNotFound ? nullptr : entries_[i].color;
}

fnd::Ref<Color> ColorList::colorAtIndex(size_t index) const
{
    return index < entries_.size() ? entries_[index].color : nullptr;
}

bool ColorList::setColor(fnd::Ref<Color> color, const fnd::String& key)
{
    size_t i = indexOfKey(key);
    // A known key keeps its position; a new one goes to the end.
    return insertColor(std::move(color), key, i == fnd::kNotFound ? entries_.size() : i);
}

bool ColorList::insertColor(fnd::Ref<Color> color, const fnd::String& key, size_t index)
{
    if (!editable_ || key.isEmpty() || !color) {
        fnd::log("ColorList \"%s\": colour \"%s\" not stored (%s)", name_, key,
            !editable_ ? "the list is not editable" : "no key or colour");
        return false;
    }
    // The old entry goes first so the key stays unique, which means the index refers to the list
    // without it. With a, b, c, inserting a at 1 gives b, a, c.
    size_t existing = indexOfKey(key);
    if (existing != fnd::kNotFound)
        entries_.erase(entries_.begin() + long(existing));
    // Clamped after the erase because the list may have shrunk: moving a to 3 in a, b, c leaves
    // two entries, so a lands at 2, the end.
    index = std::min(index, entries_.size());
    entries_.insert(entries_.begin() + long(index), Entry { key, std::move(color) });
    return true;
}

bool ColorList::removeColorWithKey(const fnd::String& key)
{
    size_t i = indexOfKey(key);
    // Refusal is reported by the result alone, without the log line insertColor writes.
    if (!editable_ || i == fnd::kNotFound)
        return false;
    entries_.erase(entries_.begin() + long(i));
    return true;
}

fnd::Value ColorList::propertyList() const
{
    auto colours = fnd::Array::createMutable();
    for (const Entry& e : entries_)
        colours->addObject(entryFromColour(e.key, *e.color));
    return fnd::Value(fnd::Dictionary::create({ { fnd::String("name"), name_ }, { fnd::String("editable"), editable_ },
        { fnd::String("colors"), fnd::Value(colours) } }));
}

bool ColorList::writeToFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError) const
{
    return fnd::plist::writeFile(path, propertyList(), fnd::plist::Format::XML, true, outError);
}

} // namespace appkit
