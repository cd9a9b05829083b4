#pragma once
// The vocabulary shared by every part of the expression language: operator and
// function types with their tables, the text segment that the parser passes
// around (ParseInfo), the result of an operator scan (OperatorInfo), and the
// sample arrays of many-sample evaluation.
// Ownership: ParseInfo points into the caller's text and never owns it; a
// SampleArray owns its doubles.
// Threads: the tables are immutable.

#include <cstdint>
#include <memory>

class FunctionInterpreter;

/// Operator types; a lower priority binds more loosely and is split first.
enum OperatorType : int32_t {
    kNoOperator = 0,
    kReservedOperator = 1,
    kNegateOperator = 2,
    kPlusOperator = 3,
    kMinusOperator = 4,
    kMultiplyOperator = 5,
    kDivideOperator = 6,
    kModulusOperator = 7,
    kPowerOperator = 8,
    kIsLessThanOperator = 9,
    kIsGreaterThanOperator = 10,
    kIsEqualToOperator = 11,
    kIsNotEqualToOperator = 12,
    kIsLessThanOrEqualToOperator = 13,
    kIsGreaterThanOrEqualToOperator = 14,
    kAndOperator = 15,
    kOrOperator = 16,
    kNotOperator = 17,
    kBitwiseAndOperator = 18,
    kBitwiseInclusiveOrOperator = 19,
    kBitwiseExclusiveOrOperator = 20,
    kBitwiseComplimentOperator = 21,
    kThenElseOperator = 22,
    kIfOperator = 23,
};

/// Priorities of the operator types, indexed by type.
inline constexpr int16_t kPriorityArray[24] = {
    0, 14, 14, 10, 10, 11, 11, 11, 12, 9, 9, 8, 8, 9, 9, 4, 3, 13, 7, 5, 6, 13, 2, 1,
};

/// Function types; kFunctionNames holds the upper-case name of each.
enum FunctionType : int32_t {
    kUnknownFunction = 0,
    kLnFunction = 1,
    kLogFunction = 2,
    kExpFunction = 3,
    kAbsFunction = 4,
    kSqrtFunction = 5,
    kNegFunction = 6,
    kRandomFunction = 7,
    kSinFunction = 8,
    kCosFunction = 9,
    kTanFunction = 10,
    kSecFunction = 11,
    kCscFunction = 12,
    kCotFunction = 13,
    kArcSinFunction = 14,
    kArcCosFunction = 15,
    kArcTanFunction = 16,
    kArcSecFunction = 17,
    kArcCscFunction = 18,
    kArcCotFunction = 19,
    kHSinFunction = 20,
    kHCosFunction = 21,
    kHTanFunction = 22,
    kHSecFunction = 23,
    kHCscFunction = 24,
    kHCotFunction = 25,
    kNotFunction = 26,
    kBitwiseComplimentFunction = 27,
    kCeilingFunction = 28,
    kFloorFunction = 29,
    kArcTan2Function = 30,
    kMinFunction = 31,
    kMaxFunction = 32,
};

inline constexpr const char* kFunctionNames[33] = {
    "???", "LN", "LOG", "EXP", "ABS", "SQRT", "NEG", "RAND", "SIN", "COS", "TAN",
    "SEC", "CSC", "COT", "ASIN", "ACOS", "ATAN", "ASEC", "ACSC", "ACOT", "SINH",
    "COSH", "TANH", "SECH", "CSCH", "COTH", "!", "~", "CEIL", "FLOOR", "ATAN2",
    "MIN", "MAX",
};

inline constexpr const char* kPredefinedConstants[4] = { "PI", "E", "TRUE", "FALSE" };
inline constexpr double kPredefinedConstantValues[4] = {
    3.141592653589793, 2.718281828459045, 1.0, 0.0,
};

/// Deepest nesting of parentheses, function calls, unary operators and
/// operators of different priorities that the parser accepts; deeper text
/// fails with kSyntaxError instead of exhausting the stack (the parser recurses
/// once per level). A chain of operators of one priority, such as "a*b*c",
/// is one level however long it is: the parser builds it in a loop.
inline constexpr int kMaxNestingDepth = 256;

/// Deepest tree that the parser builds, in levels below the top node. A chain
/// of n operators of one priority is a tree n levels deep. Simplification,
/// binding, copies, array evaluation and destruction loop along such chains,
/// but single evaluation, IsConstant, comparison and most derivative rules
/// recurse once per level, so deeper text fails with kSyntaxError instead of
/// exhausting the stack. Any formula of 10,000 operands stays well within it.
inline constexpr int kMaxTreeDepth = 20000;

/// A segment of the formula under parse: first .. last inclusive, empty when
/// last < first. Offsets of errors are measured from text.
struct ParseInfo {
    const char* text = nullptr;
    const char* first = nullptr;
    const char* last = nullptr;
    FunctionInterpreter* root = nullptr;  ///< interpreter that new variables register with; not owned
    int depth = 0;                        ///< nesting level of this segment in the whole text
    int treeDepth = 0;                    ///< level of this segment's node in the tree (0: the top node)
};

/// Result of scanning a segment for the operator to split at.
struct OperatorInfo {
    OperatorType type = kNoOperator;
    const char* position = nullptr;
    int32_t length = 1;
    int16_t priority = 0;
};

/// Samples of a many-sample evaluation; null means "no array".
using SampleArray = std::unique_ptr<double[]>;
