#pragma once
// FunctionInterpreter: a whole expression. It owns the top node of a tree and
// the table of the expression's variables with their current values (single
// values and optional sample arrays), evaluates once or over many samples, and
// simplifies, copies, differentiates and edits the expression. It is itself a
// node, so a whole expression can serve where a node is expected.
// Ownership: owns mExpression and every VariableRecord; the nodes of the tree
// point back at the interpreter without owning it.
// Threads: confined; one thread at a time, no locks. Its RAND nodes draw from
// the interpreter's own random sequence.

#include "common/expression/Parser.hpp"
#include "common/expression/detail/RandomSequence.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Variable;

class FunctionInterpreter final : public Parser {
public:
    FunctionInterpreter();
    explicit FunctionInterpreter(double value);
    /// Parses, binds and simplifies the text; a leading "=" is skipped. Throws
    /// ParseErrorMsg (nothing is left behind) on any error.
    explicit FunctionInterpreter(const char* text);
    explicit FunctionInterpreter(ParseInfo* segment);
    /// Takes over expression (null: no expression).
    explicit FunctionInterpreter(std::unique_ptr<Parser> expression);
    /// Copies the expression; variable values start at 0.0.
    FunctionInterpreter(const FunctionInterpreter& other);
    /// type(argument) for the one-argument function types 1 to 29.
    FunctionInterpreter(FunctionType type, const FunctionInterpreter& argument);
    FunctionInterpreter(const FunctionInterpreter& left, OperatorType type, const FunctionInterpreter& right);
    ~FunctionInterpreter() override;

    // Evaluation.
    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;

    // Node behaviour.
    bool IsConstant() const override;
    bool IsConstantWhenSimplified() const override;
    int GetPriority() const override { return 0; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter*) override { }
    void Simplify() override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& node) const override;
    bool operator!=(const Parser& node) const override { return !(*this == node); }

    // Expression and variable table.
    virtual std::unique_ptr<Parser> CopyExpression() const;
    virtual int GetNumberOfVariables() const { return static_cast<int>(mVariables.size()); }
    virtual int GetVariableIndex(const char* name) const;
    /// Null for an index outside the table or a removed record.
    virtual const char* GetVariableName(int index) const;
    /// An invalid index gives kUnknownVariable.
    virtual double GetVariableValue(int index) const;
    virtual double GetVariableValue(const char* name) const;
    virtual std::unique_ptr<Parser> PartialDerivative(int index) const;
    virtual std::unique_ptr<Parser> PartialDerivative(const Variable& variable) const;
    virtual bool SetVariableValue(int index, double value);
    virtual bool SetVariableValue(const char* name, double value);
    /// count samples of the variable: its sample array, or count copies of its
    /// value when it has none. kUnknownVariable for an invalid index or when the
    /// sample array holds fewer than count samples.
    virtual SampleArray GetVariableValueMultiple(int index, int count) const;
    virtual SampleArray GetVariableValueMultiple(const char* name, int count) const;
    /// Replaces the variable's sample array by a copy of values (null removes it).
    virtual bool SetVariableValueMultiple(int index, const double* values, int count);
    virtual bool SetVariableValueMultiple(const char* name, const double* values, int count);
    virtual bool operator!=(const FunctionInterpreter& other) const { return !(*this == other); }
    virtual bool operator==(const FunctionInterpreter& other) const;
    virtual void AddVariableToList(const char* name);
    /// Index of name, appending a record when the name is new.
    virtual int AddVariable(const char* name);

    // Assignment and compound assignment; each binds and simplifies.
    FunctionInterpreter& operator=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator=(const FunctionInterpreter& other);
    FunctionInterpreter& operator+=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator-=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator*=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator/=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator%=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator+=(const FunctionInterpreter& other);
    FunctionInterpreter& operator-=(const FunctionInterpreter& other);
    FunctionInterpreter& operator*=(const FunctionInterpreter& other);
    FunctionInterpreter& operator/=(const FunctionInterpreter& other);
    FunctionInterpreter& operator%=(const FunctionInterpreter& other);

    /// The top node (null when empty); owned by the interpreter.
    const Parser* GetExpression() const { return mExpression.get(); }

    /// The next draw of this expression's own random sequence (0 to
    /// 2147483647, the C library's sequence from seed 1); RAND nodes draw here.
    int DrawRandom() const { return mRandom.next(); }

private:
    struct VariableRecord {
        std::optional<std::string> name;  ///< empty for a removed record
        std::vector<double> values;       ///< sample array, with its length
        bool hasValues = false;
        double value = 0.0;
    };

    /// Hashes names for lookups by string_view (no copy of the name).
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
    };

    void initWithText(ParseInfo* segment);
    /// Empties the table and its index.
    void ClearVariables();
    /// Installs node as the expression, binds and simplifies it.
    void install(std::unique_ptr<Parser> node);
    FunctionInterpreter& combine(OperatorType type, std::unique_ptr<Parser> node);
    const VariableRecord* record(int index) const;

    std::unique_ptr<Parser> mExpression;
    std::vector<VariableRecord> mVariables;
    /// The index of the first record of each name in mVariables (removed
    /// records have none), so that binding a formula with many variables takes
    /// time linear in its size.
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> mIndexOfName;
    /// One generator per expression (a copy starts its own from the beginning).
    mutable expression::detail::RandomSequence mRandom;
};
