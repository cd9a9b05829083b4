// FunctionInterpreter: the variable table (names, single values and sample
// arrays). Sample arrays keep their length, so a request for more samples than
// were set is refused instead of reading past the end. Names are found through
// a hash index instead of a search of the table.

#include "common/expression/FunctionInterpreter.hpp"

#include "common/expression/detail/Numeric.hpp"

#include <cstring>
#include <new>

using namespace expression::detail;

// Keeps an expression's variables in a vector addressed by index, beside a hash map that leads
// from a name to an index. The overloads taking a name resolve it through GetVariableIndex and
// hand over to the index overloads, which check the index through record(). Setters answer false
// for an unknown variable, while value getters throw kUnknownVariable. Vector and map must change
// together, as they do in AddVariableToList and ClearVariables, or names would lead to the wrong
// records.
const FunctionInterpreter::VariableRecord* FunctionInterpreter::record(int index) const
{
    if (index < 0 || index >= GetNumberOfVariables())
        return nullptr;
    return &mVariables[static_cast<size_t>(index)];
}

int FunctionInterpreter::GetVariableIndex(const char* name) const
{
    if (!name)
        return -1;
    const auto found = mIndexOfName.find(std::string_view(name));
    return found != mIndexOfName.end() ? found->second : -1;
}

void FunctionInterpreter::ClearVariables()
{
    mVariables.clear();
    mIndexOfName.clear();
}

const char* FunctionInterpreter::GetVariableName(int index) const
{
    const VariableRecord* found = record(index);
    // The text belongs to the record, so the pointer must not be kept across a change of the
    // table.
    return found && found->name ? found->name->c_str() : nullptr;
}

double FunctionInterpreter::GetVariableValue(int index) const
{
    const VariableRecord* found = record(index);
    if (!found)
        ThrowError(kUnknownVariable, -1, -1);
    return found->value;
}

double FunctionInterpreter::GetVariableValue(const char* name) const
{
    const int index = GetVariableIndex(name);
    if (index < 0)
        ThrowError(kUnknownVariable, -1, -1);
    return GetVariableValue(index);
}

bool FunctionInterpreter::SetVariableValue(int index, double value)
{
    if (!record(index))
        return false;
    mVariables[static_cast<size_t>(index)].value = value;
    return true;
}

bool FunctionInterpreter::SetVariableValue(const char* name, double value)
{
    const int index = GetVariableIndex(name);
    return index >= 0 && SetVariableValue(index, value);
}

SampleArray FunctionInterpreter::GetVariableValueMultiple(int index, int count) const
{
    const VariableRecord* found = record(index);
    if (!found)
        ThrowError(kUnknownVariable, -1, -1);
    // A negative count compares as 0; cast directly, -1 would become the largest size_t and refuse
    // every array. With 3 samples set, a count of 3 passes and 5 throws. A record without samples
    // skips the test, since its single value can be repeated without limit.
    if (found->hasValues && found->values.size() < static_cast<size_t>(count < 0 ? 0 : count))
        ThrowError(kUnknownVariable, -1, -1);
    SampleArray samples = allocateSamples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = found->hasValues ? found->values[static_cast<size_t>(i)] : found->value;
    return samples;
}

SampleArray FunctionInterpreter::GetVariableValueMultiple(const char* name, int count) const
{
    const int index = GetVariableIndex(name);
    if (index < 0)
        ThrowError(kUnknownVariable, -1, -1);
    return GetVariableValueMultiple(index, count);
}

bool FunctionInterpreter::SetVariableValueMultiple(int index, const double* values, int count)
{
    if (!record(index))
        return false;
    VariableRecord& target = mVariables[static_cast<size_t>(index)];
    if (!values) {
        target.values.clear();
        target.hasValues = false;
        return true;
    }
    try {
        // The copy is complete before the old array is released, so values may even point into
        // that array.
        std::vector<double> copy(values, values + (count < 0 ? 0 : count));
        target.values = std::move(copy);
    } catch (const std::bad_alloc&) {
        ThrowError(kOutOfMemory, -1, -1);  // the previous samples are kept
    }
    // Set for an empty copy too: after a call with count 0, a request for one sample throws
    // instead of repeating the single value.
    target.hasValues = true;
    return true;
}

bool FunctionInterpreter::SetVariableValueMultiple(const char* name, const double* values, int count)
{
    const int index = GetVariableIndex(name);
    return index >= 0 && SetVariableValueMultiple(index, values, count);
}

void FunctionInterpreter::AddVariableToList(const char* name)
{
    if (!name)
        return;
    try {
        VariableRecord added;
        added.name = name;
        mVariables.push_back(std::move(added));
        try {
            // emplace leaves an existing key alone, so with records x, y, x the name x still leads
            // to index 0.
            mIndexOfName.emplace(name, GetNumberOfVariables() - 1);  // keeps an earlier record of the name
        } catch (const std::bad_alloc&) {
            // Without this the vector would keep a record that no lookup by name can find. The
            // rethrow reaches the outer handler, which turns it into kOutOfMemory.
            mVariables.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        ThrowError(kOutOfMemory, -1, -1);  // the table is as it was
    }
}

int FunctionInterpreter::AddVariable(const char* name)
{
    if (!name)
        return -1;
    const int index = GetVariableIndex(name);
    if (index >= 0)
        return index;
    AddVariableToList(name);
    // The new record is the last one. In a table of x and y, adding z gives 2, while adding x
    // again gives 0 and appends nothing.
    return GetNumberOfVariables() - 1;
}
