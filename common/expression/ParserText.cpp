// The text parser: splits a segment at the operator that binds least (the
// rightmost among equals; a chain of equals is split at all of them in one
// loop, which groups it from the left as repeated splitting would), recognises
// function calls, numbers, predefined constants and variable names, and
// reports every fault with its offsets.
// Character classes are those of the "C" locale on single bytes, written out
// here so that neither the process locale nor bytes above 127 change them.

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
#include "common/expression/Variable.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isLetter(c) || isDigit(c); }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isOperatorCharacter(char c)
{
    // strchr also finds the terminator of its string, so a NUL byte has to be ruled out first.
    return c != '\0' && std::strchr("!%&*+-/:<=>?^|~", c) != nullptr;
}

/// Operator types that take two operands (and can form chains).
bool isBinary(OperatorType type)
{
    // The three types excluded here are the prefix operators. A new prefix operator has to be
    // added to them, or Parse would send it to the chain splitter, which expects an operand on its
    // left.
    return type != kNoOperator && type != kNegateOperator && type != kNotOperator
        && type != kBitwiseComplimentOperator;
}

/// Characters before a sign that make it unary.
bool makesSignUnary(char c)
{
    // ")" is not in the list, so the sign in "(a)-b" subtracts, while the second sign in "a--b"
    // follows a "-" and negates b.
    return isSpace(c) || (c != '\0' && std::strchr("!%&(*+-/<=>^|~", c) != nullptr);
}

// Number conversion uses this locale because in a process locale with a decimal comma strtod would
// stop at the point in "1.5". The object is made once, on first use, and kept until the process
// ends.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

/// Copies the name (at most six characters, upper-cased) and matches it.
bool matchesName(const char* begin, const char* end, const char* name)
{
    const size_t length = static_cast<size_t>(end - begin);
    if (length >= 6 || length != std::strlen(name))
        return false;
    for (size_t i = 0; i < length; ++i) {
        // Only the typed text is upper-cased, so a table name that held a lower-case letter would
        // never match.
        if (toUpper(begin[i]) != name[i])
            return false;
    }
    return true;
}

} // namespace

// Makes the segment of an operand or argument list. Both ends are inclusive, so last == first - 1
// is a legal, empty segment. depth grows by one per nested segment and bounds the recursion of
// Parse; treeDepth follows the height of the node tree. They are counted apart because a long
// chain builds a tall tree in a loop, without nesting calls. The other fields are copied from the
// parent.
ParseInfo Parser::SubSegment(const ParseInfo& parent, const char* first, const char* last, int treeLevels)
{
    ParseInfo segment = parent;
    segment.first = first;
    segment.last = last;
    segment.depth = parent.depth + 1;
    segment.treeDepth = parent.treeDepth + treeLevels;
    return segment;
}

// Builds the tree by recursive descent: operators outside parentheses are split first, then a
// function call is looked for, and what is left is a number, a constant or a name. Trimming
// narrows *segment in place, and CreateNewOperatorChain uses the narrowed ends for its error
// offsets.
std::unique_ptr<Parser> Parser::Parse(ParseInfo* segment)
{
    // Taken before trimming, which moves the ends: for "( )" the error then covers the text as it
    // was given and not an empty range.
    const long firstOffset = Offset(*segment, segment->first);
    const long lastOffset = Offset(*segment, segment->last);
    // Tested on entry so that deep nesting is reported before the call stack grows further; a
    // depth equal to the limit still passes. The code after a ThrowError call counts on that call
    // not returning.
    if (segment->depth > kMaxNestingDepth || segment->treeDepth > kMaxTreeDepth)
        ThrowError(kSyntaxError, firstOffset, lastOffset);
    TrimString(segment);
    if (segment->last < segment->first)
        ThrowError(kEmptyExpression, firstOffset, lastOffset);
    std::vector<OperatorInfo> chain;
    const OperatorInfo info = FindOperator(segment, &chain);
    // All operators that tie with info are split in one loop, so a long sum does not use up a
    // level of nesting for each of its terms.
    if (isBinary(info.type))
        return CreateNewOperatorChain(*segment, chain);
    // Only the prefix operators are left at this point.
    if (info.type != kNoOperator)
        return CreateNewOperator(*segment, info);
    const int type = FindFunction(segment);
    // kUnknownFunction means that the segment has no parentheses at all. A call with an
    // unrecognised name comes back as kMaxFunction + 1 instead and is reported by
    // CreateNewFunction.
    if (type == kUnknownFunction)
        return EvaluateConstant(segment);
    return CreateNewFunction(*segment, static_cast<FunctionType>(type));
}

