// Vectors and colours in keyed archives: round trips inside dictionaries,
// the container layout they are written in, and archives whose vector or
// colour entries are broken.

#include "ci/Archiving.hpp"
#include "ci/Color.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/UID.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Passed to the unarchiver as the classes it may create. The broken-entries test also shows that
// decoding without this list gives nothing.
const std::vector<const fnd::ClassInfo*> kVectorColorClasses
    = { &ci::Vector::staticClass(), &ci::Color::staticClass() };

// Reports the archiver's error text on failure but still returns, as a fatal assertion cannot be
// used in a function with a return value. Callers assert the result before using it.
fnd::Ref<fnd::Data> archiveOf(const fnd::Value& root)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Data> data = fnd::KeyedArchiver::archivedDataWithRootObject(root, &error);
    EXPECT_TRUE(data) << (error ? error->localizedDescription().utf8() : std::string());
    return data;
}

// The archive's "$objects", mutable, and the bytes written back after `edit`.
fnd::Ref<fnd::Data> editedArchive(
    const fnd::Data& archive, const std::function<void(fnd::Array& objects)>& edit)
{
    // Mutable containers let the edit change the array in place. Since top still refers to that
    // same array, writing top back out includes the change.
    fnd::Ref<fnd::Dictionary> top
        = fnd::plist::read(archive, fnd::plist::Mutability::MutableContainers).asDictionary();
    EXPECT_TRUE(top);
    fnd::Ref<fnd::Array> objects = top->objectForKey(fnd::Value("$objects")).asArray();
    edit(*objects);
    return fnd::plist::write(fnd::Value(top), fnd::plist::Format::Binary);
}

// The first entry of "$objects" that is a dictionary holding `key`.
fnd::Ref<fnd::Dictionary> entryWithKey(const fnd::Array& objects, std::string_view key)
{
    // Searches by key, so the tests do not depend on where the archiver places an entry. Gives
    // null when no dictionary has the key.
    for (size_t i = 0; i < objects.count(); ++i)
        if (fnd::Ref<fnd::Dictionary> entry = objects[i].asDictionary())
            if (entry->objectForKey(fnd::Value(key)).hasValue())
                return entry;
    return nullptr;
}

TEST(VectorColorArchive, RoundTripInsideADictionary)
{
    // Covers two- and four-component vectors, a negative and a very small number, and an alpha
    // other than the default 1, so a dropped alpha would show.
    auto settings = fnd::Dictionary::create({
        { fnd::Value("inputRectangle"), fnd::Value(ci::Vector::vectorWithXYZW(10.5, 20, 100, 50)) },
        { fnd::Value("inputCenter"), fnd::Value(ci::Vector::vectorWithXY(-3, 1e-7)) },
        { fnd::Value("inputColor"), fnd::Value(ci::Color::colorWithRed(0.592, 0.451, 0.306, 0.5)) },
    });
    fnd::Ref<fnd::Data> data = archiveOf(fnd::Value(settings));
    ASSERT_TRUE(data);
    fnd::Ref<fnd::Error> error;
    fnd::Value back = fnd::KeyedUnarchiver::unarchive(*data, kVectorColorClasses, &error);
    ASSERT_TRUE(back.asDictionary()) << (error ? error->localizedDescription().utf8() : std::string());
    EXPECT_TRUE(back.asDictionary()->isEqual(*settings));
    auto colour = back.asDictionary()->objectForKey(fnd::Value("inputColor")).as<ci::Color>();
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->alpha(), 0.5);
}

TEST(VectorColorArchive, WrittenInThePlatformLayout)
{
    fnd::Ref<fnd::Data> data = archiveOf(fnd::Value(fnd::Array::create(
        { fnd::Value(ci::Vector::vectorWithXYZ(1, 2, 3)), fnd::Value(ci::Color::colorWithRed(1, 0, 0.5)) })));
    ASSERT_TRUE(data);
    fnd::Ref<fnd::Dictionary> top = fnd::plist::read(*data).asDictionary();
    ASSERT_TRUE(top);
    fnd::Ref<fnd::Array> objects = top->objectForKey(fnd::Value("$objects")).asArray();
    ASSERT_TRUE(objects);
    // Strings are not stored inside the entry: it holds a UID, an index into "$objects", where the
    // text is found. A value that is not a UID gives an empty string, so the comparison fails
    // without a null access.
    const auto text = [&](const fnd::Dictionary& entry, std::string_view key) {
        fnd::Ref<fnd::plist::UID> uid = entry.objectForKey(fnd::Value(key)).as<fnd::plist::UID>();
        return uid ? objects->objectAtIndex(uid->value()).stringValue() : fnd::String();
    };
    // Follows two steps: the entry's "$class" UID leads to a class dictionary in "$objects", and
    // that holds the name.
    const auto className = [&](const fnd::Dictionary& entry) {
        fnd::Ref<fnd::Dictionary> cls = objects->objectAtIndex(
            entry.objectForKey(fnd::Value("$class")).as<fnd::plist::UID>()->value()).asDictionary();
        return cls->objectForKey(fnd::Value("$classname")).stringValue();
    };
    fnd::Ref<fnd::Dictionary> vector = entryWithKey(*objects, "CIVectorValue");
    ASSERT_TRUE(vector);
    EXPECT_EQ(text(*vector, "CIVectorValue"), fnd::String("[1 2 3]"));
    // Unlike the text, the count is stored directly in the entry as a number.
    EXPECT_EQ(vector->objectForKey(fnd::Value("CIVectorCount")).integerValue(), 3);
    EXPECT_EQ(className(*vector), fnd::String("CIVector"));
    fnd::Ref<fnd::Dictionary> colour = entryWithKey(*objects, "CIColorComponents");
    ASSERT_TRUE(colour);
    // The colour was made from three components; the archive spells out the default alpha of 1 as
    // a fourth.
    EXPECT_EQ(text(*colour, "CIColorComponents"), fnd::String("1 0 0.5 1"));
    EXPECT_EQ(className(*colour), fnd::String("CIColor"));
}

