// Enumerator: the base of forward and reverse walks.

#include "fnd/Enumerator.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(fnd::Enumerator, "NSEnumerator", nullptr)

namespace fnd {

namespace {
class ListEnumerator final : public Enumerator {
public:
    ListEnumerator(std::vector<Value> values, bool reverse) : values_(std::move(values)), reverse_(reverse) { }
    Value nextObject() override
    {
        if (next_ >= values_.size())
            return Value();
        size_t at = reverse_ ? values_.size() - 1 - next_ : next_;
        ++next_;
        return values_[at];
    }

private:
    std::vector<Value> values_;
    bool reverse_;
    size_t next_ = 0;
};

class FunctionEnumerator final : public Enumerator {
public:
    explicit FunctionEnumerator(std::function<Value()> next) : next_(std::move(next)) { }
    Value nextObject() override
    {
        if (!next_)
            return Value();
        Value v = next_();
        if (v.isNil())
            next_ = nullptr;
        return v;
    }

private:
    std::function<Value()> next_;
};
} // namespace

Ref<Array> Enumerator::allObjects()
{
    std::vector<Value> rest;
    for (Value v = nextObject(); !v.isNil(); v = nextObject())
        rest.push_back(std::move(v));
    return Array::create(std::move(rest));
}

Ref<Enumerator> Enumerator::withValues(std::vector<Value> values, bool reverse)
{
    return make<ListEnumerator>(std::move(values), reverse);
}

Ref<Enumerator> Enumerator::withFunction(std::function<Value()> next)
{
    return make<FunctionEnumerator>(std::move(next));
}

} // namespace fnd
