// The one-argument function nodes. Each function is described once by a
// traits record: its value, the test that single evaluation raises on (the
// argument lies outside the domain) and the test that safe arrays pass (the
// argument lies inside it). The two differ only for not-a-number.

#include "common/expression/OneArgumentFunctions.hpp"

#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/detail/Numeric.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <cmath>

using namespace expression::detail;

namespace {

// The argument is evaluated first, so an error inside it surfaces before this function's own test.
// SQRT(-4) raises kSqrtOfNegative, while a not-a-number argument passes the test and comes back as
// not-a-number.
template<class F>
double evaluateOne(const Parser& argument)
{
    const double x = argument.Evaluate();
    if (F::singleFails(x))
        Parser::ThrowError(F::code, -1, -1);
    return F::value(x);
}

// Overwrites the argument's samples in place, so a chain of functions needs no further arrays.
// Nothing is tested: a sample of -1 under Sqrt becomes not-a-number and 0 under Ln becomes
// -infinity.
template<class F>
SampleArray evaluateOneMultiple(const Parser& argument, int count)
{
    SampleArray samples = argument.EvaluateMultiple(count);
    // A null array from the argument is passed up unchanged.
    if (!samples)
        return nullptr;
    for (int i = 0; i < count; ++i)
        samples[i] = F::value(samples[i]);
    return samples;
}

// For samples {4, -1, 9} under Sqrt the result is {2, -1, 3}, with only the middle flag set to
// kSqrtOfNegative. A failed sample keeps the argument's value, so callers must consult the flags
// before using it. flags must hold count entries.
template<class F>
SampleArray evaluateOneSafely(const Parser& argument, unsigned char* flags, int count)
{
    // The argument fills in its flags first, so the loop below already sees its failures.
    SampleArray samples = argument.EvaluateMultipleSafely(flags, count);
    if (!samples)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        // A nonzero flag means that something has already failed for this sample; skipping it
        // keeps the earlier error code.
        if (flags[i] != 0)
            continue;
        if (F::safeValid(samples[i]))
            samples[i] = F::value(samples[i]);
        else
            flags[i] = static_cast<unsigned char>(F::code);
    }
    return samples;
}

/// A function without a domain test.
struct Total {
    // Both tests below accept every input, so this code is never raised or stored.
    static constexpr ParseErrorType code = kNoError;
    static bool singleFails(double) { return false; }
    static bool safeValid(double) { return true; }
};

// Zero is outside the domain as well as negative numbers. For not-a-number both comparisons are
// false, so single evaluation returns it while safe arrays flag it.
struct Ln {
    static constexpr ParseErrorType code = kLnOfNegative;
    static double value(double x) { return std::log(x); }
    static bool singleFails(double x) { return x <= 0; }
    static bool safeValid(double x) { return x > 0; }
};
// Base ten with the same domain as Ln: 1000 gives 3.
struct Log {
    static constexpr ParseErrorType code = kLogOfNegative;
    static double value(double x) { return std::log10(x); }
    static bool singleFails(double x) { return x <= 0; }
    static bool safeValid(double x) { return x > 0; }
};
struct Exp : Total { static double value(double x) { return std::exp(x); } };
struct Abs : Total { static double value(double x) { return std::fabs(x); } };
// Zero belongs to the domain here, unlike for the logarithms.
struct Sqrt {
    static constexpr ParseErrorType code = kSqrtOfNegative;
    static double value(double x) { return std::sqrt(x); }
    static bool singleFails(double x) { return x < 0; }
    static bool safeValid(double x) { return x >= 0; }
};
struct Neg : Total { static double value(double x) { return -x; } };
// Arguments are in degrees and std::sin expects radians, hence rad: 30 gives 0.5.
struct Sin : Total { static double value(double x) { return std::sin(rad(x)); } };
struct Cos : Total { static double value(double x) { return std::cos(rad(x)); } };

