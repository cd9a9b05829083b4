// Method encodings and the wire's tagged values and frames.
#include "ipc/Protocol.hpp"
#include "ipc/Wire.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Error.hpp"

#include <gtest/gtest.h>

namespace {

using K = ipc::ArgumentType::Kind;

// Every method encoding of the three service protocols, and hostAppDied.
TEST(ProtocolEncodings, TheServiceMethodsReadAsTheirArgumentKinds)
{
    struct Case {
        const char* selector;
        const char* encoding;
        K result;
        // Only the declared arguments are listed. In "s20@0:4n@8o^@12o^@16" the s is the result
        // and 20 the size of the argument frame; @0 and :4 are the receiver and the selector,
        // which leaves three kinds.
        std::vector<K> arguments;
    } cases[] = {
        { "analyzeAudioAtPath:songDescription:beatArray:", "s20@0:4n@8o^@12o^@16", K::Short, { K::Object, K::OutObject, K::OutObject } },
        { "addMetaDataToMovieAtPath:version:", "v16@0:4nO@8nO@12", K::Void, { K::Object, K::Object } },
        { "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:", "v24@0:4nO@8o^d12oO^@16oO^@20", K::Void,
            { K::Object, K::OutDouble, K::OutObject, K::OutObject } },
        { "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:", "O@32@0:4@8{CGSize=ff}12f20nO@24nO@28", K::Object,
            { K::Object, K::Size, K::Float, K::Object, K::Object } },
        { "configureSettings:size:fps:writeToFileOptions:andTrackOptions:", "O@32@0:4@8{CGSize=ff}12f20nO@24nO@28", K::Object,
            { K::Object, K::Size, K::Float, K::Object, K::Object } },
        { "applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:", "v36@0:4nO@8d12d20nO@28nO@32", K::Void,
            { K::Object, K::Double, K::Double, K::Object, K::Object } },
        { "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", "c36@0:4{CGSize=ff}8nO@16nO@20oO^@24oO^@28oO^@32", K::Bool,
            { K::Size, K::Object, K::Object, K::OutObject, K::OutObject, K::OutObject } },
        { "setColorInfo:andGamma:ofMovieAtPath:", "v20@0:4nOr^{NCLCColorInfoImageDescriptionExtension=ISSS}8f12nO@16", K::Void,
            { K::Record, K::Float, K::Object } },
        { "configureMovieAtPath:forSize:andKey:", "c24@0:4O@8{CGSize=ff}12O@20", K::Bool, { K::Object, K::Size, K::Object } },
        { "imageFromMovieForKey:atTime:", "O@20@0:4O@8d12", K::Object, { K::Object, K::Double } },
        { "releaseStuffForKey:", "v12@0:4O@8", K::Void, { K::Object } },
        { "hostAppDied", "v8@0:4", K::Void, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto method = ipc::parseMethod(c.selector, c.encoding);
        // Stops the test here, since the lines below read through the result.
        ASSERT_TRUE(method);
        EXPECT_EQ(method->result.kind, c.result);
        // Also fatal: the loop below indexes both lists by the expected count.
        ASSERT_EQ(method->arguments.size(), c.arguments.size());
        for (size_t i = 0; i < c.arguments.size(); ++i)
            EXPECT_EQ(method->arguments[i].kind, c.arguments[i]) << i;
    }
    // Row 7 is setColorInfo:andGamma:ofMovieAtPath:, counted from 0. A row inserted above it
    // shifts this index.
    const auto color = ipc::parseMethod(cases[7].selector, cases[7].encoding);
    // ISSS is 4 + 2 + 2 + 2 = 10 bytes packed; a C struct of the same fields would usually be
    // padded to 12.
    EXPECT_EQ(color->arguments[0].recordSize, 10u);
    // Encodings that do not fit their selector, or cannot be read.
    EXPECT_FALSE(ipc::parseMethod("echo:", "@8@0:4"));
    // One argument fits the one colon, so it is the trailing "@" with no offset that must be
    // refused.
    EXPECT_FALSE(ipc::parseMethod("echo:", "@12@0:4O@8@"));
    // The count fits here as well; the refusal comes from the argument's own type.
    EXPECT_FALSE(ipc::parseMethod("echo:", "@12@0:4^{X=p}8"));
    // parseMethod reports a bad encoding with an empty result, but a protocol built from one
    // throws, so a mistake in a method table shows when the table is built and not at the first
    // call.
    EXPECT_THROW(ipc::Protocol("P", { { "echo:", "@12@0:4", std::chrono::seconds(1) } }), std::invalid_argument);
}

// Builds a type directly, so the value checks do not depend on the parser. recordSize keeps its
// default, so this does not serve for records.
ipc::ArgumentType typeOf(K kind, ipc::ObjectClass objectClass = ipc::ObjectClass::Any)
{
    ipc::ArgumentType type;
    type.kind = kind;
    type.objectClass = objectClass;
    return type;
}

TEST(ProtocolEncodings, ValuesAreCheckedAgainstTheirKinds)
{
    // checkValue answers with a message, empty when the value fits. A short holds -32768 to 32767,
    // so 40000 is refused rather than wrapped to -25536, and 1.5 is refused rather than cut to 1.
    const ipc::ArgumentType shortType = typeOf(K::Short);
    EXPECT_EQ(ipc::checkValue(shortType, fnd::Value(-128)), "");
    EXPECT_NE(ipc::checkValue(shortType, fnd::Value(40000)), "");
    EXPECT_NE(ipc::checkValue(shortType, fnd::Value(1.5)), "");
    const ipc::ArgumentType path = typeOf(K::Object, ipc::ObjectClass::String);
    // Nil fits an object argument even when a class is asked for; an object of another class does
    // not.
    EXPECT_EQ(ipc::checkValue(path, fnd::Value()), "");
    EXPECT_NE(ipc::checkValue(path, fnd::Value(fnd::Dictionary::create())), "");
    const ipc::ArgumentType size = typeOf(K::Size);
    // A boxed point also holds two numbers, but the kind of box must match too.
    EXPECT_NE(ipc::checkValue(size, fnd::Value(fnd::BoxedValue::valueWithPoint(fnd::makePoint(1, 2)))), "");
    EXPECT_EQ(ipc::checkValue(typeOf(K::Bool), fnd::Value(true)), "");
    // Only a truth value fits: 2 is refused, not taken as true.
    EXPECT_NE(ipc::checkValue(typeOf(K::Bool), fnd::Value(2)), "");
}

TEST(WireValues, TaggedValuesRoundTripAndMalformedOnesAreRefused)
{
    const fnd::AffineRecord turn { 0, -1, 1, 0, 0, 480 };
    auto info = fnd::Dictionary::create({ { fnd::Value("NSLocalizedDescription"), fnd::Value("bad") } });
    // Nil and null are separate entries because they must stay distinct on the way back. The last
    // entry is an ordinary dictionary that uses the tag key "$" itself, with a null and a float
    // nested inside, and must not be mistaken for a tagged value.
    const fnd::Value values[] = {
        fnd::Value(),
        fnd::Value::null(),
        fnd::Value(fnd::BoxedValue::valueWithSize(fnd::makeSize(3, 4))),
        fnd::Value(fnd::AffineTransform::transformWithStruct(turn)),
        fnd::Value(fnd::Error::create("Domain", -43, info)),
        fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value(fnd::Array::create({ fnd::Value::null(), fnd::Value(1.5f) })) } })),
    };
    for (const fnd::Value& value : values) {
        std::string error;
        const fnd::Value wire = ipc::toWire(value, &error);
        ASSERT_EQ(error, "");
        const auto back = ipc::fromWire(wire, &error);
        ASSERT_TRUE(back) << error;
        // Transforms and errors are compared by their contents; everything else goes through
        // isEqual.
        if (const auto t = value.as<fnd::AffineTransform>())
            EXPECT_EQ(back->as<fnd::AffineTransform>()->transformStruct(), turn);
        else if (const auto e = value.as<fnd::Error>()) {
            EXPECT_EQ(back->as<fnd::Error>()->code(), -43);
            EXPECT_EQ(back->as<fnd::Error>()->userInfo()->objectForKey(fnd::Value("NSLocalizedDescription")).stringValue(), "bad");
        } else
            EXPECT_TRUE(back->isEqual(value));
    }
    // Objects that cannot travel, nesting beyond 32, unknown tags.
    std::string error;
    ipc::toWire(fnd::Value(fnd::BoxedValue::valueWithPointer(&error)), &error);
    EXPECT_EQ(error, ""); // a box travels as its bytes
    // One array wrapped 33 times gives 34 levels, past the limit of 32.
    fnd::Value deep = fnd::Value(fnd::Array::create());
    for (int i = 0; i < 33; ++i)
        deep = fnd::Value(fnd::Array::create({ deep }));
    ipc::toWire(deep, &error);
    EXPECT_NE(error, "");
    // Plain arrays need no tag, so the same value can be given to the reader directly. This shows
    // that the reader keeps the depth limit itself and does not rely on the writer.
    EXPECT_FALSE(ipc::fromWire(deep, &error));
    // A nil tag must stand alone; the extra key makes it malformed.
    EXPECT_FALSE(ipc::fromWire(fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("nil") }, { fnd::Value("x"), fnd::Value(1) } })), &error));
    // The matrix has one number where a transform has six, as in `turn` above.
    EXPECT_FALSE(ipc::fromWire(fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("affine") }, { fnd::Value("m"), fnd::Value(fnd::Array::create({ fnd::Value(1) })) } })), &error));
    // A nil inside an array or dictionary, which cannot hold one, is malformed
    // (top-level nil arguments travel).
    const fnd::Value nil(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("nil") } }));
    EXPECT_FALSE(ipc::fromWire(fnd::Value(fnd::Array::create({ fnd::Value(1), nil })), &error));
    // The exact text matters: `error` may still hold an earlier refusal's message, so a check for
    // any message at all would prove little.
    EXPECT_EQ(error, "a nil inside an array");
    EXPECT_FALSE(ipc::fromWire(fnd::Value(fnd::Dictionary::create({ { fnd::Value("k"), nil } })), &error));
    EXPECT_EQ(error, "a nil inside a dictionary");
    const auto topLevel = ipc::fromWire(nil, &error);
    // An empty result means refused, while a result holding nil means nil was decoded; the two
    // checks keep these apart.
    ASSERT_TRUE(topLevel);
    EXPECT_TRUE(topLevel->isNil());
}

