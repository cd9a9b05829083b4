#pragma once
// The error model of the expression language: the error codes, the one
// exception type thrown by the engine (ParseErrorMsg) and the table of texts.
// Ownership: plain values.
// Threads: immutable texts; gParseError is per thread (each thread sees the last
// error it raised itself), so parsing on several threads at once is race-free.


/// Error codes of the expression language. Codes 1 to 19 come from computing
/// values, 20 from variable lookups, 21 to 29 from the structure of a formula.
enum ParseErrorType : int {
    kNoError = 0,
    kDivisionByZero = 1,
    kSqrtOfNegative = 2,
    kLogOfNegative = 3,
    kLnOfNegative = 4,
    kOutOfMemory = 5,
    kArcSinDomain = 6,
    kArcCosDomain = 7,
    kArcSecDomain = 8,
    kArcCscDomain = 9,
    kArcTanOfZero = 10,
    kNoDerivative = 11,
    kTanInfinite = 12,
    kCotInfinite = 13,
    kSecInfinite = 14,
    kCscInfinite = 15,
    kHTanInfinite = 16,
    kHSecInfinite = 17,
    kHCscInfinite = 18,
    kHCotInfinite = 19,
    kUnknownVariable = 20,
    kEmptyExpression = 21,
    kOperatorAnticipated = 22,
    kSyntaxError = 23,
    kUnbalancedParenthesis = 24,
    kUnknownFunctionType = 25,
    kUnknownOperatorType = 26,
    kMissingQuestionMark = 27,
    kMissingColon = 28,
    kExtraArgument = 29,
};

/// The only exception type of the engine, thrown by value and caught by
/// reference. Offsets are character offsets into the whole formula text, -1
/// when the error is not tied to text.
struct ParseErrorMsg {
    ParseErrorType type = kNoError;
    long start = -1;
    long end = -1;
};

/// The last error raised on the calling thread (kept for debugging; nothing in
/// the engine reads it).
extern thread_local ParseErrorMsg gParseError;

/// The fixed text of the error's code; "Unknown Parser Error Type!" for any
/// code without one (29 included).
const char* _ErrorToString(const ParseErrorMsg& error);
