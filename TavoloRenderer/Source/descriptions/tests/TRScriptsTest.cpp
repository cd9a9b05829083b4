// Description scripts in the library's shared JavaScript context, attributed
// text structures, and the debug printer.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TRLibraryFixture.hpp"

#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Geometry.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using fnd::String;
using fnd::Value;

std::string run(const char* script, const fnd::Dictionary* attributes = nullptr, const char* header = "")
{
    auto result = TRUtilities::executeScript(String(script), String(header), attributes);
    return result ? std::string(result->utf8()) : std::string("nil");
}

} // namespace

TEST(TRScripts, SizeScriptWithHeader)
{
    auto result = TRUtilities::executeScript(
        String("[layerWidth / 2, layerHeight]"), String("layerWidth=640; layerHeight=480;"), nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "(320,480)");
    fnd::Size size = fnd::sizeFromString(result->utf8());
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 480);
    // The completion value of any kind, as text.
    EXPECT_EQ(run("1.5 + 1"), "(2.5)");
    EXPECT_EQ(run("undefined"), "(undefined)");
}

TEST(TRScripts, AttributeLines)
{
    auto attributes = fnd::Dictionary::create({
        { Value("lineBreaks"), Value("two\nwords\r\xE2\x80\xA8" "and\xE2\x80\xA9" "more") },
        { Value("quoted"), Value("say \"hi\" \\ back") },
        { Value("half"), Value(0.5) },
        { Value("single"), Value(0.1f) },
        { Value("flag"), Value(true) },
        { Value("count"), Value(int64_t(-3)) },
        { Value("notANumber"), Value(std::nan("")) },
        { Value("far"), Value(-std::numeric_limits<double>::infinity()) },
        { Value("list"), fnd::Array::create({ Value(1), Value(2) }) },
        { Value("a-b"), Value(1) },
        { Value("9lives"), Value(1) },
        { Value("$ok_1"), Value(2) },
    });
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        { "lineBreaks", "(twowordsandmore)" }, // every line terminator removed
        { "quoted", "(say \"hi\" \\ back)" }, // still one literal
        { "typeof half + half", "(number0.5)" },
        { "single", "(0.1)" },
        { "flag", "(1)" }, // a boolean yes is 1
        { "count", "(-3)" },
        { "notANumber", "(NaN)" },
        { "far", "(-Infinity)" },
        { "typeof list", "(undefined)" }, // arrays give no line
        { "typeof this['a-b'] + typeof this['9lives']", "(undefinedundefined)" }, // not identifiers
        { "$ok_1", "(2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script, attributes.get()), c.expected);
    }

    // Numbers keep JavaScript's form whatever the process's numeric locale.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(run("half * 2 + 0.25", attributes.get()), "(1.25)");
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(TRScripts, FailuresGiveNil)
{
    EXPECT_FALSE(TRUtilities::executeScript(std::nullopt, String("a = 1;"), nullptr));
    EXPECT_EQ(run("1 +"), "nil"); // syntax error
    EXPECT_EQ(run("throw new Error('no')"), "nil");
    EXPECT_EQ(run("({ toString() { throw 1; } })"), "nil");
    // No host objects: nothing beyond the language itself.
    EXPECT_EQ(run("typeof require + typeof process + typeof window + typeof XMLHttpRequest"),
        "(undefinedundefinedundefinedundefined)");
}

TEST(TRScripts, GlobalsStayForLaterScripts)
{
    EXPECT_EQ(run("keptByFirstScript = 41; 0"), "(0)");
    EXPECT_EQ(run("keptByFirstScript + 1"), "(42)");
}

TEST(TRScripts, LongResultsAreCopiedWhole)
{
    // 60 two-byte characters and three full-precision numbers: well past 49 bytes.
    std::string accents;
    for (int i = 0; i < 60; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(run("'\\u00e9'.repeat(60)"), "(" + accents + ")");
    EXPECT_EQ(run("[1/3, 2/3, 1/7]"), "(0.3333333333333333,0.6666666666666666,0.14285714285714285)");
}

TEST(TRScripts, RunawayScriptStopsAtTheTimeLimit)
{
    const double saved = TRUtilities::scriptTimeLimit();
    EXPECT_EQ(saved, 0.5);
    TRUtilities::setScriptTimeLimit(0.05);
    TRUtilities::setScriptTimeLimit(0); // refused
    EXPECT_EQ(TRUtilities::scriptTimeLimit(), 0.05);
    {
        trtest::LogCapture log;
        EXPECT_EQ(run("while (1);"), "nil");
        EXPECT_EQ(log.count("time limit"), 1u);
    }
    // The context serves the next script as before.
    EXPECT_EQ(run("6 * 7"), "(42)");
    TRUtilities::setScriptTimeLimit(saved);
}

// Threads arriving together share the one context (made once) and are
// serialised: each sees its own header's assignment.
TEST(TRScripts, ConcurrentEvaluations)
{
    constexpr int kThreads = 4;
    constexpr int kRuns = 50;
    std::vector<int> wrong(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int k = 0; k < kRuns; ++k) {
                std::string header = "sharedWidth=" + std::to_string(i * 1000 + k) + ";";
                auto result = TRUtilities::executeScript(String("[sharedWidth, 1]"), String(header), nullptr);
                if (!result || *result != String("(" + std::to_string(i * 1000 + k) + ",1)"))
                    ++wrong[i];
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(wrong[i], 0) << "thread " << i;
}

TEST(TRAttributedText, RunsAndBack)
{
    auto bold = fnd::Dictionary::create({ { Value("NSFont"), Value("Helvetica-Bold") } });
    auto plain = fnd::Dictionary::create({ { Value("NSFont"), Value("Helvetica") } });
    auto text = fnd::AttributedString::createMutable(String("ab"), plain);
    text->setAttributes(bold, { 0, 1 });

    auto structure = TRUtilities::attributedTextWithAttributedString(*text);
    ASSERT_EQ(structure->count(), 2u);
    const char* expected[][2] = { { "a", "Helvetica-Bold" }, { "b", "Helvetica" } };
    for (size_t i = 0; i < 2; ++i) {
        auto run = structure->memberAtIndex(i).as<qc::Structure>();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->memberForKey("string").asString(), expected[i][0]);
        auto attributes = run->memberForKey("attributes").as<qc::Structure>(); // nested
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->memberForKey("NSFont").asString(), expected[i][1]);
    }
    auto back = TRUtilities::attributedStringWithAttributedText(*structure);
    EXPECT_TRUE(back->isEqual(*text));
    EXPECT_TRUE(back->isMutable());

    // Empty both ways, and runs that are not runs are skipped.
    EXPECT_EQ(TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(String()))->count(), 0u);
    EXPECT_EQ(TRUtilities::attributedStringWithAttributedText(*qc::Structure::create())->length(), 0u);
    auto odd = qc::Structure::create();
    odd->addMember(Value(3));
    odd->addMember(Value(qc::Structure::createWithDictionary(*fnd::Dictionary::create({ { Value("attributes"), Value(bold) } }))));
    odd->addMember(Value(fnd::Dictionary::create({ { Value("string"), Value("z") }, { Value("attributes"), Value(7) } })));
    auto kept = TRUtilities::attributedStringWithAttributedText(*odd);
    EXPECT_EQ(kept->string(), "z");
    EXPECT_EQ(kept->attributesAtIndex(0)->count(), 0u);
}

TEST(TRDebugPrinters, VertexLine)
{
    float buffer[12];
    for (int i = 0; i < 12; ++i)
        buffer[i] = i * 0.5f;
    int remaining = 11;
    trtest::LogCapture log;
    print3DcolorVertex(12, &remaining, buffer); // from buffer[1]
    EXPECT_EQ(remaining, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "->0.50 1.00 1.50 2.00 2.50 3.00 3.50 4.00 4.50 5.00 5.50 \n");
}
