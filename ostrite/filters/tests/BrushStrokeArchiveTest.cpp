// The brush-stroke archive: exact round trips, archives laid out by hand in
// the keyed container format (as the host's files hold them), unknown
// versions, missing keys, and outside data that must read as an empty stroke.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/UID.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, fnd::Value>>;

// Sends strokes through the keyed archiver and back, and feeds hand-built property lists to
// DGBrushStroke::strokeWithArchiveData. The hand-built ones come from handMadeArchive, which puts
// every object into one flat list and links them by the index that uid wraps, so the order in
// which objects are added decides the references. strokeFields supplies a valid set of scalars
// that a case can alter in one place, and expectEmpty states what a rejected archive must look
// like. Rejection still returns a stroke, so the tests dereference the result directly.
fnd::Value uid(uint64_t n) { return fnd::Value(fnd::plist::UID::create(n)); }

// A class is an entry of the object list like any other, holding its own name and its chain of
// classes up to NSObject. Objects refer to it by index through their "$class" key.
fnd::Value classEntry(const char* name)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value("$classname"), fnd::Value(name) },
        { fnd::Value("$classes"),
            fnd::Value(fnd::Array::create({ fnd::Value(name), fnd::Value("NSObject") })) } }));
}

// A keyed archive whose root object is of `className` with the scalar
// `fields` and, unless `points` is null, a "data" array of one dictionary per
// entry list; laid out as the platform's keyed archiver lays it out.
fnd::Ref<fnd::Data> handMadeArchive(
    const char* className, const Entries& fields, const std::vector<Entries>* points)
{
    // Index 0 must hold "$null", because a keyed archive uses reference 0 for nil. Real objects
    // therefore start at 1.
    std::vector<fnd::Value> objects { fnd::Value("$null") };
    // Returns the index of the object just added, ready to be wrapped as a reference.
    auto add = [&](fnd::Value v) {
        objects.push_back(std::move(v));
        return objects.size() - 1;
    };
    auto root = fnd::Dictionary::createMutable();
    // The root is added first so that it gets index 1, which the "$top" entry below names as a
    // fixed number. It is filled in after being added, so it has to be the mutable dictionary
    // itself that the list holds.
    add(fnd::Value(root));
    root->setObject(uid(add(classEntry(className))), fnd::Value("$class"));
    // Scalars are stored directly in the root under their keys, while the points go through
    // references.
    for (const auto& [key, value] : fields)
        root->setObject(value, fnd::Value(key));
    // A null pointer leaves the "data" key out altogether; an empty list would write an array
    // without elements. The two are different inputs for the reader.
    if (points) {
        // One class entry serves all point dictionaries.
        const uint64_t dictionaryClass = add(classEntry("NSDictionary"));
        std::vector<fnd::Value> members;
        for (const Entries& point : *points) {
            // The format keeps a dictionary as two parallel arrays, so key i belongs to value i
            // and both must grow together. With a single point holding only "xLocation", the root
            // is 1, its class 2, the dictionary class 3, the key 4, the value 5 and the point
            // itself 6.
            std::vector<fnd::Value> keys, values;
            for (const auto& [key, value] : point) {
                keys.push_back(uid(add(fnd::Value(fnd::String(key)))));
                values.push_back(uid(add(value)));
            }
            members.push_back(uid(add(fnd::Value(fnd::Dictionary::create({
                { fnd::Value("$class"), uid(dictionaryClass) },
                { fnd::Value("NS.keys"), fnd::Value(fnd::Array::create(keys)) },
                { fnd::Value("NS.objects"), fnd::Value(fnd::Array::create(values)) },
            })))));
        }
        // The array comes last because its member references exist only once the points have been
        // added.
        const uint64_t arrayClass = add(classEntry("NSArray"));
        root->setObject(uid(add(fnd::Value(fnd::Dictionary::create({
                            { fnd::Value("$class"), uid(arrayClass) },
                            { fnd::Value("NS.objects"), fnd::Value(fnd::Array::create(members)) },
                        })))),
            fnd::Value("data"));
    }
    auto archive = fnd::Dictionary::create({
        { fnd::Value("$archiver"), fnd::Value("NSKeyedArchiver") },
        { fnd::Value("$version"), fnd::Value(100000) },
        { fnd::Value("$top"),
            fnd::Value(fnd::Dictionary::create({ { fnd::Value("root"), uid(1) } })) },
        { fnd::Value("$objects"), fnd::Value(fnd::Array::create(objects)) },
    });
    return fnd::plist::write(fnd::Value(archive), fnd::plist::Format::Binary);
}

// The version is a whole value and not a number, so a case can pass text or an unknown version.
// The other values are exact in binary, which lets the tests compare them with plain equality.
Entries strokeFields(fnd::Value version = fnd::Value(1))
{
    return { { "version", version }, { "radius", fnd::Value(5.0) }, { "softness", fnd::Value(0.5) },
        { "opacity", fnd::Value(0.75) } };
}