/// Functions that are infinite where test(x) is exactly 0 (not-a-number passes).
template<ParseErrorType Code, double (*Test)(double)>
struct InfiniteAtZero {
    // A derived record supplies only value; the code and both tests come from the template
    // arguments. Test is the function whose zeros are the poles, usually the divisor.
    static constexpr ParseErrorType code = Code;
    static bool singleFails(double x) { return Test(x) == 0; }
    static bool safeValid(double x) { return !(Test(x) == 0); }
};
// These wrappers give the template parameter Test a plain double(double) function and, for the
// first three, include the conversion from degrees.
double cosDegrees(double x) { return std::cos(rad(x)); }
double sinDegrees(double x) { return std::sin(rad(x)); }
double tanDegrees(double x) { return std::tan(rad(x)); }
double coshOf(double x) { return std::cosh(x); }
double sinhOf(double x) { return std::sinh(x); }
double tanhOf(double x) { return std::tanh(x); }

// The tangent is sine over cosine, so its poles are the zeros of the cosine, the same test as for
// Sec.
struct Tan : InfiniteAtZero<kTanInfinite, cosDegrees> { static double value(double x) { return std::tan(rad(x)); } };
struct Sec : InfiniteAtZero<kSecInfinite, cosDegrees> { static double value(double x) { return 1 / std::cos(rad(x)); } };
struct Csc : InfiniteAtZero<kCscInfinite, sinDegrees> { static double value(double x) { return 1 / std::sin(rad(x)); } };
// The poles are where the sine, and with it the tangent, is 0: an argument of 0 raises in single
// evaluation and is flagged in safe arrays.
struct Cot {
    static constexpr ParseErrorType code = kCotInfinite;
    static double value(double x) { return 1 / std::tan(rad(x)); }
    static bool singleFails(double x) { return sinDegrees(x) == 0; }
    static bool safeValid(double x) { return !(tanDegrees(x) == 0); }
};
/// |x| <= 1 domains (asin, acos).
template<ParseErrorType Code>
struct UnitInterval {
    // Both ends are included, so asin(1) is accepted and gives 90. Not-a-number fails neither
    // comparison of singleFails but also misses safeValid, so only safe arrays report it.
    static constexpr ParseErrorType code = Code;
    static bool singleFails(double x) { return x > 1 || x < -1; }
    static bool safeValid(double x) { return x >= -1 && x <= 1; }
};
/// |x| >= 1 domains (asec, acsc).
template<ParseErrorType Code>
struct OutsideUnitInterval {
    // The ends -1 and 1 are valid. Rejecting everything between them also rejects 0, so the 1 / x
    // of ArcSec and ArcCsc is not reached with 0 after a test.
    static constexpr ParseErrorType code = Code;
    static bool singleFails(double x) { return x > -1 && x < 1; }
    static bool safeValid(double x) { return x <= -1 || x >= 1; }
};
struct ArcSin : UnitInterval<kArcSinDomain> { static double value(double x) { return deg(std::asin(x)); } };
struct ArcCos : UnitInterval<kArcCosDomain> { static double value(double x) { return deg(std::acos(x)); } };
struct ArcTan : Total { static double value(double x) { return deg(std::atan(x)); } };
// Computed through the reciprocal: 2 gives acos(0.5) = 60 degrees, and -2 gives 120.
struct ArcSec : OutsideUnitInterval<kArcSecDomain> { static double value(double x) { return deg(std::acos(1 / x)); } };
struct ArcCsc : OutsideUnitInterval<kArcCscDomain> { static double value(double x) { return deg(std::asin(1 / x)); } };
// Lets ArcCot reuse InfiniteAtZero with the argument itself as the tested quantity.
double identity(double x) { return x; }
// Results lie between -90 and 90 degrees and take the sign of x: 1 gives 45 and -1 gives -45, not
// 135.
struct ArcCot : InfiniteAtZero<kArcTanOfZero, identity> { static double value(double x) { return deg(std::atan(1 / x)); } };
struct HSin : Total { static double value(double x) { return std::sinh(x); } };
struct HCos : Total { static double value(double x) { return std::cosh(x); } };
struct HTan : InfiniteAtZero<kHTanInfinite, coshOf> { static double value(double x) { return std::tanh(x); } };
struct HSec : InfiniteAtZero<kHSecInfinite, coshOf> { static double value(double x) { return 1 / std::cosh(x); } };
// sinh is 0 only at x = 0, so that is the one argument rejected; HCot does the same through tanh.
struct HCsc : InfiniteAtZero<kHCscInfinite, sinhOf> { static double value(double x) { return 1 / std::sinh(x); } };
struct HCot : InfiniteAtZero<kHCotInfinite, tanhOf> { static double value(double x) { return 1 / std::tanh(x); } };
// Any nonzero input gives 0, not-a-number included, because it does not compare equal to 0.
// Negative zero does, and gives 1.
struct Not : Total { static double value(double x) { return x == 0 ? 1.0 : 0.0; } };
// Works on a 64-bit integer and returns to double: 5 becomes -6, since ~n is -n - 1. Beyond 2^53 a
// double cannot hold every integer, so the result may be rounded.
struct Compliment : Total { static double value(double x) { return static_cast<double>(~toInt64(x)); } };
// Rounds towards +infinity, so -1.5 gives -1, where Floor gives -2.
struct Ceiling : Total { static double value(double x) { return std::ceil(x); } };
struct Floor : Total { static double value(double x) { return std::floor(x); } };

} // namespace

