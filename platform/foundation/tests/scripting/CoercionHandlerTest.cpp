// The coercion handler: descriptor coercers of the colour and vector forms
// ('list' to 'rgba' and 'VCaP' and back), a missing coercion, coercers that
// call each other without end, value coercers by class (with superclass
// lookup and the built-in number and text coercions), and registration and
// lookup from two threads.

#include "fnd/ScriptingCoercion.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <thread>

/// A colour value for the value coercers.
class ScriptTestColor : public fnd::Object {
    // The class macro supplies the ClassInfo that staticClass() hands to the value coercers, which
    // are registered by class and not by C++ type.
    FND_CLASS(ScriptTestColor, fnd::Object)
    static fnd::Ref<ScriptTestColor> create(double r, double g, double b, double a)
    {
        // Default-constructed first, then filled in field by field, so an instance made without
        // create(), such as the tint in ValuesByClass, has all four components at zero.
        auto color = fnd::make<ScriptTestColor>();
        color->red = r;
        color->green = g;
        color->blue = b;
        color->alpha = a;
        return color;
    }
    double red = 0, green = 0, blue = 0, alpha = 0;
};

/// A subclass that has no coercer of its own.
class ScriptTestTint final : public ScriptTestColor {
    // Names ScriptTestColor as the superclass. That link is what lets a lookup starting at this
    // class reach the coercer registered for the colour class.
    FND_CLASS(ScriptTestTint, ScriptTestColor)
};

FND_DEFINE_CLASS(ScriptTestColor)
FND_DEFINE_CLASS(ScriptTestTint)

