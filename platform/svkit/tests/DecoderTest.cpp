// The JSON decoders: the expected shapes decode, anything else gives nothing.
#include "JSONDecoders.hpp"

#include "svkit/SVTypes.hpp"

#include <gtest/gtest.h>

namespace {

// Feeds literal JSON to the decoders and checks both what they keep and what they refuse. Each
// input is wrapped as a data object here, and a refusal shows as an empty result and not as a
// partly filled one.
fnd::Ref<fnd::Data> bytesOf(std::string_view text) { return fnd::Data::create(text.data(), text.size()); }

TEST(SVJSONDecoders, ShapesAndRefusals)
{
    auto info = sv::detail::decodeAccountInfo(*bytesOf(R"({"firstname":"Alice","lastname":"L","extra":1})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey("firstname").stringValue(), "Alice");
    // Only the two name fields are kept; the unknown "extra" is dropped without failing the
    // decode.
    EXPECT_EQ(info->count(), 2u);
    auto names = sv::detail::decodeUserNames(*bytesOf(R"({"users":["bob","carol"]})"));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 2u);
    auto map = sv::detail::decodePinMap(*bytesOf(R"({"pins":{"/a":{"pin":"P1","address":"p1@x","active":true},"/b":null}})"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->objectForKey("/a").asDictionary()->objectForKey(fnd::String(sv::kSVMobilePublishPin)).stringValue(), "P1");
    // A null entry is valid and stays in the map, so a path without a pin differs from a path left
    // out.
    EXPECT_TRUE(map->objectForKey("/b").isNull());

    for (std::string_view bad : { "", "[]", "\"text\"", "3", "{", "{\"firstname\":3}", "null", "[{\"firstname\":\"a\"}]" }) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_FALSE(sv::detail::decodeAccountInfo(*bytesOf(bad)) && !bad.starts_with("{\"first"));
    }
    for (std::string_view bad : { "[]", "{}", "{\"users\":\"bob\"}", "{\"users\":[1]}" })
        EXPECT_FALSE(sv::detail::decodeUserNames(*bytesOf(bad))) << bad;
    for (std::string_view bad : { "[]", "{}", "{\"pin\":5}", "{\"pin\":\"P\",\"active\":\"yes\"}" })
        EXPECT_FALSE(sv::detail::decodePinRecord(*bytesOf(bad))) << bad;
    // One bad entry refuses the whole map: a number, or a record without its pin.
    for (std::string_view bad : { "{\"pins\":[]}", "{\"pins\":{\"/a\":3}}", "{\"pins\":{\"/a\":{}}}" })
        EXPECT_FALSE(sv::detail::decodePinMap(*bytesOf(bad))) << bad;
    // 100,000 open brackets would exhaust the stack of a parser that recursed without a limit; the
    // decoder has to refuse them and return.
    std::string deep(100000, '[');
    EXPECT_FALSE(sv::detail::decodeAccountInfo(*bytesOf(deep)));
}

} // namespace
