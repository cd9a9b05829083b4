// GroupManagerFormatter: the keystroke checks of names and passwords, the
// lower-case proposal, and the minimum lengths applied only to whole texts.
#include "publishing/gallery/settings/GroupManagerFormatter.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    bool partial;  // passes while typing
    bool complete; // passes as a committed text
};

TEST(GroupManagerFormatter, NamesWhileTypingAndWhenCommitted)
{
    const GroupManagerFormatter& f = GroupManagerFormatter::usernameFormatter();
    EXPECT_EQ(f.minLength(), 3u);
    EXPECT_EQ(f.maxLength(), 20u);
    const Case cases[] = {
        { "bob", true, true },
        { "b", true, false },          // shorter than 3 only while typing
        { "", true, false },
        { "a.b", true, true },
        { "a..b", false, false },      // two dots in a row
        { "1abc", false, false },      // a leading digit
        { "_abc", false, false },
        { "abc_1.x", true, true },
        { "abcdefghijklmnopqrst", true, true },   // 20
        { "abcdefghijklmnopqrstu", false, false }, // 21
        { "bo b", false, false },
        { "b\xc3\xa9", false, false },  // not ASCII
    };
    for (const Case& c : cases) {
        fnd::String replacement, why;
        EXPECT_EQ(f.isPartialStringValid(fnd::String(c.text), &replacement, &why), c.partial) << c.text;
        EXPECT_EQ(f.isCompleteStringValid(fnd::String(c.text)), c.complete) << c.text;
    }
}

TEST(GroupManagerFormatter, CapitalsAreProposedInLowerCase)
{
    const GroupManagerFormatter& f = GroupManagerFormatter::usernameFormatter();
    fnd::String replacement;
    EXPECT_FALSE(f.isPartialStringValid(fnd::String("Bob"), &replacement, nullptr));
    EXPECT_EQ(replacement, fnd::String("bob"));
    // The full check: the replacement comes back in the text, the answer NO.
    fnd::String text("AbC");
    fnd::Range selection { 3, 0 };
    EXPECT_FALSE(f.isPartialStringValid(&text, &selection, fnd::String(), fnd::Range { 0, 0 }, nullptr));
    EXPECT_EQ(text, fnd::String("abc"));
    // A committed name is judged in lower case.
    EXPECT_TRUE(f.isCompleteStringValid(fnd::String("Bob")));
    // An edit that empties the start: the next character of the text before it must be a letter.
    fnd::String emptied;
    EXPECT_FALSE(f.isPartialStringValid(&emptied, &selection, fnd::String("a1"), fnd::Range { 0, 1 }, nullptr));
    fnd::String emptiedBeforeLetter;
    EXPECT_TRUE(f.isPartialStringValid(&emptiedBeforeLetter, &selection, fnd::String("1b"), fnd::Range { 0, 1 }, nullptr));
}

TEST(GroupManagerFormatter, PasswordsWhileTypingAndWhenCommitted)
{
    const GroupManagerFormatter& f = GroupManagerFormatter::passwordFormatter();
    EXPECT_EQ(f.minLength(), 6u);
    EXPECT_EQ(f.maxLength(), 20u);
    EXPECT_EQ(f.validCharacters().size(), 93u);
    const Case cases[] = {
        { "Secret!1", true, true },
        { "abc", true, false },             // shorter than 6 only while typing
        { "", true, false },                // never an empty password
        { "has space", false, false },
        { "tilde~1", false, false },
        { "1starts", true, true },          // any first character
        { "a..bcdef", false, false },
        { "12345678901234567890", true, true },
        { "123456789012345678901", false, false },
    };
    for (const Case& c : cases) {
        fnd::String replacement;
        EXPECT_EQ(f.isPartialStringValid(fnd::String(c.text), &replacement, nullptr), c.partial) << c.text;
        EXPECT_EQ(f.isCompleteStringValid(fnd::String(c.text)), c.complete) << c.text;
        fnd::Value value;
        EXPECT_EQ(f.getObjectValue(&value, fnd::String(c.text), nullptr), c.complete) << c.text;
    }
    EXPECT_FALSE(f.stringForObjectValue(fnd::Value(int64_t(3))));
    EXPECT_EQ(*f.stringForObjectValue(fnd::Value(fnd::String("x"))), fnd::String("x"));
    // Other types: no character set, lengths of 100.
    GroupManagerFormatter other(7);
    EXPECT_EQ(other.minLength(), 100u);
    EXPECT_TRUE(other.validCharacters().empty());
}

} // namespace