TEST(VectorColorArchive, BrokenEntriesFailTheDecode)
{
    fnd::Ref<fnd::Data> good = archiveOf(fnd::Value(fnd::Dictionary::create({
        { fnd::Value("inputRectangle"), fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 100, 50)) },
        { fnd::Value("inputColor"), fnd::Value(ci::Color::colorWithRed(0.5, 0.5, 0.5)) },
    })));
    ASSERT_TRUE(good);
    // Builds an edit that swaps each string equal to from. The match must be exact, so from has to
    // be the text as the archiver writes it. If that form changed, nothing would be swapped, the
    // archive would stay valid and the case would fail.
    const auto replaceText = [](const char* from, fnd::Value to) {
        return [from, to](fnd::Array& objects) {
            for (size_t i = 0; i < objects.count(); ++i)
                if (objects[i].isString() && objects[i].stringValue() == from)
                    objects.replaceObjectAtIndex(i, to);
        };
    };
    struct Case {
        const char* what;
        std::function<void(fnd::Array&)> edit;
    };
    // Each case breaks one thing, so a wrong acceptance names its cause. In the second, 1e999 is
    // well-formed text but lies beyond the largest double, about 1.8e308.
    const Case cases[] = {
        { "vector text not a vector", replaceText("[0 0 100 50]", fnd::Value("[0 x 100 50]")) },
        { "vector component not finite", replaceText("[0 0 100 50]", fnd::Value("[0 0 1e999 50]")) },
        { "vector text not a string", replaceText("[0 0 100 50]", fnd::Value(int64_t(4))) },
        { "vector count not the text's",
            [](fnd::Array& objects) {
                // The text still holds four numbers, so the count of 3 contradicts it even though
                // either would be valid alone.
                entryWithKey(objects, "CIVectorCount")
                    ->setObject(fnd::Value(int64_t(3)), fnd::Value("CIVectorCount"));
            } },
        { "colour text missing",
            [](fnd::Array& objects) {
                // Removes the entry's reference to its text, leaving the colour object with no
                // components to read.
                entryWithKey(objects, "CIColorComponents")->removeObjectForKey(fnd::Value("CIColorComponents"));
            } },
        { "colour text not a colour", replaceText("0.5 0.5 0.5 1", fnd::Value("0.5 red")) },
    };
    for (const Case& c : cases) {
        // Each edit works on a fresh reading of the good archive, so breakages do not pile up and
        // the original can be used again after the loop.
        fnd::Ref<fnd::Data> bad = editedArchive(*good, c.edit);
        ASSERT_TRUE(bad) << c.what;
        fnd::Ref<fnd::Error> error;
        // One broken entry fails the whole dictionary: no partial result comes back, and the error
        // must be filled in.
        EXPECT_FALSE(fnd::KeyedUnarchiver::unarchive(*bad, kVectorColorClasses, &error).hasValue()) << c.what;
        EXPECT_TRUE(error) << c.what;
    }
    // Without the classes allowed, nothing is decoded.
    EXPECT_FALSE(fnd::KeyedUnarchiver::unarchive(*good).hasValue());
}

TEST(VectorColorArchive, RegisteringAgainChangesNothing)
{
    // The other tests archive without calling this, so the coders are already in place and this
    // call is a repeat. Encoding and decoding must still work after it.
    ci::registerArchiveCoders();
    fnd::Ref<fnd::Data> data = archiveOf(fnd::Value(ci::Vector::vectorWithXY(1, 2)));
    ASSERT_TRUE(data);
    EXPECT_TRUE(fnd::KeyedUnarchiver::unarchive(*data, kVectorColorClasses).is<ci::Vector>());
}

} // namespace
