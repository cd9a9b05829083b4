// Parser: defaults of the node base, node allocation, error reporting and the
// node factories used by code.

#include "common/expression/Parser.hpp"

#include "common/expression/ArcTan2Function.hpp"
#include "common/expression/ArithmeticOperators.hpp"
#include "common/expression/ComparisonOperators.hpp"
#include "common/expression/ConditionalOperators.hpp"
#include "common/expression/Constant.hpp"
#include "common/expression/LogicalOperators.hpp"
#include "common/expression/MinMaxFunctions.hpp"
#include "common/expression/OneArgumentFunctions.hpp"
#include "common/expression/RandomFunction.hpp"

#include <cstdlib>

// Gives nodes their default behaviour, their memory, their error reporting and the factories that
// build them from a type code. The defaults describe a node without operands or variables, and
// node classes override what differs. Simplification goes through SimplifyOperand, which lets an
// operand rewrite itself and then passes its slot to FoldOperand to become a Constant if possible.
// The factories take operands by value, so when one throws, the operands it was given are
// destroyed with it.
Parser::~Parser() = default;

void* Parser::operator new(std::size_t size)
{
    void* memory = std::malloc(size);
    // Failure arrives as ParseErrorMsg, not std::bad_alloc, and the handlers in FoldOperand and
    // ReplaceSelfWithConstant depend on that. It is thrown directly, so gParseError keeps its
    // earlier content.
    if (!memory)
        throw ParseErrorMsg { kOutOfMemory, 0, 0 };
    return memory;
}

// Must stay paired with the malloc above. The virtual destructor lets a delete through a Parser
// pointer work for derived nodes.
void Parser::operator delete(void* memory) noexcept
{
    if (memory)
        std::free(memory);
}

double Parser::Evaluate() const { return 0.0; }
SampleArray Parser::EvaluateMultiple(int) const { return nullptr; }
// The default leaves flags untouched, so a null result here comes without any error code.
SampleArray Parser::EvaluateMultipleSafely(unsigned char*, int) const { return nullptr; }
bool Parser::IsAConstant() const { return false; }
bool Parser::IsAVariable() const { return false; }
// A class whose value can change must override this. IsConstantWhenSimplified falls back on it,
// and FoldOperand would otherwise replace the node by a Constant of whatever Evaluate returns at
// that moment.
bool Parser::IsConstant() const { return true; }
int Parser::GetPriority() const { return 0; }
bool Parser::HasVariable(const char*) const { return false; }
// Refusing leaves newNode with the caller, which ReplaceSelfWith needs in order to put a detached
// operand back.
bool Parser::ReplaceArgument(Parser*, std::unique_ptr<Parser>&) { return false; }
void Parser::ReplaceVariableWithExpression(const char*, const Parser&) { }
void Parser::ReplaceVariableWithExpression(int, const Parser&) { }
void Parser::SetRoot(FunctionInterpreter*) { }
void Parser::Simplify() { }

std::unique_ptr<Parser> Parser::PartialDerivative(const char*) const
{
    ThrowError(kNoDerivative, -1, -1);
}

std::unique_ptr<Parser> Parser::MakeCopy() const
{
    ThrowError(kNoDerivative, -1, -1);
}

// Goes through the virtual operator==, so the two answers stay opposite when a class overrides
// only that one.
bool Parser::operator!=(const Parser& other) const { return !(*this == other); }
// By default a node equals only itself; two separate nodes of the same kind differ unless their
// class compares contents.
bool Parser::operator==(const Parser& other) const { return this == &other; }

void Parser::ThrowError(ParseErrorType type, long start, long end)
{
    // The record is written first because nothing after the throw runs.
    gParseError = { type, start, end };
    throw ParseErrorMsg { type, start, end };
}

void Parser::SimplifyOperand(std::unique_ptr<Parser>& slot)
{
    if (!slot)
        return;
    slot->Simplify();  // may replace the operand in slot
    // Simplify may have destroyed the node that slot held, so the slot itself is passed on and
    // read afresh; a pointer taken before the call could dangle.
    FoldOperand(slot);
}

