// Variable: reads its value from the interpreter it is bound to, registers its
// name there when bound, and replaces itself by a copy of an expression.

#include "common/expression/Variable.hpp"

#include "common/expression/Constant.hpp"
#include "common/expression/FunctionInterpreter.hpp"

#include <cstring>

// Keeps a name and the index that the bound interpreter's table gave for it; evaluation uses only
// the index. Binding, here or later in SetRoot, turns the name into that index through
// AddVariable, so it has to come before evaluation. Substitution goes through the parent, which
// destroys this node and installs a copy of the expression.
Variable::Variable(ParseInfo* segment)
    : mRoot(segment->root)
    , mName(std::string(segment->first, static_cast<size_t>(segment->last - segment->first + 1)))
{
    if (mRoot)
        mIndex = mRoot->AddVariable(mName->c_str());
}

Variable::Variable(const char* name)
{
    // A null name leaves mName without a value, so the node matches no name.
    if (name)
        mName = name;
}

double Variable::Evaluate() const
{
    if (!mRoot)
        ThrowError(kUnknownVariable, -1, -1);
    return mRoot->GetVariableValue(mIndex);
}

SampleArray Variable::EvaluateMultiple(int count) const
{
    if (!mRoot)
        return nullptr;
    try {
        return mRoot->GetVariableValueMultiple(mIndex, count);
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}

SampleArray Variable::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    try {
        // Throwing inside the try lets an unbound variable share the flag filling below.
        if (!mRoot)
            ThrowError(kUnknownVariable, -1, -1);
        return mRoot->GetVariableValueMultiple(mIndex, count);
    } catch (const ParseErrorMsg& error) {
        // The failure concerns the whole array, so all count flags get the code; the count test
        // keeps a negative count from becoming a huge size.
        if (flags && count > 0)
            std::memset(flags, error.type, static_cast<size_t>(count));
        return nullptr;
    }
}

bool Variable::HasVariable(const char* name) const
{
    return name && mName && *mName == name;
}

void Variable::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    if (!name)
        ThrowError(kUnknownVariable, -1, -1);
    if (mName && *mName == name)
        ReplaceVariableWithExpression(mIndex, expression);
}

void Variable::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    // An expression that is this very node would be replaced by its own copy, so nothing is done.
    if (&expression == this || index != mIndex)
        return;
    const auto* interpreter = dynamic_cast<const FunctionInterpreter*>(&expression);
    std::unique_ptr<Parser> replacement = interpreter ? interpreter->CopyExpression() : expression.MakeCopy();
    // The root and the raw pointer are saved first, because a successful ReplaceArgument destroys
    // this node and empties replacement.
    FunctionInterpreter* root = mRoot;
    Parser* installed = replacement.get();
    if (!mParent || !mParent->ReplaceArgument(this, replacement))
        ThrowError(kEmptyExpression, -1, -1);
    // This node is gone; bind the copy that took its place.
    installed->SetRoot(root);
}

void Variable::SetRoot(FunctionInterpreter* root)
{
    mRoot = root;
    // An index is only valid for one table, so a new root means a new lookup by name. A null root
    // leaves the old index in place.
    if (root && mName)
        mIndex = root->AddVariable(mName->c_str());
}

std::unique_ptr<Parser> Variable::PartialDerivative(const char* name) const
{
    if (!name || !mName)
        ThrowError(kEmptyExpression, -1, -1);
    return std::unique_ptr<Parser>(new Constant(*mName == name ? 1.0 : 0.0));
}

std::unique_ptr<Parser> Variable::MakeCopy() const
{
    // The copy is unbound; it needs SetRoot before it can be evaluated.
    return std::unique_ptr<Parser>(new Variable(mName ? mName->c_str() : nullptr));
}

bool Variable::operator==(const Parser& other) const
{
    const auto* variable = dynamic_cast<const Variable*>(&other);
    return variable && variable->mName == mName;
}