// Radius, softness and opacity must be zero as well as the point count, so one bad field discards
// the whole stroke, including the fields that were read correctly.
void expectEmpty(const DGBrushStroke& stroke)
{
    EXPECT_EQ(stroke.radius(), 0);
    EXPECT_EQ(stroke.softness(), 0);
    EXPECT_EQ(stroke.opacity(), 0);
    EXPECT_EQ(stroke.pointCount(), 0u);
    EXPECT_EQ(stroke.extent(), DGZeroRect);
}

TEST(DGBrushStrokeArchive, WrittenStrokeReadsBackExactly)
{
    // These values have no exact binary form, so storing them in single precision or as shortened
    // text would change their last bits and fail the equality checks.
    auto stroke = DGMutableBrushStroke::initWithRadius(1.0 / 3.0, 0.1, 0.9);
    stroke->appendPoint({ 10.123456789, -3.25, 0.3f });
    // 1e-300 would become 0 as a float, and the smallest denormal float would be lost if tiny
    // values were flushed to zero.
    stroke->appendPoint({ 1e-300, 12345.678, std::numeric_limits<float>::denorm_min() });
    stroke->appendPoint({ 20, 30, 1.0f });
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(stroke));
    ASSERT_TRUE(data);
    auto read = DGBrushStroke::strokeWithArchiveData(*data);
    EXPECT_EQ(read->radius(), stroke->radius());
    EXPECT_EQ(read->softness(), stroke->softness());
    EXPECT_EQ(read->opacity(), stroke->opacity());
    ASSERT_EQ(read->pointCount(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read->pointAtIndex(i).x, stroke->pointAtIndex(i).x);
        EXPECT_EQ(read->pointAtIndex(i).y, stroke->pointAtIndex(i).y);
        EXPECT_EQ(read->pointAtIndex(i).pressure, stroke->pointAtIndex(i).pressure);
    }
    // The extent is compared with that of a copy and not of the stroke itself: appending grows the
    // extent by a different rule than the full recomputation used for copies and for reading.
    auto whole = fnd::dynamicRefCast<DGBrushStroke>(stroke->copy());
    EXPECT_EQ(read->extent(), whole->extent());
    EXPECT_EQ(read->uniqueKey(), stroke->uniqueKey());
}

TEST(DGBrushStrokeArchive, WritesTheKeysAndTypesOfTheHostsArchive)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(5, 0.5, 1);
    stroke->appendPoint({ 1.5, 2.5, 0.5f });
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(stroke));
    ASSERT_TRUE(data);
    auto plist = fnd::plist::read(*data).asDictionary();
    ASSERT_TRUE(plist);
    auto objects = plist->objectForKey(fnd::Value("$objects")).asArray();
    ASSERT_TRUE(objects);
    // Index 0 is "$null", so the root object is at 1.
    auto root = objects->objectAtIndex(1).asDictionary();
    ASSERT_TRUE(root);
    fnd::Value version = root->objectForKey(fnd::Value("version"));
    // The stored type counts as well as the value: the version must be an integer, and the three
    // scalars below must be reals of double precision.
    EXPECT_TRUE(version.isInteger());
    EXPECT_EQ(version.integerValue(), 1);
    for (const char* key : { "radius", "softness", "opacity" }) {
        SCOPED_TRACE(key);
        fnd::Value v = root->objectForKey(fnd::Value(key));
        EXPECT_TRUE(v.isReal() && !v.isSingle());
    }
    // The points are held as a reference to another object, not inline in the root.
    EXPECT_TRUE(root->objectForKey(fnd::Value("data")).is<fnd::plist::UID>());
    // The extent follows from the points and is not archived, and coordinates belong to the point
    // dictionaries, so neither key may appear in the root.
    for (const char* key : { "extent", "xLocation" })
        EXPECT_TRUE(root->objectForKey(fnd::Value(key)).isNil()) << key;
}

TEST(DGBrushStrokeArchive, HandMadeArchiveReadsWithDefaultsForMissingPointKeys)
{
    // The first point lacks its pressure, which then reads as 1, and the second lacks its x, which
    // reads as 0. Neither gap rejects the stroke.
    std::vector<Entries> points {
        { { "xLocation", fnd::Value(3.5) }, { "yLocation", fnd::Value(4.5) } },
        { { "yLocation", fnd::Value(7.0) }, { "pressure", fnd::Value(0.25) } },
    };
    auto data = handMadeArchive("DGBrushStroke", strokeFields(), &points);
    ASSERT_TRUE(data);
    auto stroke = DGBrushStroke::strokeWithArchiveData(*data);
    EXPECT_EQ(stroke->radius(), 5.0);
    EXPECT_EQ(stroke->softness(), 0.5);
    EXPECT_EQ(stroke->opacity(), 0.75);
    ASSERT_EQ(stroke->pointCount(), 2u);
    EXPECT_EQ(stroke->pointAtIndex(0).x, 3.5);
    EXPECT_EQ(stroke->pointAtIndex(0).pressure, 1.0f);
    EXPECT_EQ(stroke->pointAtIndex(1).x, 0.0);
    EXPECT_EQ(stroke->pointAtIndex(1).pressure, 0.25f);
    // Whole-stroke extent: r = 5, x from -5 to 3.5 + 6, y from -0.5 to 7 + 6.
    EXPECT_EQ(stroke->extent(), DGMakeRect(-5, -1, 15, 14));

    // Without a "data" key the stroke keeps its scalars and has no points. That differs from a
    // "data" value of the wrong type, which empties the stroke completely.
    auto withoutData = handMadeArchive("DGBrushStroke", strokeFields(), nullptr);
    auto noPoints = DGBrushStroke::strokeWithArchiveData(*withoutData);
    EXPECT_EQ(noPoints->radius(), 5.0);
    EXPECT_EQ(noPoints->pointCount(), 0u);
}