void Parser::FoldOperand(std::unique_ptr<Parser>& slot)
{
    // The order matters: a Constant is left alone, which saves an allocation, and only then is the
    // node asked whether its simplified operands make it constant.
    if (!slot || slot->IsAConstant() || !slot->IsConstantWhenSimplified())
        return;
    // For 2 * 3 the value is 6 and the slot ends up holding Constant 6. Evaluation stands outside
    // the try block, so an error it throws reaches the caller with the slot still unchanged.
    const double value = slot->Evaluate();
    std::unique_ptr<Parser> constant;
    try {
        constant.reset(new Constant(value));
    } catch (const ParseErrorMsg&) {
        return;  // allocation failure: the operand stays as it was
    }
    // The owner of slot must be this node, since the new Constant gets it as parent. The
    // assignment below then destroys the old operand with its whole subtree.
    constant->mParent = this;
    slot = std::move(constant);
}

namespace {

template<class T>
std::unique_ptr<Parser> makeFunction(std::unique_ptr<Parser> argument)
{
    // T allocates through Parser::operator new, so running out of memory throws here and never
    // yields a null node.
    return std::unique_ptr<Parser>(new T(std::move(argument)));
}

} // namespace

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type, std::unique_ptr<Parser> argument)
{
    switch (type) {
    case kLnFunction: return makeFunction<LnFunction>(std::move(argument));
    case kLogFunction: return makeFunction<LogFunction>(std::move(argument));
    case kExpFunction: return makeFunction<ExpFunction>(std::move(argument));
    case kAbsFunction: return makeFunction<AbsFunction>(std::move(argument));
    case kSqrtFunction: return makeFunction<SqrtFunction>(std::move(argument));
    case kNegFunction: return makeFunction<NegFunction>(std::move(argument));
    case kRandomFunction: return makeFunction<RandomFunction>(std::move(argument));
    case kSinFunction: return makeFunction<SinFunction>(std::move(argument));
    case kCosFunction: return makeFunction<CosFunction>(std::move(argument));
    case kTanFunction: return makeFunction<TanFunction>(std::move(argument));
    case kSecFunction: return makeFunction<SecFunction>(std::move(argument));
    case kCscFunction: return makeFunction<CscFunction>(std::move(argument));
    case kCotFunction: return makeFunction<CotFunction>(std::move(argument));
    case kArcSinFunction: return makeFunction<ArcSinFunction>(std::move(argument));
    case kArcCosFunction: return makeFunction<ArcCosFunction>(std::move(argument));
    case kArcTanFunction: return makeFunction<ArcTanFunction>(std::move(argument));
    case kArcSecFunction: return makeFunction<ArcSecFunction>(std::move(argument));
    case kArcCscFunction: return makeFunction<ArcCscFunction>(std::move(argument));
    case kArcCotFunction: return makeFunction<ArcCotFunction>(std::move(argument));
    case kHSinFunction: return makeFunction<HSinFunction>(std::move(argument));
    case kHCosFunction: return makeFunction<HCosFunction>(std::move(argument));
    case kHTanFunction: return makeFunction<HTanFunction>(std::move(argument));
    case kHSecFunction: return makeFunction<HSecFunction>(std::move(argument));
    case kHCscFunction: return makeFunction<HCscFunction>(std::move(argument));
    case kHCotFunction: return makeFunction<HCotFunction>(std::move(argument));
    case kNotFunction: return makeFunction<NotFunction>(std::move(argument));
    case kBitwiseComplimentFunction: return makeFunction<BitwiseCompliment>(std::move(argument));
    case kCeilingFunction: return makeFunction<CeilingFunction>(std::move(argument));
    case kFloorFunction: return makeFunction<FloorFunction>(std::move(argument));
    // The types that take two arguments or a list, such as kArcTan2Function and kMinFunction, also
    // end here: they belong to the other overloads.
    default: ThrowError(kUnknownFunctionType, -1, -1);
    }
}

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type, std::unique_ptr<Parser> first,
                                                  std::unique_ptr<Parser> second)
{
    // The type is tested before the operands are moved. They keep their order, which matters
    // because arctangent of two arguments is not symmetric.
    if (type != kArcTan2Function)
        ThrowError(kUnknownFunctionType, -1, -1);
    return std::unique_ptr<Parser>(new ArcTan2Function(std::move(first), std::move(second)));
}

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type, std::vector<std::unique_ptr<Parser>> arguments)
{
    if (type == kMinFunction)
        return std::unique_ptr<Parser>(new MinFunction(std::move(arguments)));
    if (type == kMaxFunction)
        return std::unique_ptr<Parser>(new MaxFunction(std::move(arguments)));
    // A type served by another overload is refused here, even when the list holds exactly one
    // argument.
    ThrowError(kUnknownFunctionType, -1, -1);
}