namespace fnd::scripting {

namespace {

constexpr FourCharCode kScriptTestRGBA = fourCharCode("rgba");
constexpr FourCharCode kScriptTestVector = fourCharCode("VCaP");

/// The vector record: a count, padding, four floats.
struct ScriptTestVectorRecord {
    // Holds how many of the four floats are in use. Readers must clamp it, because bytes copied in
    // from a descriptor can carry any value up to 255.
    uint8_t count = 0;
    uint8_t padding[3] = {};
    float values[4] = {};
};
// 1 count byte, 3 padding bytes and 4 floats of 4 bytes make 20. The record is copied to and from
// descriptor bytes with memcpy, so a layout change would alter the payload the tests build and
// measure.
static_assert(sizeof(ScriptTestVectorRecord) == 20);

/// Item `index` of the list as a 32-bit float, or a failure status.
int16_t scriptTestItemAsSingle(const Descriptor& list, int64_t index, float& out)
{
    // List positions start at 1. A position past the end gives a null item, which becomes the
    // not-found status instead of a dereference.
    Ref<Descriptor> item = list.descriptorAtIndex(index);
    if (!item)
        return kScriptingDescriptorNotFound;
    // Filled in by the nested coercion and passed on unchanged when that fails, so the caller of
    // the outer coercion learns the inner reason. `out` is written only on success.
    int16_t status = kScriptingNoError;
    Ref<Descriptor> single = CoercionHandler::shared().coerceDescriptor(*item, kTypeFloat32, &status);
    if (!single)
        return status;
    // Copied bytewise because the payload is raw bytes; the coercion to kTypeFloat32 must have
    // succeeded first for them to be a float.
    std::memcpy(&out, single->bytes().data(), sizeof out);
    return kScriptingNoError;
}

/// Registers the four conversions of the colour and vector forms.
void scriptTestRegisterColourAndVectorCoercers()
{
    // The handler is shared by the whole process, so these registrations outlast the test that
    // makes them. The four lambdas capture nothing and therefore depend on no test's locals.
    CoercionHandler& handler = CoercionHandler::shared();
    // Reads items 1 to 4 and stops at the first that fails, leaving `result` unset. Items after
    // the fourth are not looked at.
    handler.registerCoercer(kTypeList, kScriptTestRGBA, [](const Descriptor& source, FourCharCode, Ref<Descriptor>& result) {
        double components[4];
        for (int i = 0; i < 4; ++i) {
            float value = 0;
            if (int16_t status = scriptTestItemAsSingle(source, i + 1, value))
                return status;
            // Widens the float to double, so the stored component keeps only single precision: 0.1
            // is stored as the double nearest to nothing finer than 0.1f.
            components[i] = value;
        }
        // Four doubles of 8 bytes give a 32-byte payload, the size the colour test checks.
        result = Descriptor::descriptorWithDescriptorType(kScriptTestRGBA, components, sizeof components);
        return kScriptingNoError;
    });
    handler.registerCoercer(kScriptTestRGBA, kTypeList, [](const Descriptor& source, FourCharCode, Ref<Descriptor>& result) {
        // Zeroed first, because the copy below is bounded by the smaller of the two sizes: a
        // payload under 32 bytes leaves the remaining components at zero, and a longer one is cut
        // off.
        double components[4] = {};
        std::memcpy(components, source.bytes().data(), std::min(source.bytes().size(), sizeof components));
        result = Descriptor::listDescriptor();
        // Inserting at i + 1 places each component just after the previous one, at positions 1 to
        // 4.
        for (int i = 0; i < 4; ++i)
            result->insertDescriptor(*Descriptor::descriptorWithFloat(static_cast<float>(components[i])), i + 1);
        return kScriptingNoError;
    });
    handler.registerCoercer(kTypeList, kScriptTestVector, [](const Descriptor& source, FourCharCode, Ref<Descriptor>& result) {
        // Checked before anything is stored: it keeps the index into `values` below 4 and makes
        // the narrowing of the item count to uint8_t lossless.
        if (source.numberOfItems() > 4)
            return kScriptingCoercionFailed;
        ScriptTestVectorRecord record;
        // Slots beyond the count keep their zero initialiser, so a list of two yields count 2 and
        // two trailing zero floats.
        record.count = static_cast<uint8_t>(source.numberOfItems());
        for (int i = 0; i < record.count; ++i)
            if (int16_t status = scriptTestItemAsSingle(source, i + 1, record.values[i]))
                return status;
        result = Descriptor::descriptorWithDescriptorType(kScriptTestVector, &record, sizeof record);
        return kScriptingNoError;
    });
    handler.registerCoercer(kScriptTestVector, kTypeList, [](const Descriptor& source, FourCharCode, Ref<Descriptor>& result) {
        ScriptTestVectorRecord record;
        // Bounded by both sizes, so a short payload overwrites only the leading bytes and the rest
        // of the record stays zero.
        std::memcpy(&record, source.bytes().data(), std::min(source.bytes().size(), sizeof record));
        result = Descriptor::listDescriptor();
        // The clamp keeps a count such as 200 from reading past the four floats. Index 0 appends
        // here, so the values come out in record order.
        for (int i = 0; i < std::min<int>(record.count, 4); ++i)
            result->insertDescriptor(*Descriptor::descriptorWithFloat(record.values[i]), 0);
        return kScriptingNoError;
    });
}

// Builds a list in the order given. Index 0 means append, not prepend: from { 2, 3 }, item 1 is 2
// and item 2 is 3, as the vector test relies on.
Ref<Descriptor> scriptTestList(std::initializer_list<Ref<Descriptor>> items)
{
    Ref<Descriptor> list = Descriptor::listDescriptor();
    for (const Ref<Descriptor>& item : items)
        list->insertDescriptor(*item, 0);
    return list;
}

} // namespace

TEST(CoercionHandler, ColourListsBecomeRGBAAndBack)
{
    scriptTestRegisterColourAndVectorCoercers();
    // Mixes integer, double and float items on purpose, since each must pass through the nested
    // coercion to a 32-bit float. All four values are exact in binary, so the comparisons below
    // can be exact.
    Ref<Descriptor> list = scriptTestList({ Descriptor::descriptorWithInt32(1), Descriptor::descriptorWithDouble(0.5),
        Descriptor::descriptorWithFloat(0), Descriptor::descriptorWithDouble(1) });
    Ref<Descriptor> rgba = list->coerceToDescriptorType(kScriptTestRGBA);
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->bytes().size(), 32u);
    double components[4];
    std::memcpy(components, rgba->bytes().data(), 32);
    EXPECT_EQ(components[0], 1.0);
    EXPECT_EQ(components[1], 0.5);
    EXPECT_EQ(components[2], 0.0);
    EXPECT_EQ(components[3], 1.0);