TEST(WireFrames, FramesAreCutWhereverTheBytesBreakAndBadOnesRefused)
{
    std::string error;
    const auto message = fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(1) }, { fnd::Value("s"), fnd::Value("echo:") } });
    auto one = ipc::encodeFrame(*message, &error);
    // encodeFrame reports failure as an empty buffer, so this must hold before the bytes are used.
    ASSERT_FALSE(one.empty());
    // Two frames back to back with nothing between them: the reader has to find the border from
    // the first frame's length alone.
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    ipc::FrameReader reader;
    int frames = 0;
    // Single bytes split the length header as well as the body, so the reader must keep partial
    // input between calls.
    for (uint8_t byte : two) { // one byte at a time
        reader.append(&byte, 1);
        fnd::Ref<fnd::Dictionary> out;
        // One append may complete several frames in general, so the reader is asked until it has
        // no whole frame left. A single `if` would leave frames waiting when more bytes arrive at
        // once.
        while (reader.next(out, &error) == ipc::FrameReader::Status::Frame) {
            EXPECT_TRUE(out->isEqual(*message));
            ++frames;
        }
    }
    EXPECT_EQ(frames, 2);
    // A frame above 4 MiB is refused on both ends.
    auto big = fnd::Dictionary::create({ { fnd::Value("d"), fnd::Value(fnd::Data::dataWithLength(ipc::kMaxFrameBytes)) } });
    // The data alone equals the limit, and the dictionary around it takes the frame over.
    EXPECT_TRUE(ipc::encodeFrame(*big, &error).empty());
    // Big-endian 0x00400001 is 4194305, one byte above 4 MiB. Only these four bytes are appended,
    // so the reader must refuse on the length without waiting for a body.
    const uint8_t header[] = { 0x00, 0x40, 0x00, 0x01 };
    ipc::FrameReader bad;
    bad.append(header, 4);
    fnd::Ref<fnd::Dictionary> out;
    EXPECT_EQ(bad.next(out, &error), ipc::FrameReader::Status::Bad);
    // The length 10 matches the ten bytes after it, so the header passes and the refusal has to
    // come from the body.
    const uint8_t array[] = { 0, 0, 0, 10, 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA0, 0 };
    // A new reader, so the refused header given to `bad` has no part in this result.
    ipc::FrameReader notDictionary;
    notDictionary.append(array, sizeof array);
    EXPECT_EQ(notDictionary.next(out, &error), ipc::FrameReader::Status::Bad);
}

} // namespace