TEST(DGBrushStrokeArchive, UnusableArchivesReadAsAnEmptyStroke)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A valid point, so that in the cases using it only the version, field or class name can be
    // the cause of rejection.
    std::vector<Entries> onePoint { { { "xLocation", fnd::Value(1.0) },
        { "yLocation", fnd::Value(1.0) } } };
    std::vector<Entries> zigzag; // 12 crossings of 2e7 pixels: stamping would take minutes a tile
    // Twelve points alternate between the two ends with y missing and so 0. That makes eleven
    // segments of 1.98e7 each, about 2.2e8 in total, so it is the summed length that is extreme.
    for (int i = 0; i < 12; ++i)
        zigzag.push_back({ { "xLocation", fnd::Value(i % 2 ? 9.9e6 : -9.9e6) } });
    struct Case {
        const char* label;
        const char* className;
        Entries fields;
        std::vector<Entries> points;
    };
    // Replaces the value of an existing key and leaves the version at 1, so the case differs from
    // a valid archive in that field only. A key not in the list changes nothing.
    auto withField = [](const char* key, fnd::Value value) {
        Entries fields = strokeFields();
        for (auto& [k, v] : fields)
            if (k == key)
                v = value;
        return fields;
    };
    // Numbers given as text are not converted, not even "1" or "5". The absurd values are all
    // finite, and 1e30 even fits in a float, so a test for infinity alone would let them through.
    const Case cases[] = {
        { "version 2", "DGBrushStroke", strokeFields(fnd::Value(2)), onePoint },
        { "no version", "DGBrushStroke", { { "radius", fnd::Value(5.0) } }, onePoint },
        { "version as text", "DGBrushStroke", strokeFields(fnd::Value("1")), onePoint },
        { "radius as text", "DGBrushStroke", withField("radius", fnd::Value("5")), onePoint },
        { "radius not a number", "DGBrushStroke", withField("radius", fnd::Value(nan)), onePoint },
        { "opacity infinite", "DGBrushStroke", withField("opacity", fnd::Value(inf)), onePoint },
        { "radius absurd", "DGBrushStroke", withField("radius", fnd::Value(1e300)), onePoint },
        { "x infinite", "DGBrushStroke", strokeFields(), { { { "xLocation", fnd::Value(inf) } } } },
        { "y absurd", "DGBrushStroke", strokeFields(),
            { { { "yLocation", fnd::Value(-1e200) } } } },
        { "pressure as text", "DGBrushStroke", strokeFields(),
            { { { "pressure", fnd::Value("hard") } } } },
        { "pressure absurd", "DGBrushStroke", strokeFields(),
            { { { "pressure", fnd::Value(1e30) } } } },
        { "another class", "DGSomethingElse", strokeFields(), onePoint },
        { "path absurdly long", "DGBrushStroke", strokeFields(), zigzag },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto data = handMadeArchive(c.className, c.fields, &c.points);
        ASSERT_TRUE(data);
        expectEmpty(*DGBrushStroke::strokeWithArchiveData(*data));
    }

    // "data" of the wrong type, and an element that is no dictionary.
    Entries fields = strokeFields();
    // The text is passed as an ordinary root field, with null for the points; otherwise the helper
    // would set "data" itself and replace it.
    fields.push_back({ "data", fnd::Value("points") });
    expectEmpty(
        *DGBrushStroke::strokeWithArchiveData(*handMadeArchive("DGBrushStroke", fields, nullptr)));

    // It begins like a binary property list but is only 11 bytes long, too short for the trailer
    // that format ends with. Parsing must fail without an exception reaching the caller.
    const uint8_t garbage[] = { 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff, 0x00, 0x13 };
    expectEmpty(*DGBrushStroke::strokeWithArchiveData(*fnd::Data::create(garbage, sizeof garbage)));
}

TEST(DGBrushStrokeArchive, SequentialCodersWriteAndReadNothing)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(5, 0.5, 1);
    stroke->appendPoint({ 1, 1, 1.0f });
    auto data = fnd::SequentialArchiver::archivedDataWithRootObject(fnd::Value(stroke));
    // Archiving still succeeds although the stroke writes no content. Reading then gives a stroke
    // object, not null, with every field at zero, even though the source had a radius and a point.
    ASSERT_TRUE(data);
    auto read = fnd::SequentialUnarchiver::unarchive(*data, { &DGBrushStroke::staticClass() })
                    .as<DGBrushStroke>();
    ASSERT_TRUE(read);
    expectEmpty(*read);
}

} // namespace
