// The text parser: grouping, numbers, names, and the code and offsets of every
// structural error.

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/Constant.hpp"
#include "common/expression/OneArgumentFunctions.hpp"
#include "common/expression/Variable.hpp"
#include "common/expression/tests/ExpressionTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace expression_test;

namespace {

struct ValueCase {
    const char* text;
    double value;
};

} // namespace

TEST(Parser, GroupingNumbersAndConstants)
{
    const ValueCase cases[] = {
        { "2^3^2", 64 },          // every binary operator groups from the left
        { "-2^2", 4 },            // unary minus binds tighter than "^"
        { "2^-1", 0.5 },
        { "10-4-3", 3 },
        { "0x10", 16 },
        { "1.5e-3", 0.0015 },     // one number, not a subtraction
        { "e-1", 2.718281828459045 - 1 },
        { "+5", 5 },              // a unary plus stays in the number
        { "((2))", 2 },
        { "=1+2", 3 },            // one leading "=" is skipped
        { "pi", 3.141592653589793 },
        { "Pi", 3.141592653589793 },
        { "TRUE+true", 2 },
        { "-(-3)", 3 },
        { "sin(a+b)*2", 0 },      // an operator inside parentheses never splits the outer text
        { "2*3 + 4", 10 },
        { "1 < 2 == 1", 1 },      // "<" binds tighter than "=="
        { "1 || 0 && 0", 1 },     // "&&" binds tighter than "||"
        { "6 & 3 | 8", 10 },
        { "6 !& 3", 5 },          // "!&" is the exclusive or
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valueOf(c.text), c.value);
    }
    EXPECT_TRUE(std::isinf(valueOf("inf")));
    EXPECT_TRUE(std::isnan(valueOf("nan")));
}

TEST(Parser, AnExponentFollowsTheDigitsOfANumber)
{
    // An "e" or "E" right after the digits of a number starts its exponent;
    // anywhere else it is Euler's number (or part of a name) and a sign after
    // it is an operator.
    const double e = 2.718281828459045;
    const ValueCase cases[] = {
        { "2*E-1", 2 * e - 1 },
        { "2 * E - 1", 2 * e - 1 },
        { "E+1", e + 1 },
        { "-E-(1)", -e - 1 },
        { "1-e-1", 1 - e - 1 },
        { "E-E", 0 },
        { "E*E", e * e },
        { "e-1", e - 1 },
        { "(E)-1", e - 1 },
        { "2E-1", 0.2 },
        { "2E+1", 20 },
        { "2e-1*E", 0.2 * e },
        { "1e3", 1000 },
        { "1.5e-3", 0.0015 },
        { "1.5e+3", 1500 },
        { ".5e-1", 0.05 },
        { "3.e-2", 0.03 },
        { "0x1e-1", 29 },  // a hexadecimal digit, not an exponent
        { "TRUE-1", 0 },   // the "e" of a constant's name
        { "false+1", 1 },
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valueOf(c.text), c.value);
    }
    EXPECT_EQ(valueOf("x2e-1", { { "x2e", 5 } }), 4);  // the "e" ends a name
    EXPECT_EQ(valueOf("x*e-1", { { "x", 2 } }), 2 * e - 1);
    EXPECT_EQ(valueOf("x*10E-1", { { "x", 3 } }), 3);
    EXPECT_EQ(buildError("1e-"), kSyntaxError);
    EXPECT_EQ(buildError("2*E-"), kEmptyExpression);  // a subtraction without its right side
}