void Parser::StripWhiteSpaceFromEnds(ParseInfo* segment)
{
    // The bound is tested before the character is read, since in an all-blank segment first runs
    // on to last + 1.
    while (segment->first <= segment->last && isSpace(*segment->first))
        ++segment->first;
    while (segment->first <= segment->last && isSpace(*segment->last))
        --segment->last;
}

void Parser::TrimString(ParseInfo* segment)
{
    // Removing one pair may expose blanks or a further pair, hence the loop: "( (a) )" becomes
    // "(a)" and then "a".
    for (;;) {
        StripWhiteSpaceFromEnds(segment);
        if (segment->last < segment->first || *segment->first != '(')
            return;
        // Find the ")" that first brings the depth back to zero.
        int depth = 0;
        const char* closing = nullptr;
        for (const char* p = segment->first; p <= segment->last; ++p) {
            if (*p == '(') {
                ++depth;
            } else if (*p == ')') {
                if (--depth == 0) {
                    closing = p;
                    break;
                }
            }
        }
        // In "(a)+(b)" the first group closes before the end, so nothing is removed; dropping the
        // outer characters would leave "a)+(b". If the group never closes, closing stays null and
        // the fault is left to FindOperator.
        if (closing != segment->last)
            return;
        // Each pair of enclosing parentheses is one level of nesting.
        if (++segment->depth > kMaxNestingDepth)
            ThrowError(kSyntaxError, Offset(*segment, segment->first), Offset(*segment, segment->last));
        ++segment->first;
        --segment->last;
    }
}

bool Parser::IsSegmentEmpty(const ParseInfo& segment)
{
    for (const char* p = segment.first; p <= segment.last; ++p) {
        if (!isSpace(*p))
            return false;
    }
    return true;
}

// Scans from left to right and returns the weakest operator outside parentheses, the last one
// among equals. If chain is given, it ends up with all operators of that priority in text order,
// the returned one at its back. Signs that turn out not to be operators are passed over.
OperatorInfo Parser::FindOperator(ParseInfo* segment, std::vector<OperatorInfo>* chain)
{
    // 15 is the ceiling the scan starts from: an operator with a higher entry in kPriorityArray
    // would never be chosen.
    OperatorInfo best { kNoOperator, segment->first, 1, 15 };
    int depth = 0;
    const char* openGroup = nullptr;
    for (const char* p = segment->first; p <= segment->last && *p != '\0'; ++p) {
        const char c = *p;
        if (c == '(') {
            // Keeps the outermost "(" of the current group, so that an unclosed group is reported
            // where it begins: in "a+(b*(c)" that is the first "(".
            if (depth == 0)
                openGroup = p;
            ++depth;
        } else if (c == ')') {
            if (--depth < 0)
                ThrowError(kUnbalancedParenthesis, Offset(*segment, p), Offset(*segment, p));
        } else if (depth == 0 && isOperatorCharacter(c)) {
            const OperatorInfo info = CharacterizeOperator(*segment, p);
            if (info.type != kNoOperator && info.priority <= best.priority) {
                if (chain) {
                    // A weaker operator makes the ones collected so far irrelevant. With "+" below
                    // "*", "a*b+c+d" first records the "*", discards it at the first "+" and ends
                    // with the two "+".
                    if (info.priority < best.priority)
                        chain->clear();
                    try {
                        chain->push_back(info);
                    } catch (const std::bad_alloc&) {
                        // This failure belongs to no place in the text, so both offsets are -1.
                        ThrowError(kOutOfMemory, -1, -1);
                    }
                }
                best = info;
            }
            // Steps over the second character of a two-character operator. Otherwise the "=" of
            // "a<=b" would be examined on its own and rejected as an unknown operator.
            p += info.length - 1;
        }
    }
    if (depth != 0)
        ThrowError(kUnbalancedParenthesis, Offset(*segment, openGroup), Offset(*segment, openGroup));
    return best;
}