// Ties one node class to one traits record for all three kinds of evaluation, so they cannot drift
// apart in value. mArgument is dereferenced unchecked and must be set. A further function needs a
// traits record, a line in the list below, a declaration in the header and a PartialDerivative in
// OneArgumentDerivatives.cpp.
#define TP_DEFINE_ONE_ARGUMENT_FUNCTION(ClassName, Traits, Type)                                  \
    double ClassName::Evaluate() const { return evaluateOne<Traits>(*mArgument); }                \
    SampleArray ClassName::EvaluateMultiple(int count) const                                      \
    {                                                                                             \
        return evaluateOneMultiple<Traits>(*mArgument, count);                                    \
    }                                                                                             \
    SampleArray ClassName::EvaluateMultipleSafely(unsigned char* flags, int count) const          \
    {                                                                                             \
        return evaluateOneSafely<Traits>(*mArgument, flags, count);                               \
    }                                                                                             \
    FunctionType ClassName::GetFunctionType() const { return Type; }

// Each line must name the matching class, record and type; the compiler does not notice two
// swapped records, because they all have the same shape.
TP_DEFINE_ONE_ARGUMENT_FUNCTION(LnFunction, Ln, kLnFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(LogFunction, Log, kLogFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ExpFunction, Exp, kExpFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(AbsFunction, Abs, kAbsFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(SqrtFunction, Sqrt, kSqrtFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(NegFunction, Neg, kNegFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(SinFunction, Sin, kSinFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(CosFunction, Cos, kCosFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(TanFunction, Tan, kTanFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(SecFunction, Sec, kSecFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(CscFunction, Csc, kCscFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(CotFunction, Cot, kCotFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcSinFunction, ArcSin, kArcSinFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcCosFunction, ArcCos, kArcCosFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcTanFunction, ArcTan, kArcTanFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcSecFunction, ArcSec, kArcSecFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcCscFunction, ArcCsc, kArcCscFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(ArcCotFunction, ArcCot, kArcCotFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HSinFunction, HSin, kHSinFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HCosFunction, HCos, kHCosFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HTanFunction, HTan, kHTanFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HSecFunction, HSec, kHSecFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HCscFunction, HCsc, kHCscFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(HCotFunction, HCot, kHCotFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(NotFunction, Not, kNotFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(BitwiseCompliment, Compliment, kBitwiseComplimentFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(CeilingFunction, Ceiling, kCeilingFunction)
TP_DEFINE_ONE_ARGUMENT_FUNCTION(FloorFunction, Floor, kFloorFunction)

#undef TP_DEFINE_ONE_ARGUMENT_FUNCTION
