// Attributed strings: canonical runs after each kind of mutation, effective
// ranges, substrings, copies, equality, descriptions and the exceptions.

#include "fnd/AttributedString.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using fnd::AttributedString;
using fnd::Dictionary;
using fnd::Range;
using fnd::Ref;
using fnd::String;
using fnd::Value;

namespace {

// Turns a brace list of key/value pairs into one run's attributes. String and number literals
// convert to `Value` on the way in, so tests can write `{ "size", 1 }` directly.
Ref<Dictionary> attrTestDict(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Dictionary::create(entries);
}

/// "text{key=value,...}" per run, keys sorted; also checks that the runs are
/// canonical and cover the text.
std::string attrTestRuns(const AttributedString& s)
{
    std::string out;
    // End of the run before. Every run has to start exactly here, so a gap and an overlap both
    // fail, and the comparison with the length after the loop catches a missing tail. An empty
    // string has no runs and passes with 0 == 0.
    size_t at = 0;
    // Null until the first run is done. Only direct neighbours are compared, because equal
    // attributes may return further on, as in "Hello" and the final "!" of the append case.
    const Dictionary* previous = nullptr;
    for (const auto& run : s.runs()) {
        EXPECT_EQ(run.range.location, at) << "runs cover the text in order";
        EXPECT_GT(run.range.length, 0u) << "no empty runs";
        if (previous) {
            EXPECT_FALSE(previous->isEqualToDictionary(*run.attributes)) << "equal neighbours are merged";
        }
        previous = run.attributes.get();
        at = run.range.max();
        std::vector<std::string> pairs;
        for (const auto& entry : *run.attributes)
            pairs.push_back(entry.key.description().str() + "=" + entry.value.description().str());
        // The order in which a dictionary yields its entries is not something the expected texts
        // may depend on. Sorting makes a run with font B and color red print as `color=red,font=B`
        // whichever key was added first.
        std::sort(pairs.begin(), pairs.end());
        out += s.string().substring(run.range).str() + "{";
        for (size_t k = 0; k < pairs.size(); ++k)
            out += (k ? "," : "") + pairs[k];
        out += "}";
    }
    // These checks are non-fatal, so a broken string still returns its text and the caller's
    // comparison shows what the runs looked like.
    EXPECT_EQ(at, s.length());
    return out;
}

/// "Hello" in font A, " world" in red.
Ref<AttributedString> attrTestBase(bool isMutable = true)
{
    // The ranges are 0..4 and 5..10, eleven characters in all, and the space at index 5 belongs to
    // the red run. The locations used by the tests below count on this split.
    return AttributedString::createWithRuns("Hello world",
        { { { 0, 5 }, attrTestDict({ { "font", "A" } }) }, { { 5, 6 }, attrTestDict({ { "color", "red" } }) } },
        isMutable);
}

// Runs `fn` and checks the name of the exception it throws. No exception is a non-fatal failure,
// so the checks that follow still run. Something other than `fnd::Exception` is not caught here
// and leaves the helper.
template<class Fn>
void attrTestExpectException(std::string_view name, Fn fn)
{
    try {
        fn();
        ADD_FAILURE() << "no " << name;
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), name);
    }
}

} // namespace