OperatorInfo Parser::CharacterizeOperator(const ParseInfo& segment, const char* position)
{
    const char c = *position;
    // A two-character operator has to lie wholly inside the segment, so at its last character the
    // lookahead is NUL and the text beyond is not consulted.
    const char next = position < segment.last ? position[1] : '\0';
    OperatorInfo info { kNoOperator, position, 1, 0 };
    auto two = [&info](OperatorType type) {
        info.type = type;
        info.length = 2;
    };
    switch (c) {
    case '!':
        // Exclusive or is written "!&", since "^" stands for the power operator.
        if (next == '&')
            two(kBitwiseExclusiveOrOperator);
        else if (next == '=')
            two(kIsNotEqualToOperator);
        else
            info.type = kNotOperator;
        break;
    case '%': info.type = kModulusOperator; break;
    case '*': info.type = kMultiplyOperator; break;
    case '/': info.type = kDivideOperator; break;
    case '^': info.type = kPowerOperator; break;
    case '~': info.type = kBitwiseComplimentOperator; break;
    case ':': info.type = kThenElseOperator; break;
    case '?': info.type = kIfOperator; break;
    case '&':
        if (next == '&')
            two(kAndOperator);
        else
            info.type = kBitwiseAndOperator;
        break;
    case '|':
        if (next == '|')
            two(kOrOperator);
        else
            info.type = kBitwiseInclusiveOrOperator;
        break;
    case '<':
        if (next == '=')
            two(kIsLessThanOrEqualToOperator);
        else
            info.type = kIsLessThanOperator;
        break;
    case '>':
        if (next == '=')
            two(kIsGreaterThanOrEqualToOperator);
        else
            info.type = kIsGreaterThanOperator;
        break;
    case '=':
        // Equality is written "==", so the single sign in "a=b" is an error at its own position.
        if (next != '=')
            ThrowError(kUnknownOperatorType, Offset(segment, position), Offset(segment, position));
        two(kIsEqualToOperator);
        break;
    case '+':
        // A unary plus is not an operator and stays in the text of its operand: "+5" reaches the
        // number conversion whole.
        info.type = DeterminePlusMinusUsage(segment, position) == 0 ? kPlusOperator : kNoOperator;
        break;
    case '-': {
        const int usage = DeterminePlusMinusUsage(segment, position);
        // Usage 2, the sign inside a number such as "2E-1", also gives kNoOperator, which keeps
        // FindOperator from splitting the number.
        info.type = usage == 0 ? kMinusOperator : usage == 1 ? kNegateOperator : kNoOperator;
        break;
    }
    default:
        // Reached only if a character is added to isOperatorCharacter without a case here.
        ThrowError(kUnknownOperatorType, Offset(segment, position), Offset(segment, position));
    }
    // The lookup is made for kNoOperator too, so kPriorityArray needs an entry for it.
    // FindOperator tests the type first and does not use that priority.
    info.priority = kPriorityArray[info.type];
    return info;
}