TEST(Parser, NamesAreVariablesAndCaseRulesHold)
{
    FunctionInterpreter interpreter("2x + a.b + Time + time + X + x");
    const char* expected[] = { "2x", "a.b", "Time", "time", "X", "x" };
    ASSERT_EQ(interpreter.GetNumberOfVariables(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(interpreter.GetVariableName(i), expected[i]);

    // "+x" names a variable "+x"; "time-1" is a subtraction.
    FunctionInterpreter plusName("+x");
    EXPECT_STREQ(plusName.GetVariableName(0), "+x");
    EXPECT_EQ(valueOf("time-1", { { "time", 5 } }), 4);

    // Function names ignore case and a blank before "(".
    FunctionInterpreter upper("SIN(x)"), lower("sin (x)"), mixed("Sin(x)");
    EXPECT_TRUE(upper == lower);
    EXPECT_TRUE(upper == mixed);
}

TEST(Parser, ConditionalsGroupAtTheRightmostQuestionMark)
{
    EXPECT_EQ(valueOf("c ? 1 : 2", { { "c", 0 } }), 2);
    EXPECT_EQ(valueOf("c ? 1 : 2", { { "c", 5 } }), 1);
    // "a ? b : c ? d : f" is "(a ? b : c) ? d : f".
    EXPECT_EQ(valueOf("a ? b : c ? d : f", { { "a", 0 }, { "b", 1 }, { "c", 0 }, { "d", 7 }, { "f", 9 } }), 9);
    EXPECT_EQ(valueOf("a ? b : c ? d : f", { { "a", 1 }, { "b", 1 }, { "c", 0 }, { "d", 7 }, { "f", 9 } }), 7);
    EXPECT_EQ(valueOf("a ? b : c ? d : f", { { "a", 1 }, { "b", 0 }, { "c", 5 }, { "d", 7 }, { "f", 9 } }), 9);
}

TEST(Parser, TreeShapes)
{
    FunctionInterpreter difference("a-b-c");
    const auto* top = dynamic_cast<const MinusOperator*>(difference.GetExpression());
    ASSERT_TRUE(top);
    EXPECT_TRUE(dynamic_cast<const MinusOperator*>(top->GetLeft()));  // (a-b)-c
    EXPECT_TRUE(top->GetRight()->IsAVariable());

    FunctionInterpreter parenthesised("((x))");
    EXPECT_TRUE(parenthesised.GetExpression()->IsAVariable());

    FunctionInterpreter negated("-(-a)");
    const auto* outer = dynamic_cast<const NegFunction*>(negated.GetExpression());
    ASSERT_TRUE(outer);
    EXPECT_TRUE(dynamic_cast<const NegFunction*>(outer->GetArgument()));
}

TEST(Parser, StructuralErrorsHaveTheirCodesAndOffsets)
{
    struct Case {
        const char* text;
        int code;
        long start;  // -2: not checked
        long end;
    };
    const Case cases[] = {
        { "", kEmptyExpression, -2, -2 },
        { "   ", kEmptyExpression, -2, -2 },
        { "()", kEmptyExpression, -2, -2 },
        { "a+", kEmptyExpression, 2, 1 },
        { "*a", kEmptyExpression, 0, -1 },
        { "a=b", kUnknownOperatorType, 1, 1 },
        { "==x", kUnknownOperatorType, 1, 1 },
        { "--a", kSyntaxError, 0, 0 },
        { "!!a", kSyntaxError, 0, 0 },
        { "-!a", kSyntaxError, 0, 0 },
        { "1e-", kSyntaxError, 2, 2 },
        { "a*-", kSyntaxError, 2, 2 },
        { "2 x", kOperatorAnticipated, 1, 1 },
        { "sin x", kOperatorAnticipated, 3, 3 },
        { "(a)(b)", kOperatorAnticipated, 2, 3 },
        { "(a)b", kSyntaxError, 2, 3 },
        { "foo(x)", kUnknownFunctionType, 0, 3 },
        { "2(x)", kUnknownFunctionType, 0, 1 },
        { "+(x)", kUnknownFunctionType, 0, 1 },
        { "sinhxy(x)", kUnknownFunctionType, 0, 6 },  // six letters or more match nothing
        { "(a+b", kUnbalancedParenthesis, 0, 0 },
        { "a+b)", kUnbalancedParenthesis, 3, 3 },
        { "1 : 2", kMissingQuestionMark, -1, -1 },
        { "c ? 1", kMissingColon, 4, 4 },
        { "ATAN2(a, b, c)", kExtraArgument, 11, 12 },
        { "ATAN2(a, MIN(b, c))", kExtraArgument, -2, -2 },
        { "ATAN2(, x)", kEmptyExpression, -2, -2 },
        { "ATAN2(y, )", kEmptyExpression, -2, -2 },
        { "ATAN2(x)", kEmptyExpression, -2, -2 },
        { "MAX()", kEmptyExpression, -2, -2 },
        { "MIN(a,,b)", kEmptyExpression, -2, -2 },
        { "MIN(,a)", kEmptyExpression, -2, -2 },
        { "MAX(x, )", kEmptyExpression, -2, -2 },
        { "1/0", kDivisionByZero, -1, -1 },      // constants are folded while building
        { "x+ln(-1)", kLnOfNegative, -1, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParseErrorMsg error;
        EXPECT_EQ(buildError(c.text, &error), c.code);
        if (c.start != -2) {
            EXPECT_EQ(error.start, c.start);
            EXPECT_EQ(error.end, c.end);
        }
        EXPECT_EQ(gParseError.type, error.type);
    }
    EXPECT_EQ(buildError("ATAN2(MIN(a, b), c)"), 0);
    EXPECT_EQ(buildError("ATAN2((y), (x))"), 0);
    EXPECT_EQ(buildError("MIN(a)"), 0);
}

TEST(Parser, NullTextIsAnEmptyExpression)
{
    try {
        FunctionInterpreter interpreter(static_cast<const char*>(nullptr));
        FAIL() << "built from a null text";
    } catch (const ParseErrorMsg& error) {
        EXPECT_EQ(error.type, kEmptyExpression);
        EXPECT_EQ(error.start, -1);
    }
}

TEST(ParseError, TextsOfEveryCode)
{
    const char* texts[] = {
        "Unknown Parser Error Type!",
        "Division by zero",
        "Square root of a negative number is not allowed",
        "Log of a negative number is not allowed",
        "Ln of a negative number is not allowed",
        "Out of Memory.\n",
        "ArcSine of a |number| > 1 not allowed",
        "ArcCosine of a |number| > 1 not allowed",
        "ArcSecant of a |number| < 1 not allowed",
        "ArcCosecant of a |number| < 1 not allowed",
        "ArcTangent of 0 not allowed",
        "It is not possible to find a derivative for this expression",
        "Tangent of (2n+1)*pi/2 is infinite",
        "Cotangent of n*pi/2 is infinite",
        "Secant of (2n+1)*pi/2 is infinite",
        "Cosecant of n*pi/2 is infinite",
        "Infinite Hyperbolic Tangent",
        "Infinite Hyperbolic Secant",
        "Infinite Hyperbolic Cosecant",
        "Infinite Hyperbolic Cotangent",
        "Unknown variable",
        "Syntax Error: Empty Expression",
        "Syntax Error: Operator anticipated",
        "Syntax Error",
        "Unbalanced parenthesis",
        "Unknown Function type",
        "Unknown Operator type",
        "Missing ? in ?: operator",
        "Missing : in ?: operator",
        "Unknown Parser Error Type!",  // 29 has no text of its own
        "Unknown Parser Error Type!",
    };
    for (int code = 0; code <= 30; ++code) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(_ErrorToString(ParseErrorMsg { static_cast<ParseErrorType>(code), -1, -1 }), texts[code]);
    }
}