    Ref<Descriptor> back = rgba->coerceToDescriptorType(kTypeList);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isMutable()); // what a coercer answers is a value
    ASSERT_EQ(back->numberOfItems(), 4u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(back->descriptorAtIndex(i)->descriptorType(), kTypeFloat32);
        EXPECT_EQ(back->descriptorAtIndex(i)->doubleValue(), components[i - 1]);
    }

    // Components pass at 32-bit precision.
    Ref<Descriptor> tenth = scriptTestList({ Descriptor::descriptorWithDouble(0.1), Descriptor::descriptorWithInt32(0),
        Descriptor::descriptorWithInt32(0), Descriptor::descriptorWithString("1") });
    Ref<Descriptor> tenthRGBA = tenth->coerceToDescriptorType(kScriptTestRGBA);
    ASSERT_TRUE(tenthRGBA);
    std::memcpy(components, tenthRGBA->bytes().data(), 32);
    EXPECT_EQ(components[0], static_cast<double>(0.1f));
    EXPECT_EQ(components[3], 1.0);
}

TEST(CoercionHandler, FailuresAnswerTheirStatus)
{
    scriptTestRegisterColourAndVectorCoercers();
    int16_t status = 0;
    // Three items: the fourth fetch fails.
    Ref<Descriptor> three = scriptTestList(
        { Descriptor::descriptorWithInt32(1), Descriptor::descriptorWithInt32(0), Descriptor::descriptorWithInt32(0) });
    // Items 1 to 3 convert, then position 4 has no descriptor, and the status from the item helper
    // travels out through the coercer and the handler.
    EXPECT_FALSE(CoercionHandler::shared().coerceDescriptor(*three, kScriptTestRGBA, &status));
    EXPECT_EQ(status, kScriptingDescriptorNotFound);
    // An item that is no number.
    Ref<Descriptor> word = scriptTestList({ Descriptor::descriptorWithString("x"), Descriptor::descriptorWithInt32(0),
        Descriptor::descriptorWithInt32(0), Descriptor::descriptorWithInt32(0) });
    // Here the first item exists but its own coercion to a float fails, so the status differs from
    // that of the short list above.
    EXPECT_FALSE(CoercionHandler::shared().coerceDescriptor(*word, kScriptTestRGBA, &status));
    EXPECT_EQ(status, kScriptingCoercionFailed);
    // No coercion is registered between 'VecT' and 'list'.
    float values[5] = {};
    Ref<Descriptor> vecT = Descriptor::descriptorWithDescriptorType(fourCharCode("VecT"), values, 20);
    EXPECT_FALSE(CoercionHandler::shared().coerceDescriptor(*vecT, kTypeList, &status));
    EXPECT_EQ(status, kScriptingCoercionFailed);
    // The descriptor's own method has no status argument; a null result is the only sign of
    // failure.
    EXPECT_FALSE(vecT->coerceToDescriptorType(kTypeList));
}