TEST(AttributedString, RunsAfterEachMutation)
{
    // The inserted pieces are chosen against the base string: `exclaim` equals its first run,
    // `redX` its second, `small` matches neither and `plain` has no attributes. The lambdas hold
    // them by reference, so they must be declared before the table and outlive it.
    auto exclaim = AttributedString::create("!", attrTestDict({ { "font", "A" } }));
    auto redX = AttributedString::create("X", attrTestDict({ { "color", "red" } }));
    auto small = AttributedString::create("-", attrTestDict({ { "size", 1 } }));
    auto plain = AttributedString::create("new");
    // Each row is one edit and the runs expected after it. New plain text takes the style of the
    // first replaced character, or of the character before an insertion, or at 0 of the one that
    // follows. Replacing {3, 4} removes "lo w", which starts in font A, so "p, w" joins "Hel" and
    // leaves "orld" red.
    const struct {
        const char* what;
        std::function<void(AttributedString&)> edit;
        const char* runs;
    } cases[] = {
        { "replace a run", [](AttributedString& s) { s.replaceCharacters({ 0, 5 }, "Bye"); },
            "Bye{font=A} world{color=red}" },
        { "replace the whole range keeps the first run's style",
            [](AttributedString& s) { s.replaceCharacters({ 0, 11 }, "X"); }, "X{font=A}" },
        { "replace across runs", [](AttributedString& s) { s.replaceCharacters({ 3, 4 }, "p, w"); },
            "Help, w{font=A}orld{color=red}" },
        { "insert at 0", [](AttributedString& s) { s.replaceCharacters({ 0, 0 }, "\u00A1"); },
            "\u00A1Hello{font=A} world{color=red}" },
        { "insert between runs takes the character before",
            [](AttributedString& s) { s.replaceCharacters({ 5, 0 }, "!"); }, "Hello!{font=A} world{color=red}" },
        { "delete across runs", [](AttributedString& s) { s.deleteCharacters({ 3, 4 }); },
            "Hel{font=A}orld{color=red}" },
        { "delete all", [](AttributedString& s) { s.deleteCharacters({ 0, 11 }); }, "" },
        { "set attributes merges", [](AttributedString& s) { s.setAttributes(attrTestDict({ { "color", "red" } }), { 0, 5 }); },
            "Hello world{color=red}" },
        { "set no attributes", [](AttributedString& s) { s.setAttributes(nullptr, { 2, 2 }); },
            "He{font=A}ll{}o{font=A} world{color=red}" },
        { "add an attribute", [](AttributedString& s) { s.addAttribute("size", Value(12), { 3, 5 }); },
            "Hel{font=A}lo{font=A,size=12} wo{color=red,size=12}rld{color=red}" },
        { "add attributes", [](AttributedString& s) { s.addAttributes(*attrTestDict({ { "font", "B" } }), { 0, 11 }); },
            "Hello{font=B} world{color=red,font=B}" },
        { "remove an attribute", [](AttributedString& s) { s.removeAttribute("color", { 0, 11 }); },
            "Hello{font=A} world{}" },
        { "append", [&](AttributedString& s) { s.appendAttributedString(*exclaim); },
            "Hello{font=A} world{color=red}!{font=A}" },
        { "insert merges with equal neighbours", [&](AttributedString& s) { s.insertAttributedString(*redX, 6); },
            "Hello{font=A} Xworld{color=red}" },
        { "replace with runs of its own", [&](AttributedString& s) { s.replaceCharacters({ 5, 1 }, *small); },
            "Hello{font=A}-{size=1}world{color=red}" },
        { "append itself", [](AttributedString& s) { s.appendAttributedString(s); },
            "Hello{font=A} world{color=red}Hello{font=A} world{color=red}" },
        { "set the whole string", [&](AttributedString& s) { s.setAttributedString(*plain); }, "new{}" },
        { "empty range edits change nothing", [](AttributedString& s) {
             // An attribute on zero characters must not split the run at 4 or leave an empty run
             // behind; the next line does the same for inserting an empty text.
             s.addAttribute("size", Value(1), { 4, 0 });
             s.replaceCharacters({ 2, 0 }, "");
         },
            "Hello{font=A} world{color=red}" },
    };
    for (const auto& c : cases) {
        // A fresh base per row keeps the rows independent, so their order does not matter.
        auto s = attrTestBase();
        c.edit(*s);
        EXPECT_EQ(attrTestRuns(*s), c.runs) << c.what;
    }

    // With no characters there are no runs, hence no style to inherit: the inserted text becomes a
    // single run with an empty dictionary.
    auto empty = AttributedString::createMutable();
    EXPECT_TRUE(empty->runs().empty());
    empty->replaceCharacters({ 0, 0 }, "abc");
    EXPECT_EQ(attrTestRuns(*empty), "abc{}");
}