namespace {

template<class T>
std::unique_ptr<Parser> makeOperator(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right)
{
    return std::unique_ptr<Parser>(new T(std::move(left), std::move(right)));
}

} // namespace

std::unique_ptr<Parser> Parser::CreateNewOperator(OperatorType type, std::unique_ptr<Parser> left,
                                                  std::unique_ptr<Parser> right)
{
    switch (type) {
    // Unary types are settled first because they need only right; the null test for binary types
    // further down would reject them when left is null. A left operand given anyway is destroyed
    // on return.
    case kNegateOperator:
    case kNotOperator:
    case kBitwiseComplimentOperator:
        if (!right)
            ThrowError(kEmptyExpression, -1, -1);
        if (type == kNegateOperator)
            return makeFunction<NegFunction>(std::move(right));
        if (type == kNotOperator)
            return makeFunction<NotFunction>(std::move(right));
        return makeFunction<BitwiseCompliment>(std::move(right));
    default:
        break;
    }
    // This relies on the binary types lying between kPlusOperator and kIfOperator in the enum, so
    // a new one must be placed inside that range as well as given a case below. Since the range is
    // tested before the operands, an unknown type with null operands reports kUnknownOperatorType,
    // not kEmptyExpression.
    if (type < kPlusOperator || type > kIfOperator)
        ThrowError(kUnknownOperatorType, -1, -1);
    if (!left || !right)
        ThrowError(kEmptyExpression, -1, -1);
    switch (type) {
    case kPlusOperator: return makeOperator<PlusOperator>(std::move(left), std::move(right));
    case kMinusOperator: return makeOperator<MinusOperator>(std::move(left), std::move(right));
    case kMultiplyOperator: return makeOperator<MultiplyOperator>(std::move(left), std::move(right));
    case kDivideOperator: return makeOperator<DivideOperator>(std::move(left), std::move(right));
    case kModulusOperator: return makeOperator<ModulusOperator>(std::move(left), std::move(right));
    case kPowerOperator: return makeOperator<PowerOperator>(std::move(left), std::move(right));
    case kIsLessThanOperator: return makeOperator<IsLessThanOperator>(std::move(left), std::move(right));
    case kIsGreaterThanOperator: return makeOperator<IsGreaterThanOperator>(std::move(left), std::move(right));
    case kIsEqualToOperator: return makeOperator<IsEqualToOperator>(std::move(left), std::move(right));
    case kIsNotEqualToOperator: return makeOperator<IsNotEqualToOperator>(std::move(left), std::move(right));
    case kIsLessThanOrEqualToOperator:
        return makeOperator<IsLessThanOrEqualToOperator>(std::move(left), std::move(right));
    case kIsGreaterThanOrEqualToOperator:
        return makeOperator<IsGreaterThanOrEqualToOperator>(std::move(left), std::move(right));
    case kAndOperator: return makeOperator<AndOperator>(std::move(left), std::move(right));
    case kOrOperator: return makeOperator<OrOperator>(std::move(left), std::move(right));
    case kBitwiseAndOperator: return makeOperator<BitwiseAndOperator>(std::move(left), std::move(right));
    case kBitwiseInclusiveOrOperator:
        return makeOperator<BitwiseInclusiveOrOperator>(std::move(left), std::move(right));
    case kBitwiseExclusiveOrOperator:
        return makeOperator<BitwiseExclusiveOrOperator>(std::move(left), std::move(right));
    case kThenElseOperator: return makeOperator<ThenElseOperator>(std::move(left), std::move(right));
    case kIfOperator: return makeOperator<IfOperator>(std::move(left), std::move(right));
    // Reached by a value inside the range that has no case. ThrowError does not return, so the
    // function needs no return after the switch.
    default: ThrowError(kUnknownOperatorType, -1, -1);
    }
}