// Returns 0 for a binary sign, 1 for a unary one and 2 for the sign of an exponent. The choice
// rests on the text before the sign, past any blanks; what follows is checked only when the sign
// opens the segment or belongs to an exponent.
int Parser::DeterminePlusMinusUsage(const ParseInfo& segment, const char* position)
{
    const long signOffset = Offset(segment, position);
    // The character after the sign, past white space, within the segment.
    auto following = [&]() -> char {
        const char* q = position + 1;
        while (q <= segment.last && isSpace(*q))
            ++q;
        return q <= segment.last ? *q : '\0';
    };

    const char* previous = position - 1;
    // The loop stops at segment.first, so previous lies before the segment only if the sign is its
    // first character.
    while (previous > segment.first && isSpace(*previous))
        --previous;
    if (previous < segment.first) {
        const char next = following();
        // An opening sign needs an operand right after it: "-x", "-.5" and "-(x)" pass, while
        // "--x" and a lone "-" are errors.
        if (!(isAlnum(next) || next == '.' || next == '('))
            ThrowError(kSyntaxError, signOffset, signOffset);
        return 1;
    }
    const char p = *previous;
    if (makesSignUnary(p))
        return 1;
    if (p == 'E' || p == 'e') {
        // In "E-1" nothing stands before the letter, so it cannot end a number and the sign
        // subtracts.
        if (previous == segment.first)
            return 0;
        const char* walk = previous - 1;
        while (walk >= segment.first && isSpace(*walk))
            --walk;
        bool digits = false;
        while (walk >= segment.first && (isDigit(*walk) || *walk == '.')) {
            // At least one real digit is required, so the lone point in ".E-1" does not make an
            // exponent.
            digits = digits || isDigit(*walk);
            --walk;
        }
        // The "e" marks an exponent only when it follows the digits of a
        // number ("2E-1"); a standalone "E" ("2*E-1", "-E-1") is the constant
        // and the sign after it an operator.
        const bool endsName = walk >= segment.first
            && (isAlnum(*walk) || *walk == '_' || *walk == '.' || *walk == '[' || *walk == ']');
        if (!digits || endsName)
            return 0;
        const char next = following();
        // Unlike the check for an opening sign, this one refuses "(": "2E-(3)" is an error, as an
        // exponent cannot be an expression.
        if (!(isAlnum(next) || next == '.'))
            ThrowError(kSyntaxError, signOffset, signOffset);
        return 2;
    }
    return 0;
}

// Called once FindOperator has found no operator outside parentheses, so a "(" here can only open
// an argument list. The scan makes sure that there is just one such group and that it ends the
// segment, then looks up the name in front of it.
int Parser::FindFunction(ParseInfo* segment)
{
    int depth = 0;
    const char* firstOpen = nullptr;
    const char* lastClose = nullptr;
    int closedGroups = 0;
    for (const char* p = segment->first; p <= segment->last; ++p) {
        if (*p == '(') {
            // Two groups with no operator between them, as in "SIN(x)(y)". The error runs from the
            // first ")" to the second "(".
            if (depth == 0 && closedGroups > 0)
                ThrowError(kOperatorAnticipated, Offset(*segment, lastClose), Offset(*segment, p));
            if (!firstOpen)
                firstOpen = p;
            ++depth;
        } else if (*p == ')') {
            if (--depth < 0)
                ThrowError(kUnbalancedParenthesis, Offset(*segment, p), Offset(*segment, p));
            if (depth == 0) {
                lastClose = p;
                ++closedGroups;
            }
        }
    }
    if (depth > 0)
        ThrowError(kUnbalancedParenthesis, Offset(*segment, firstOpen), Offset(*segment, firstOpen));
    if (!firstOpen)
        return kUnknownFunction;
    // TrimString has already removed parentheses around the whole segment, so some text does stand
    // before firstOpen.
    if (lastClose == segment->last) {
        const char* nameEnd = segment->first;
        // The name also ends at a blank, which lets "SIN (x)" through.
        while (nameEnd < firstOpen && !isSpace(*nameEnd))
            ++nameEnd;
        // kMaxFunction is both a function and the end of the search, so a function numbered after
        // it would not be found.
        for (int type = kLnFunction; type <= kMaxFunction; ++type) {
            if (matchesName(segment->first, nameEnd, kFunctionNames[type]))
                return type;
        }
        return kMaxFunction + 1;
    }
    // A group closed before the end: "(a)b".
    ThrowError(kSyntaxError, Offset(*segment, lastClose), Offset(*segment, segment->last));
}

