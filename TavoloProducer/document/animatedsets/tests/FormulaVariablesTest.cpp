#include "TavoloProducer/document/animatedsets/TPFormulaVariables.hpp"

#include <gtest/gtest.h>

TEST(FormulaVariables, ReplacesWholeIdentifiersWithParenthesisedValues)
{
    auto variables = fnd::Dictionary::createMutable();
    variables->setObject(fnd::Value(2.0), fnd::Value("t"));
    variables->setObject(fnd::Value(0.5), fnd::Value("r"));
    variables->setObject(fnd::Value(-1.5), fnd::Value("radius"));
    variables->setObject(fnd::Value("text"), fnd::Value("label"));
    struct Case {
        const char* formula;
        const char* expected;
    } cases[] = {
        { "t * time", "(2.000000) * time" }, // "t" leaves "time" alone
        { "sqrt(r)", "sqrt((0.500000))" }, // "r" leaves "sqrt" alone
        { "1 - radius", "1 - (-1.500000)" }, // never "--"
        { "radius2 + t2 + 2t", "radius2 + t2 + 2t" }, // longer names and number suffixes
        { "label + r", "label + (0.500000)" }, // a non-number variable is not a value
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPFormulaWithVariables(c.formula, *variables).str(), c.expected) << c.formula;
}
