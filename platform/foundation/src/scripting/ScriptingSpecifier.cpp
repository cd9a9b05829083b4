// Object specifiers: index specifiers and their evaluation through
// key-value coding.

#include "fnd/ScriptingSpecifier.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <functional>
#include <vector>

// Resolves nested references such as "item 2 of the rows of the first table" to a value. Each link
// names a key and an index and points outwards to its container, so evaluate() gathers the links
// from the inside out, then applies evaluateInContainer() from the outside in, feeding each result
// to the next link. Failure travels as a nil value together with a SpecifierError.
FND_DEFINE_CLASS_NAMED(fnd::scripting::ObjectSpecifier, "NSScriptObjectSpecifier", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::scripting::IndexSpecifier, "NSIndexSpecifier", nullptr)

namespace fnd::scripting {

// ---- ObjectSpecifier ---------------------------------------------------------------

ObjectSpecifier::ObjectSpecifier(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier,
    String key, String keyClassDescription)
    : containerClassDescription_(std::move(containerClassDescription))
    , containerSpecifier_(std::move(containerSpecifier))
    , key_(std::move(key))
    , keyClassDescription_(std::move(keyClassDescription))
    , chainLength_(containerSpecifier_ ? containerSpecifier_->chainLength_ + 1 : 1)
{
}

Value ObjectSpecifier::evaluate(const Object& topContainer, SpecifierError* error) const
{
    SpecifierError reason = SpecifierError::None;
    std::vector<const ObjectSpecifier*> chain;
    for (const ObjectSpecifier* s = this; s; s = s->containerSpecifier_.get())
        chain.push_back(s);
    Value current = Value::retain(&topContainer);
    // The outermost link sits last in the chain, hence the reverse walk: for words[2] of
    // paragraphs[0], paragraphs[0] is looked up in topContainer and words[2] in its result. The
    // walk stops at the first nil, so the reason stays that of the failing link.
    for (auto it = chain.rbegin(); it != chain.rend() && !current.isNil(); ++it)
        current = (*it)->evaluateInContainer(current, reason);
    // A link can return nil without giving a reason; the caller must not see nil together with
    // None.
    if (current.isNil() && reason == SpecifierError::None)
        reason = SpecifierError::Internal;
    if (error)
        *error = reason;
    return current;
}

bool ObjectSpecifier::isEqualBase(const ObjectSpecifier& other) const
{
    if (key_ != other.key_ || containerClassDescription_ != other.containerClassDescription_
        || keyClassDescription_ != other.keyClassDescription_)
        return false;
    // Equal when neither has a container, different when just one has; past this point both can be
    // dereferenced.
    if (!containerSpecifier_ || !other.containerSpecifier_)
        return !containerSpecifier_ && !other.containerSpecifier_;
    return containerSpecifier_->isEqual(*other.containerSpecifier_);
}

// ---- IndexSpecifier ----------------------------------------------------------------

IndexSpecifier::IndexSpecifier(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier, String key,
    int64_t index, String keyClassDescription)
    : ObjectSpecifier(std::move(containerClassDescription), std::move(containerSpecifier), std::move(key),
        std::move(keyClassDescription))
    , index_(index)
{
}

Ref<IndexSpecifier> IndexSpecifier::create(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier,
    String key, int64_t index, String keyClassDescription)
{
    // A container one short of kMaxChainLength is the longest accepted. The limit also bounds the
    // recursion in isEqual() and description().
    if (containerSpecifier && containerSpecifier->chainLength() >= kMaxChainLength)
        return nullptr;
    return Ref<IndexSpecifier>::adopt(new IndexSpecifier(std::move(containerClassDescription),
        std::move(containerSpecifier), std::move(key), index, std::move(keyClassDescription)));
}

Value IndexSpecifier::evaluateInContainer(const Value& container, SpecifierError& error) const
{
    Object* object = container.objectPointer();
    if (!object) {
        error = SpecifierError::ContainerSpecifier;
        return Value();
    }
    Value elements;
    try {
        elements = object->valueForKey(key().utf8());
    } catch (const Exception& e) {
        // Only an unknown key becomes a specifier error; other exceptions leave evaluate() before
        // it writes *error.
        if (e.name() != NSUnknownKeyException)
            throw;
        error = SpecifierError::UnknownKey;
        return Value();
    }
    Ref<Array> array = elements.asArray();
    if (!array) {
        error = SpecifierError::OperationNotSupportedForKey;
        return Value();
    }
    const int64_t count = static_cast<int64_t>(array->count());
    // Negative indexes count from the end: with 5 elements, -1 gives 4 and -5 gives 0, while -6
    // gives -1 and is refused below.
    const int64_t at = index_ < 0 ? count + index_ : index_;
    if (at < 0 || at >= count) {
        error = SpecifierError::InvalidIndex;
        return Value();
    }
    return array->objectAtIndex(static_cast<size_t>(at));
}

String IndexSpecifier::description() const
{
    String text = String::format("%@[%lld]", key(), static_cast<long long>(index_));
    if (containerSpecifier())
        text = text + String(" of ") + containerSpecifier()->description();
    return text;
}

bool IndexSpecifier::isEqual(const Object& other) const
{
    if (this == &other)
        return true;
    const auto* specifier = dynamic_cast<const IndexSpecifier*>(&other);
    return specifier && specifier->index_ == index_ && isEqualBase(*specifier);
}

size_t IndexSpecifier::hash() const
{
    // Containers enter only through the chain length, which equal specifiers share, so equal
    // objects hash alike; those that differ just in their containers collide and are told apart by
    // isEqual().
    return key().hash() * 31u + std::hash<int64_t>()(index_) + chainLength();
}

Ref<Object> IndexSpecifier::copy() const
{
    return Ref<Object>::retain(const_cast<IndexSpecifier*>(this));
}

} // namespace fnd::scripting