TEST(AttributedString, EffectiveRanges)
{
    // Size 12 is shared by the first two runs while the other keys differ, which separates the
    // range of a run from the range of one attribute. The null attributes of the last run read as
    // an empty dictionary.
    auto s = AttributedString::createWithRuns("aabbcc",
        { { { 0, 2 }, attrTestDict({ { "font", "A" }, { "size", 12 } }) },
            { { 2, 2 }, attrTestDict({ { "color", "red" }, { "size", 12 } }) }, { { 4, 2 }, nullptr } });
    ASSERT_TRUE(s);
    Range r;
    // Asking for the whole dictionary gives the run as stored, {2, 2}, although its size also
    // holds for the run before.
    EXPECT_EQ(s->attributesAtIndex(3, &r)->count(), 2u);
    EXPECT_EQ(r, (Range { 2, 2 }));
    EXPECT_EQ(s->attributeAtIndex("size", 1, &r).intValue(), 12);
    EXPECT_EQ(r, (Range { 0, 4 })) << "the longest range of the same value";
    // The font is missing from both "bb" and "cc", so the nil stretch around index 5 reaches back
    // to 2 and covers four characters.
    EXPECT_TRUE(s->attributeAtIndex("font", 5, &r).isNil());
    EXPECT_EQ(r, (Range { 2, 4 })) << "nil values count as equal";

    // Cuts through the first and last runs. The ranges have to be shifted to start at 0 in the new
    // string, which `attrTestRuns` checks along with the text.
    auto sub = s->attributedSubstring({ 1, 4 });
    EXPECT_EQ(attrTestRuns(*sub), "a{font=A,size=12}bb{color=red,size=12}c{}");
    EXPECT_FALSE(sub->isMutable());
    EXPECT_EQ(attrTestRuns(*s->attributedSubstring({ 3, 0 })), "");

    // Runs must cover the text exactly; empty ones are dropped, equal ones merged.
    auto a = attrTestDict({ { "font", "A" } });
    // The four refused lists have, in order, a gap at 1, an overlap at 1, a missing last character
    // and a run past the end. Creation answers a null reference instead of throwing.
    EXPECT_FALSE(AttributedString::createWithRuns("abc", { { { 0, 1 }, a }, { { 2, 1 }, a } }));
    EXPECT_FALSE(AttributedString::createWithRuns("abc", { { { 0, 2 }, a }, { { 1, 2 }, a } }));
    EXPECT_FALSE(AttributedString::createWithRuns("abc", { { { 0, 2 }, a } }));
    EXPECT_FALSE(AttributedString::createWithRuns("abc", { { { 0, 4 }, a } }));
    // The empty run in the middle has different attributes, so it must be dropped before
    // neighbours are compared; otherwise the two halves would not merge into one run.
    auto merged = AttributedString::createWithRuns("abc", { { { 0, 1 }, a }, { { 1, 0 }, nullptr }, { { 1, 2 }, a } });
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->runs().size(), 1u);
}

