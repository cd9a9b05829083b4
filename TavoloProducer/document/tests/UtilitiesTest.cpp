// The producer's utilities: combined identifiers, scripts, UUIDs and the
// run generator.

#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace {

std::string scriptText(const char* script, const fnd::Dictionary* attributes = nullptr)
{
    auto result = TPUtilities::executeScript(fnd::String(script), fnd::String(""), attributes);
    return result ? std::string(result->utf8()) : std::string("<none>");
}

TEST(Utilities, CombinedIdentifiers)
{
    struct Case {
        const char* combined;
        const char* id;
        const char* preset;
    };
    // The id is the text before the first slash and the preset the text up to the second, so T/P/X
    // drops X. No slash gives the preset Default, but a trailing slash, as in T/, gives an empty
    // one.
    const Case cases[] = { { "T/P/X", "T", "P" }, { "T", "T", "Default" }, { "T/", "T", "" }, { "/P", "", "P" } };
    for (const auto& c : cases) {
        EXPECT_EQ(*TPUtilities::idOfCombinedID(fnd::String(c.combined)), fnd::String(c.id)) << c.combined;
        EXPECT_EQ(TPUtilities::presetIDOfCombinedID(fnd::String(c.combined)), fnd::String(c.preset)) << c.combined;
    }
    EXPECT_FALSE(TPUtilities::idOfCombinedID(std::nullopt));
    EXPECT_EQ(TPUtilities::presetIDOfCombinedID(std::nullopt), fnd::String("Default"));
}

TEST(Utilities, ScriptsAnswerTheirValueBetweenParentheses)
{
    // An array converts to its elements joined by commas. undefined is still a value and yields
    // text, while a syntax error or a thrown value yields no result at all.
    EXPECT_EQ(scriptText("[3,4]"), "(3,4)");
    EXPECT_EQ(scriptText("undefined"), "(undefined)");
    EXPECT_EQ(scriptText("1 +"), "<none>");
    EXPECT_EQ(scriptText("throw 1"), "<none>");
    EXPECT_FALSE(TPUtilities::executeScript(std::nullopt, fnd::String(""), nullptr));
    // The whole value, never cut: 60 digits stay 60 digits.
    EXPECT_EQ(scriptText("'1234567890'.repeat(6)"), "(123456789012345678901234567890123456789012345678901234567890)");
}

TEST(Utilities, AttributesArriveSafely)
{
    // The escaped bytes in sep are U+2028 and U+2029 in UTF-8, line separators that must vanish
    // like \r and \n, while the quote in text survives. The product for huge overflows a double to
    // infinity.
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("text"), fnd::Value("a\"b\nc") },
        { fnd::Value("sep"), fnd::Value(std::string("x\r\xE2\x80\xA8y\xE2\x80\xA9z")) },
        { fnd::Value("width"), fnd::Value(2.5) },
        { fnd::Value("bad key; this.evil=1"), fnd::Value(1) },
        { fnd::Value("huge"), fnd::Value(1e300 * 1e10) },
    });
    EXPECT_EQ(scriptText("text", attributes.get()), "(a\"bc)");
    EXPECT_EQ(scriptText("sep", attributes.get()), "(xyz)");
    EXPECT_EQ(scriptText("width * 2", attributes.get()), "(5)");
    // Had the malformed key been run as code, evil would be a number here. typeof accepts an
    // undeclared name without throwing.
    EXPECT_EQ(scriptText("typeof evil", attributes.get()), "(undefined)");
    EXPECT_EQ(scriptText("huge", attributes.get()), "(Infinity)");
}

TEST(Utilities, AGlobalSetByOneCallIsSeenByTheNext)
{
    scriptText("producerSharedValue = 41");
    EXPECT_EQ(scriptText("producerSharedValue + 1"), "(42)");
}

TEST(Utilities, ARunawayScriptIsStopped)
{
    const double before = TPUtilities::scriptTimeLimit();
    // The limit holds for later calls too, so the old value returns before the last script, which
    // shows that evaluation still works after an interruption.
    TPUtilities::setScriptTimeLimit(0.05);
    EXPECT_EQ(scriptText("while (true) {}"), "<none>");
    TPUtilities::setScriptTimeLimit(before);
    EXPECT_EQ(scriptText("2 * 3"), "(6)");
}

TEST(Utilities, ScriptsFromSeveralThreads)
{
    // The sums lie in 1000 to 1049 and 2000 to 2049, so an answer handed to the wrong thread
    // cannot match by chance.
    auto run = [](int base) {
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(scriptText((std::to_string(base) + " + " + std::to_string(i)).c_str()), "(" + std::to_string(base + i) + ")");
    };
    std::thread a(run, 1000), b(run, 2000);
    a.join();
    b.join();
}

TEST(Utilities, NewUUIDs)
{
    const std::regex form("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$");
    const auto first = TPUtilities::stringWithNewUUID();
    EXPECT_TRUE(std::regex_match(std::string(first.utf8()), form));
    EXPECT_NE(first, TPUtilities::stringWithNewUUID());
}

TEST(RunRandom, ReproducesTheCLibrarySequence)
{
    for (uint32_t seed : { 0u, 1u, 3u, 12345u, 0xFFFFFFFFu }) {
        TPRunRandom run(seed);
        // Both generators start from the same seed and are drawn in lockstep; ASSERT stops at the
        // first difference.
        srandom(seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(run.random(), static_cast<int32_t>(::random())) << seed << " " << i;
        TPRunRandom again(seed);
        srand(seed);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(static_cast<int>(again.nextDraw()), rand()) << seed << " " << i;
    }
}

} // namespace

#include "TavoloProducer/catalogues/common/TPScriptEvaluator.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

TEST(Utilities, TheCataloguesRunScriptsThroughTheProducerOnceADocumentExists)
{
    // The document must stay alive during the call. The second argument sets layerWidth to 640
    // before the expression halves it.
    auto doc = TPDocument::document();
    EXPECT_EQ(*TPEvaluateScript(fnd::String("[layerWidth / 2, 1]"), fnd::String("layerWidth=640;"), nullptr), fnd::String("(320,1)"));
}