std::unique_ptr<Parser> Parser::CreateNewFunction(const ParseInfo& segment, FunctionType type)
{
    const char* open = segment.first;
    while (open <= segment.last && *open != '(')
        ++open;
    // The list keeps its parentheses: for "SIN(x)" the constructor receives "(x)" and has to strip
    // them itself, as RandomFunction does with TrimString.
    ParseInfo list = SubSegment(segment, open, segment.last);
    // The tag is a null pointer that is never dereferenced. It only carries the node type, so that
    // one lambda can construct them all.
    auto make = [&list](auto* tag) -> std::unique_ptr<Parser> {
        using T = std::remove_pointer_t<decltype(tag)>;
        return std::unique_ptr<Parser>(new T(&list));
    };
    switch (type) {
    case kLnFunction: return make(static_cast<LnFunction*>(nullptr));
    case kLogFunction: return make(static_cast<LogFunction*>(nullptr));
    case kExpFunction: return make(static_cast<ExpFunction*>(nullptr));
    case kAbsFunction: return make(static_cast<AbsFunction*>(nullptr));
    case kSqrtFunction: return make(static_cast<SqrtFunction*>(nullptr));
    case kNegFunction: return make(static_cast<NegFunction*>(nullptr));
    case kRandomFunction: return make(static_cast<RandomFunction*>(nullptr));
    case kSinFunction: return make(static_cast<SinFunction*>(nullptr));
    case kCosFunction: return make(static_cast<CosFunction*>(nullptr));
    case kTanFunction: return make(static_cast<TanFunction*>(nullptr));
    case kSecFunction: return make(static_cast<SecFunction*>(nullptr));
    case kCscFunction: return make(static_cast<CscFunction*>(nullptr));
    case kCotFunction: return make(static_cast<CotFunction*>(nullptr));
    case kArcSinFunction: return make(static_cast<ArcSinFunction*>(nullptr));
    case kArcCosFunction: return make(static_cast<ArcCosFunction*>(nullptr));
    case kArcTanFunction: return make(static_cast<ArcTanFunction*>(nullptr));
    case kArcSecFunction: return make(static_cast<ArcSecFunction*>(nullptr));
    case kArcCscFunction: return make(static_cast<ArcCscFunction*>(nullptr));
    case kArcCotFunction: return make(static_cast<ArcCotFunction*>(nullptr));
    case kHSinFunction: return make(static_cast<HSinFunction*>(nullptr));
    case kHCosFunction: return make(static_cast<HCosFunction*>(nullptr));
    case kHTanFunction: return make(static_cast<HTanFunction*>(nullptr));
    case kHSecFunction: return make(static_cast<HSecFunction*>(nullptr));
    case kHCscFunction: return make(static_cast<HCscFunction*>(nullptr));
    case kHCotFunction: return make(static_cast<HCotFunction*>(nullptr));
    case kCeilingFunction: return make(static_cast<CeilingFunction*>(nullptr));
    case kFloorFunction: return make(static_cast<FloorFunction*>(nullptr));
    case kArcTan2Function: return make(static_cast<ArcTan2Function*>(nullptr));
    case kMinFunction: return make(static_cast<MinFunction*>(nullptr));
    case kMaxFunction: return make(static_cast<MaxFunction*>(nullptr));
    default:
        // Unknown names, and "!" / "~", which are operators and never names.
        ThrowError(kUnknownFunctionType, Offset(segment, segment.first), Offset(segment, open));
    }
}

