// The key scrambler: round trips over the printable range, class-keyed.
#include "publishhost/Scrambler.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Scrambler, RoundTripsEveryPrintableCharacter)
{
    std::string all;
    for (int c = 0x20; c <= 0x7E; ++c)
        all += char(c);
    for (const char* className : { "KVWNimbrelPlugin", "KVWFacebookPlugin", "X", "KVWFlickrPlugin" }) {
        SCOPED_TRACE(className);
        std::string scrambled = kvw::scramble(all, className);
        EXPECT_NE(scrambled, all);
        for (char c : scrambled)
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
        EXPECT_EQ(kvw::unscramble(scrambled, className), all);
        EXPECT_NE(kvw::unscramble(scrambled, "KVWOtherPlugin"), all);
    }
    // Outside the range: kept as they are.
    EXPECT_EQ(kvw::unscramble(kvw::scramble("a\tb\n", "K"), "K"), "a\tb\n");
    EXPECT_EQ(kvw::scramble("\t\n", "K"), "\t\n");
    EXPECT_EQ(kvw::scramble("", "K"), "");
}

} // namespace
