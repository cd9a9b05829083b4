#pragma once
// Parser: the base class of every node of an expression tree, and the home of
// the text parser (static operations, since the parser keeps no state) and of
// the node factories used by code, copies and derivative rules.
// Ownership: a node owns its operands through unique_ptr and destroys them with
// itself; mParent is a plain back-link kept right by whoever installs a node.
// Results of MakeCopy, PartialDerivative and the factories belong to the caller.
// Threads: confined; a tree is used by one thread at a time. The parser itself
// holds no shared state.

#include "common/expression/ExpressionTypes.hpp"
#include "common/expression/ParseError.hpp"

#include <cstddef>
#include <memory>
#include <vector>

class Parser {
public:
    Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    virtual ~Parser();

    /// Nodes allocate with malloc; a failure throws ParseErrorMsg {5, 0, 0}.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;

    virtual double Evaluate() const;
    /// A new array of count samples, or null.
    virtual SampleArray EvaluateMultiple(int count) const;
    /// As EvaluateMultiple; a sample that fails gets its error code in flags
    /// (count bytes, 0 = valid) instead of an exception.
    virtual SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const;
    virtual bool IsAConstant() const;
    virtual bool IsAVariable() const;
    /// True when the value cannot depend on any variable. Walks the subtree,
    /// visiting each operand once.
    virtual bool IsConstant() const;
    /// IsConstant of a node whose operands are simplified, so that each of its
    /// constant operands is a Constant node: answered from the kinds of the
    /// operands, without walking the subtree. Simplification asks this after
    /// simplifying a node, which keeps it linear in the size of the tree. (An
    /// operand that stayed unfolded because its Constant could not be
    /// allocated counts as not constant; the tree is then simplified less.)
    virtual bool IsConstantWhenSimplified() const { return IsConstant(); }
    /// How the constant-ness of an operand is found: by asking it (IsConstant)
    /// or, when the operands are simplified, from its kind (IsAConstant).
    enum class OperandTest { Ask, Kind };
    virtual int GetPriority() const;
    virtual bool HasVariable(const char* name) const;
    /// Replaces the operand oldNode (destroying it) by newNode, which is moved
    /// from only when the answer is true.
    virtual bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode);
    virtual void ReplaceVariableWithExpression(const char* name, const Parser& expression);
    virtual void ReplaceVariableWithExpression(int index, const Parser& expression);
    /// Binds every variable below to root (not owned).
    virtual void SetRoot(FunctionInterpreter* root);
    /// Rewrites the subtree in place; may replace this node in its parent, after
    /// which the node no longer exists.
    virtual void Simplify();
    virtual std::unique_ptr<Parser> PartialDerivative(const char* name) const;
    virtual std::unique_ptr<Parser> MakeCopy() const;
    /// Structural comparison of nodes (never builds a tree).
    virtual bool operator!=(const Parser& other) const;
    virtual bool operator==(const Parser& other) const;
    /// operator== (test Ask), or the same comparison of two simplified trees
    /// (test Kind), which takes the constant-ness of their nodes from
    /// IsConstantWhenSimplified and so visits each node once. The rules of
    /// Simplify compare operands this way.
    virtual bool IsEqualTo(const Parser& other, OperandTest) const { return *this == other; }

    Parser* GetParent() const { return mParent; }
    void SetParent(Parser* parent) { mParent = parent; }

    /// Node factories for code. The new node takes over the given operands.
    static std::unique_ptr<Parser> CreateNewFunction(FunctionType type, std::unique_ptr<Parser> argument);
    static std::unique_ptr<Parser> CreateNewFunction(FunctionType type, std::unique_ptr<Parser> first,
                                                     std::unique_ptr<Parser> second);
    static std::unique_ptr<Parser> CreateNewFunction(FunctionType type,
                                                     std::vector<std::unique_ptr<Parser>> arguments);
    /// Binary types take both operands; the unary types (negate, not,
    /// complement) take right and ignore left.
    static std::unique_ptr<Parser> CreateNewOperator(OperatorType type, std::unique_ptr<Parser> left,
                                                     std::unique_ptr<Parser> right);

    static void DisposeMultipleResults(SampleArray& results) { results.reset(); }

    /// Records the error in gParseError and throws it.
    [[noreturn]] static void ThrowError(ParseErrorType type, long start, long end);

protected:
    // The text parser. Every operation works on the segment it is given; node
    // constructors call Parse on the sub-segments of their own operands.
    static std::unique_ptr<Parser> Parse(ParseInfo* segment);
    static OperatorInfo CharacterizeOperator(const ParseInfo& segment, const char* position);
    static std::unique_ptr<Parser> ConvertStringToValue(const ParseInfo& segment);
    static std::unique_ptr<Parser> ConvertStringToPredefinedConstant(const ParseInfo& segment);
    static std::unique_ptr<Parser> CreateNewFunction(const ParseInfo& segment, FunctionType type);
    static std::unique_ptr<Parser> CreateNewOperator(const ParseInfo& segment, const OperatorInfo& info);
    /// The tree of a chain of binary operators of one priority (chain holds
    /// them in text order): the operands are parsed from left to right and
    /// grouped from the left, as splitting at the rightmost operator again and
    /// again would group them, but in a loop instead of one recursion each.
    static std::unique_ptr<Parser> CreateNewOperatorChain(const ParseInfo& segment,
                                                          const std::vector<OperatorInfo>& chain);
    static int DeterminePlusMinusUsage(const ParseInfo& segment, const char* position);
    static std::unique_ptr<Parser> EvaluateConstant(ParseInfo* segment);
    static int FindFunction(ParseInfo* segment);
    /// The operator to split at. When chain is given, it receives every
    /// operator at depth 0 of the result's priority, in text order.
    static OperatorInfo FindOperator(ParseInfo* segment, std::vector<OperatorInfo>* chain = nullptr);
    static bool IsSegmentEmpty(const ParseInfo& segment);
    static void StripWhiteSpaceFromEnds(ParseInfo* segment);
    static void TrimString(ParseInfo* segment);
    /// A segment of parent's text one nesting level deeper, whose node sits
    /// treeLevels levels below parent's in the tree.
    static ParseInfo SubSegment(const ParseInfo& parent, const char* first, const char* last, int treeLevels = 1);
    static long Offset(const ParseInfo& segment, const char* position) { return position - segment.text; }

    static bool IsConstantOperand(const Parser& operand, OperandTest test)
    {
        return test == OperandTest::Ask ? operand.IsConstant() : operand.IsAConstant();
    }
    /// The node's own constant-ness: IsConstant, or IsConstantWhenSimplified.
    static bool IsConstantNode(const Parser& node, OperandTest test)
    {
        return test == OperandTest::Ask ? node.IsConstant() : node.IsConstantWhenSimplified();
    }

    /// Installs node as an operand of this node (sets its parent).
    std::unique_ptr<Parser> Adopt(std::unique_ptr<Parser> node)
    {
        if (node)
            node->mParent = this;
        return node;
    }
    /// The shared folding step: simplify the operand in slot, then turn it into
    /// a Constant of its value when it is constant but not yet a Constant.
    void SimplifyOperand(std::unique_ptr<Parser>& slot);
    /// The second half of SimplifyOperand, for an operand already simplified.
    void FoldOperand(std::unique_ptr<Parser>& slot);

    Parser* mParent = nullptr;  ///< node or interpreter that owns this node; not owned
};