std::unique_ptr<Parser> Parser::CreateNewOperator(const ParseInfo& segment, const OperatorInfo& info)
{
    // For a prefix operator that opens the segment, this range ends one before it begins and is
    // therefore empty.
    ParseInfo left = SubSegment(segment, segment.first, info.position - 1);
    ParseInfo right = SubSegment(segment, info.position + info.length, segment.last);
    switch (info.type) {
    case kNegateOperator:
    case kNotOperator:
    case kBitwiseComplimentOperator: {
        // A prefix operator cannot have anything on its left, as in "a!b". The left part is
        // trimmed first so that the error offsets leave out the blanks around it.
        if (!IsSegmentEmpty(left)) {
            TrimString(&left);
            ThrowError(kSyntaxError, Offset(left, left.first), Offset(left, left.last));
        }
        // A minus sign builds the same node type as the function kNegFunction.
        if (info.type == kNegateOperator)
            return std::unique_ptr<Parser>(new NegFunction(&right));
        if (info.type == kNotOperator)
            return std::unique_ptr<Parser>(new NotFunction(&right));
        return std::unique_ptr<Parser>(new BitwiseCompliment(&right));
    }
    case kPlusOperator: return std::unique_ptr<Parser>(new PlusOperator(&left, &right));
    case kMinusOperator: return std::unique_ptr<Parser>(new MinusOperator(&left, &right));
    case kMultiplyOperator: return std::unique_ptr<Parser>(new MultiplyOperator(&left, &right));
    case kDivideOperator: return std::unique_ptr<Parser>(new DivideOperator(&left, &right));
    case kModulusOperator: return std::unique_ptr<Parser>(new ModulusOperator(&left, &right));
    case kPowerOperator: return std::unique_ptr<Parser>(new PowerOperator(&left, &right));
    case kIsLessThanOperator: return std::unique_ptr<Parser>(new IsLessThanOperator(&left, &right));
    case kIsGreaterThanOperator: return std::unique_ptr<Parser>(new IsGreaterThanOperator(&left, &right));
    case kIsEqualToOperator: return std::unique_ptr<Parser>(new IsEqualToOperator(&left, &right));
    case kIsNotEqualToOperator: return std::unique_ptr<Parser>(new IsNotEqualToOperator(&left, &right));
    case kIsLessThanOrEqualToOperator:
        return std::unique_ptr<Parser>(new IsLessThanOrEqualToOperator(&left, &right));
    case kIsGreaterThanOrEqualToOperator:
        return std::unique_ptr<Parser>(new IsGreaterThanOrEqualToOperator(&left, &right));
    case kAndOperator: return std::unique_ptr<Parser>(new AndOperator(&left, &right));
    case kOrOperator: return std::unique_ptr<Parser>(new OrOperator(&left, &right));
    case kBitwiseAndOperator: return std::unique_ptr<Parser>(new BitwiseAndOperator(&left, &right));
    case kBitwiseInclusiveOrOperator:
        return std::unique_ptr<Parser>(new BitwiseInclusiveOrOperator(&left, &right));
    case kBitwiseExclusiveOrOperator:
        return std::unique_ptr<Parser>(new BitwiseExclusiveOrOperator(&left, &right));
    case kThenElseOperator: return std::unique_ptr<Parser>(new ThenElseOperator(&left, &right));
    case kIfOperator: return std::unique_ptr<Parser>(new IfOperator(&left, &right));
    default:
        ThrowError(kSyntaxError, Offset(segment, info.position), Offset(segment, info.position) + info.length);
    }
}