TEST(CoercionHandler, VectorListsBecomeRecordsAndBack)
{
    scriptTestRegisterColourAndVectorCoercers();
    Ref<Descriptor> pair = scriptTestList({ Descriptor::descriptorWithInt32(2), Descriptor::descriptorWithInt32(3) });
    Ref<Descriptor> vector = pair->coerceToDescriptorType(kScriptTestVector);
    ASSERT_TRUE(vector);
    ASSERT_EQ(vector->bytes().size(), 20u);
    ScriptTestVectorRecord record;
    std::memcpy(&record, vector->bytes().data(), 20);
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.values[0], 2.0f);
    EXPECT_EQ(record.values[1], 3.0f);
    Ref<Descriptor> back = vector->coerceToDescriptorType(kTypeList);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->numberOfItems(), 2u);
    EXPECT_EQ(back->descriptorAtIndex(2)->doubleValue(), 3.0);

    // A record claiming more values than it holds gives at most four; a short
    // record reads as far as it goes.
    record.count = 200;
    Ref<Descriptor> claiming = Descriptor::descriptorWithDescriptorType(kScriptTestVector, &record, 20);
    EXPECT_EQ(claiming->coerceToDescriptorType(kTypeList)->numberOfItems(), 4u);
    record.count = 3;
    // Passes only the first byte, the count of 3. The floats are absent, so the coercer lists
    // three values from its zeroed record.
    Ref<Descriptor> shortRecord = Descriptor::descriptorWithDescriptorType(kScriptTestVector, &record, 1);
    Ref<Descriptor> shortList = shortRecord->coerceToDescriptorType(kTypeList);
    ASSERT_EQ(shortList->numberOfItems(), 3u);
    EXPECT_EQ(shortList->descriptorAtIndex(1)->doubleValue(), 0.0);
}

TEST(CoercionHandler, CoercersCallingEachOtherStop)
{
    std::atomic<int> calls = 0;
    const FourCharCode from = fourCharCode("lop1");
    const FourCharCode to = fourCharCode("lop2");
    // The coercer asks the handler for the very conversion it is performing, so only the handler's
    // nesting limit ends the recursion. The refusal's status is returned through each level in
    // turn.
    CoercionHandler::shared().registerCoercer(from, to, [&calls](const Descriptor& source, FourCharCode toType, Ref<Descriptor>& result) {
        ++calls;
        int16_t status = kScriptingNoError;
        result = CoercionHandler::shared().coerceDescriptor(source, toType, &status);
        return status;
    });
    int16_t status = 0;
    Ref<Descriptor> source = Descriptor::descriptorWithInt32(1);
    // Retags four arbitrary bytes as the looping type; the coercer never reads them.
    Ref<Descriptor> looping = Descriptor::descriptorWithDescriptorType(from, source->bytes().data(), 4);
    EXPECT_FALSE(CoercionHandler::shared().coerceDescriptor(*looping, to, &status));
    EXPECT_EQ(status, kScriptingCoercionFailed);
    // The count shows where the limit falls: the coercer runs exactly kMaxNesting times, and the
    // next nested request is refused before reaching it.
    EXPECT_EQ(calls.load(), CoercionHandler::kMaxNesting);
    // The nesting count is back to zero afterwards.
    EXPECT_TRUE(Descriptor::descriptorWithInt32(4)->coerceToDescriptorType(kTypeFloat64));
}