TEST(AttributedString, CopiesEqualityAndDescription)
{
    auto attributes = Dictionary::createMutable({ { "NSFont", "Helvetica" } });
    auto fixed = AttributedString::create("Hi", attributes);
    // Changing the caller's dictionary after creation must not reach the string.
    attributes->setObject(Value("Times"), Value("NSFont"));
    EXPECT_EQ(fixed->attributeAtIndex("NSFont", 0).asString().str(), "Helvetica") << "attributes are a snapshot";

    auto immutable = attrTestBase(false);
    // An immutable string can hand out itself as its copy, while a mutable one needs a separate
    // object, checked further down.
    EXPECT_EQ(immutable->copy().get(), immutable.get());
    EXPECT_EQ(immutable->className(), "NSAttributedString");
    auto m = attrTestBase(true);
    EXPECT_EQ(m->className(), "NSMutableAttributedString");
    auto frozen = fnd::staticRefCast<AttributedString>(m->copy());
    EXPECT_NE(frozen.get(), m.get());
    EXPECT_FALSE(frozen->isMutable());
    EXPECT_TRUE(frozen->isEqual(*m)) << "mutability is not compared";
    EXPECT_TRUE(immutable->isEqual(*m));
    // Only the "H" changes, so the texts still match and the inequality comes from the runs alone.
    // The frozen copy keeping its two runs shows that it shares no state with `m`.
    m->addAttribute("size", Value(2), { 0, 1 });
    EXPECT_FALSE(frozen->isEqual(*m)) << "same text, other runs";
    EXPECT_EQ(attrTestRuns(*frozen), "Hello{font=A} world{color=red}");
    auto again = fnd::staticRefCast<AttributedString>(immutable->mutableCopy());
    EXPECT_TRUE(again->isMutable());
    // Equal strings must have equal hashes, and since mutability does not count for equality it
    // must not change the hash either.
    EXPECT_EQ(again->hash(), immutable->hash());

    auto described = AttributedString::createWithRuns("Hello world",
        { { { 0, 5 }, attrTestDict({ { "NSFont", "Helvetica" } }) }, { { 5, 6 }, nullptr } });
    // Each run prints its text and then a brace block with one indented `key = value;` line per
    // attribute. A run without attributes still prints the braces, but an empty string has no run
    // and prints nothing.
    EXPECT_EQ(described->description().str(), "Hello{\n    NSFont = Helvetica;\n} world{\n}");
    EXPECT_EQ(AttributedString::create("")->description().str(), "");
}

TEST(AttributedString, Exceptions)
{
    // The refused edits share this one string, so the comparison after them catches a change left
    // by one of them.
    auto s = attrTestBase();
    // The length is 11, so the last character is at 10 and reading attributes at 11 is already out
    // of range.
    attrTestExpectException(fnd::NSRangeException, [&] { s->attributesAtIndex(11); });
    attrTestExpectException(fnd::NSRangeException, [&] { s->attributeAtIndex("font", 20); });
    // Starts inside the text but would end at 12, one past the end: the end of a range is checked,
    // not just its start.
    attrTestExpectException(fnd::NSRangeException, [&] { s->replaceCharacters({ 10, 2 }, "x"); });
    attrTestExpectException(fnd::NSRangeException, [&] { s->deleteCharacters({ fnd::kNotFound, 1 }); });
    attrTestExpectException(fnd::NSRangeException, [&] { s->insertAttributedString(*s, 12); });
    attrTestExpectException(fnd::NSRangeException, [&] { s->setAttributes(nullptr, { 0, 12 }); });
    attrTestExpectException(fnd::NSRangeException, [&] { s->attributedSubstring({ 11, 1 }); });
    // The range is valid here, so the refusal is due to the nil value, and it has its own
    // exception name.
    attrTestExpectException(fnd::NSInvalidArgumentException, [&] { s->addAttribute("font", Value(), { 0, 1 }); });
    EXPECT_EQ(attrTestRuns(*s), "Hello{font=A} world{color=red}") << "a refused edit changes nothing";

    auto fixed = attrTestBase(false);
    // The arguments would be accepted on a mutable string; what is refused is editing an immutable
    // one.
    attrTestExpectException(fnd::NSInternalInconsistencyException, [&] { fixed->replaceCharacters({ 0, 1 }, "J"); });
    attrTestExpectException(fnd::NSInternalInconsistencyException, [&] { fixed->appendAttributedString(*s); });
    attrTestExpectException(fnd::NSInternalInconsistencyException, [&] { fixed->removeAttribute("font", { 0, 1 }); });
    EXPECT_EQ(fixed->string().str(), "Hello world");
}