std::unique_ptr<Parser> Parser::CreateNewOperatorChain(const ParseInfo& segment,
                                                      const std::vector<OperatorInfo>& chain)
{
    // Splitting at the rightmost operator, then again in the left part, and so
    // on, makes ((a op b) op c) op d: the first operand sits chain.size()
    // levels below the top node, each later one a level higher than the one
    // before it.
    const int levels = static_cast<int>(chain.size());
    // The height is known from the number of operators alone, so a chain that is too long is
    // refused before any operand is parsed.
    if (segment.treeDepth + levels > kMaxTreeDepth)
        ThrowError(kSyntaxError, Offset(segment, segment.first), Offset(segment, segment.last));
    ParseInfo operand = SubSegment(segment, segment.first, chain.front().position - 1, levels);
    std::unique_ptr<Parser> tree = Parse(&operand);
    for (size_t i = 0; i < chain.size(); ++i) {
        const OperatorInfo& info = chain[i];
        // An operand ends just before the next operator. For "a*" the last one is empty, and Parse
        // reports kEmptyExpression.
        const char* last = i + 1 < chain.size() ? chain[i + 1].position - 1 : segment.last;
        // For "a-b-c" levels is 2: a and b are placed 2 levels down and c, with i = 1, only 1.
        ParseInfo right = SubSegment(segment, info.position + info.length, last, levels - static_cast<int>(i));
        std::unique_ptr<Parser> rightTree = Parse(&right);  // trims right
        // The right side of "?" must itself have split at a ":", so "a?b" is reported here, at the
        // operand b.
        if (info.type == kIfOperator && !dynamic_cast<const ThenElseOperator*>(rightTree.get()))
            ThrowError(kMissingColon, Offset(right, right.first), Offset(right, right.last));
        // The tree so far becomes the left operand of the next operator. This holds for powers
        // too: "2^3^2" is (2^3)^2.
        tree = CreateNewOperator(info.type, std::move(tree), std::move(rightTree));
    }
    return tree;
}

// Handles a segment without operators or parentheses. The order of the attempts decides what a
// text means: a number comes before a predefined constant, and a constant before a variable, so a
// variable cannot take the name of a constant in upper or lower case.
std::unique_ptr<Parser> Parser::EvaluateConstant(ParseInfo* segment)
{
    for (const char* p = segment->first; p <= segment->last; ++p) {
        if (isSpace(*p)) {
            // The ends are trimmed already, so a blank here lies between two words, as in "a b".
            // The error covers the whole run of blanks.
            const char* runEnd = p;
            while (runEnd + 1 <= segment->last && isSpace(runEnd[1]))
                ++runEnd;
            ThrowError(kOperatorAnticipated, Offset(*segment, p), Offset(*segment, runEnd));
        }
    }
    if (std::unique_ptr<Parser> value = ConvertStringToValue(*segment))
        return value;
    if (std::unique_ptr<Parser> constant = ConvertStringToPredefinedConstant(*segment))
        return constant;
    return std::unique_ptr<Parser>(new Variable(segment));
}

std::unique_ptr<Parser> Parser::ConvertStringToValue(const ParseInfo& segment)
{
    // The segment points into a longer text and has no terminator of its own, so strtod needs a
    // copy that stops at last.
    const std::string buffer(segment.first, static_cast<size_t>(segment.last - segment.first + 1));
    char* end = nullptr;
    // strtod also reads hexadecimal numbers and the words "inf" and "nan", so these become
    // constants and not variable names.
    const double value = strtod_l(buffer.c_str(), &end, cLocale());
    // The whole text must be used up: "2x" stops at the x and gives null, which lets the caller
    // try the next reading. An empty buffer needs its own test because there end already equals
    // the end of the text.
    if (end != buffer.c_str() + buffer.size() || buffer.empty())
        return nullptr;
    return std::unique_ptr<Parser>(new Constant(value));
}

std::unique_ptr<Parser> Parser::ConvertStringToPredefinedConstant(const ParseInfo& segment)
{
    for (int i = 0; i < 4; ++i) {
        // matchesName takes an end one past the name, while a segment's last is its final
        // character, hence the + 1.
        if (matchesName(segment.first, segment.last + 1, kPredefinedConstants[i]))
            return std::unique_ptr<Parser>(new Constant(kPredefinedConstantValues[i]));
    }
    return nullptr;
}
