// Texts of the expression language's error codes.

#include "common/expression/ParseError.hpp"

// Keeps one error record for each thread and turns error codes into fixed English texts. The
// lookup depends only on the error passed to it and does not consult the record.
thread_local ParseErrorMsg gParseError;

const char* _ErrorToString(const ParseErrorMsg& error)
{
    // Only the type selects the text; the offsets are not part of it, so a caller that wants to
    // show the position must add it. The results are string literals: they stay valid for the
    // whole run and must not be freed or changed.
    switch (error.type) {
    case kDivisionByZero: return "Division by zero";
    case kSqrtOfNegative: return "Square root of a negative number is not allowed";
    case kLogOfNegative: return "Log of a negative number is not allowed";
    case kLnOfNegative: return "Ln of a negative number is not allowed";
    // This is the one text that ends with a line break, which matters to callers that append their
    // own.
    case kOutOfMemory: return "Out of Memory.\n";
    case kArcSinDomain: return "ArcSine of a |number| > 1 not allowed";
    case kArcCosDomain: return "ArcCosine of a |number| > 1 not allowed";
    case kArcSecDomain: return "ArcSecant of a |number| < 1 not allowed";
    case kArcCscDomain: return "ArcCosecant of a |number| < 1 not allowed";
    case kArcTanOfZero: return "ArcTangent of 0 not allowed";
    case kNoDerivative: return "It is not possible to find a derivative for this expression";
    case kTanInfinite: return "Tangent of (2n+1)*pi/2 is infinite";
    case kCotInfinite: return "Cotangent of n*pi/2 is infinite";
    case kSecInfinite: return "Secant of (2n+1)*pi/2 is infinite";
    case kCscInfinite: return "Cosecant of n*pi/2 is infinite";
    case kHTanInfinite: return "Infinite Hyperbolic Tangent";
    case kHSecInfinite: return "Infinite Hyperbolic Secant";
    case kHCscInfinite: return "Infinite Hyperbolic Cosecant";
    case kHCotInfinite: return "Infinite Hyperbolic Cotangent";
    case kUnknownVariable: return "Unknown variable";
    case kEmptyExpression: return "Syntax Error: Empty Expression";
    case kOperatorAnticipated: return "Syntax Error: Operator anticipated";
    case kSyntaxError: return "Syntax Error";
    case kUnbalancedParenthesis: return "Unbalanced parenthesis";
    case kUnknownFunctionType: return "Unknown Function type";
    case kUnknownOperatorType: return "Unknown Operator type";
    case kMissingQuestionMark: return "Missing ? in ?: operator";
    case kMissingColon: return "Missing : in ?: operator";
    // kNoError also ends here, so test for it before asking for a text. A new code gets this text
    // until it has a case above.
    default: return "Unknown Parser Error Type!";
    }
}