TEST(CoercionHandler, ValuesByClass)
{
    CoercionHandler& handler = CoercionHandler::shared();
    const ClassInfo& colorClass = ScriptTestColor::staticClass();
    const ClassInfo& textClass = StringObject::staticClass();
    // Value coercers have no status, so a nil Value reports that the text names no known colour.
    handler.registerCoercer(textClass, colorClass, [](const Value& value, const ClassInfo&) -> Value {
        String name = value.asString();
        if (name == "red" || name == "redColor")
            return Value(ScriptTestColor::create(1, 0, 0, 1));
        return Value();
    });
    handler.registerCoercer(colorClass, textClass, [](const Value& value, const ClassInfo&) -> Value {
        // Also receives instances of subclasses, as the tint below shows, so the cast is to the
        // base class whose four fields are read.
        auto color = value.as<ScriptTestColor>();
        return Value(String::format("%f %f %f %f", color->red, color->green, color->blue, color->alpha));
    });

    Ref<ScriptTestColor> red = handler.coerceValue(Value("redColor"), colorClass).as<ScriptTestColor>();
    ASSERT_TRUE(red);
    EXPECT_EQ(red->red, 1.0);
    EXPECT_TRUE(handler.coerceValue(Value("red"), colorClass).as<ScriptTestColor>());
    EXPECT_TRUE(handler.coerceValue(Value("blue"), colorClass).isNil());
    // A value of the class already is answered as it is.
    EXPECT_EQ(handler.coerceValue(Value(red), colorClass).objectPointer(), red.get());
    EXPECT_EQ(handler.coerceValue(Value(red), textClass).asString(), "1.000000 0.000000 0.000000 1.000000");
    // A subclass without a coercer of its own uses its superclass's.
    Ref<ScriptTestTint> tint = make<ScriptTestTint>();
    EXPECT_EQ(handler.coerceValue(Value(tint), textClass).asString(), "0.000000 0.000000 0.000000 0.000000");
    // A tint already is a colour, so the same object comes back and no coercer is needed.
    EXPECT_TRUE(handler.coerceValue(Value(tint), colorClass).objectPointer() == tint.get());

    // Built in: numbers and text.
    EXPECT_EQ(handler.coerceValue(Value(42), textClass).asString(), "42");
    Value real = handler.coerceValue(Value("2.5"), Number::staticClass());
    EXPECT_TRUE(real.isReal());
    EXPECT_EQ(real.doubleValue(), 2.5);
    // Surrounding spaces are accepted, and text without a fraction stays an integer, whereas "2.5"
    // above becomes a real.
    Value whole = handler.coerceValue(Value(" 7 "), Number::staticClass());
    EXPECT_TRUE(whole.isInteger());
    EXPECT_EQ(whole.integerValue(), 7);
    EXPECT_TRUE(handler.coerceValue(Value("x"), Number::staticClass()).isNil());
    // Missing coercions and nil.
    EXPECT_TRUE(handler.coerceValue(Value(red), Number::staticClass()).isNil());
    EXPECT_TRUE(handler.coerceValue(Value(), textClass).isNil());
    EXPECT_EQ(std::string(handler.className()), "NSScriptCoercionHandler");
}

TEST(CoercionHandler, TwoThreadsRegisterAndCoerce)
{
    // Each thread registers its own pairs and coerces through them and
    // through the built-in ones while the other does the same.
    constexpr int kRounds = 200;
    // Holds both threads until the second arrives, so that their rounds overlap instead of one
    // finishing before the other starts.
    std::latch start(2);
    std::atomic<int> failures = 0;
    auto work = [&](char tag) {
        start.arrive_and_wait();
        CoercionHandler& handler = CoercionHandler::shared();
        for (int i = 0; i < kRounds; ++i) {
            // The tag keeps the two threads' codes apart, and the last two letters count in base
            // 26 so that no round reuses a code. For tag A, round 27 gives 'tAbb' (27 % 26 = 1, 27
            // / 26 = 1) and round 199 gives 'tArh'.
            char code[5] = { 't', tag, static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26), 0 };
            FourCharCode from = *fourCharCodeFromString(std::string_view(code, 4));
            // Captures `i` by value because the handler keeps the coercer after this round has
            // ended.
            handler.registerCoercer(from, kTypeSInt32, [i](const Descriptor&, FourCharCode, Ref<Descriptor>& result) {
                result = Descriptor::descriptorWithInt32(i);
                return kScriptingNoError;
            });
            // The payload is empty, so the number read back can come only from the coercer just
            // registered.
            Ref<Descriptor> source = Descriptor::descriptorWithDescriptorType(from, nullptr, 0);
            if (source->int32Value() != i)
                ++failures;
            if (Descriptor::descriptorWithInt32(i)->doubleValue() != i)
                ++failures;
            if (handler.coerceValue(Value(i), StringObject::staticClass()).asString() != String::format("%d", i))
                ++failures;
        }
    };
    std::thread a(work, 'A');
    std::thread b(work, 'B');
    a.join();
    b.join();
    // The workers only count mismatches, in an atomic since both may add to it; the total is
    // checked once, after both joins.
    EXPECT_EQ(failures.load(), 0);
}

} // namespace fnd::scripting
