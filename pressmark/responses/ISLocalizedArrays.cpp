// Arrays translated and ordered by translation (see ISLocalizedArrays.hpp).

#include "pressmark/responses/ISLocalizedArrays.hpp"

#include "pressmark/additions/ISCollectionExtensions.hpp"
#include "pressmark/responses/ISTranslator.hpp"

#include <algorithm>
#include <vector>

using namespace fnd;

namespace {
// Translates the string elements of an array, or orders an array by those translations. Both
// public functions choose a translator once and send each element through the same lookup. The
// sort pairs each element with its translation, orders the pairs by translation and then keeps the
// elements, so the caller gets the original values back.
Value translated(const Value& element, ISTranslator& translator)
{
    if (!element.isString())
        return element;
    std::optional<String> text = translator.translationForKey(element.asString());
    return text ? Value(*text) : element;
}

// The caller supplies `shared` so that its reference keeps the shared translator alive while the
// returned raw pointer is in use.
ISTranslator* chosen(ISTranslator* translator, Ref<ISTranslator>& shared)
{
    if (translator)
        return translator;
    shared = ISTranslator::sharedInstance();
    return shared.get();
}
} // namespace

Ref<Array> ISNSArrayExtensions::arrayByLocalizingComponents(const Array& array, ISTranslator* translator)
{
    Ref<ISTranslator> shared;
    ISTranslator* used = chosen(translator, shared);
    std::vector<Value> out;
    out.reserve(array.count());
    for (const Value& element : array)
        out.push_back(used ? translated(element, *used) : element);
    return Array::create(std::move(out));
}

Ref<Array> ISNSArrayExtensions::arraySortedInLocalizedOrder(const Array& array, ISTranslator* translator)
{
    Ref<ISTranslator> shared;
    ISTranslator* used = chosen(translator, shared);
    std::vector<Ref<ISTuple>> pairs;
    pairs.reserve(array.count());
    for (const Value& element : array)
        pairs.push_back(ISTuple::tupleWithCar(element, used ? translated(element, *used) : element));
    // Testing for Ascending alone gives the strict ordering that std::stable_sort requires. If "a"
    // translates to "Pear" and "b" to "Apple", the result is "b", "a".
    std::stable_sort(pairs.begin(), pairs.end(),
        [](const Ref<ISTuple>& a, const Ref<ISTuple>& b) { return a->compareCdr(*b) == ComparisonResult::Ascending; });
    std::vector<Value> out;
    out.reserve(pairs.size());
    for (const Ref<ISTuple>& pair : pairs)
        out.push_back(pair->car());
    return Array::create(std::move(out));
}
