/*
 * Ties named bindings of one object to key paths on other objects and carries values both ways.
 * bind stores a Record that observes the model and passes the transformed value to the owner's
 * bindingValueChanged; pushBindingValue writes in the other direction, with the record's pushing
 * flag raised so the write does not come back as a change. An owner has at most one record per
 * binding name, because bind removes the earlier one first. Records unbound during a delivery wait
 * in retired_ until the outermost delivery has returned, since their code may still be running.
 */
#include "appkit/Bindings.hpp"

#include "fnd/Exception.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

namespace appkit {

namespace {

enum class BindingTransform { None, Negate, IsNil, IsNotNil };

// Returns false just for a transformer name it does not know. Missing options or a missing name
// count as no transform and succeed.
bool bindingTransformNamed(const fnd::Dictionary* options, BindingTransform* out)
{
    *out = BindingTransform::None;
    if (!options)
        return true;
    const fnd::Value name = options->objectForKey(fnd::Value(NSValueTransformerNameBindingOption));
    if (name.isNil())
        return true;
    const std::string text = name.stringValue().str();
    if (text == "NSNegateBoolean")
        *out = BindingTransform::Negate;
    else if (text == "NSIsNil")
        *out = BindingTransform::IsNil;
    else if (text == "NSIsNotNil")
        *out = BindingTransform::IsNotNil;
    else
        return false;
    return true;
}

// A model can express "no value" as nil or as a null object, and the nil tests treat the two
// alike.
bool isNilOrNullValue(const fnd::Value& value) { return value.isNil() || value.isNull(); }

} // namespace

// One binding: observes the key path and forwards changes to its owner.
struct Bindable::Record final : public fnd::Observer {
    // Construction does not start observing. bind registers the record once it is stored in
    // records_.
    Record(Bindable& owner, std::string binding, fnd::Object& observable, std::string keyPath,
        fnd::Ref<fnd::Dictionary> options, BindingTransform transform)
        : owner(owner)
        , binding(std::move(binding))
        , observable(&observable)
        , keyPath(std::move(keyPath))
        , options(std::move(options))
        , transform(transform)
    {
    }

    // Converts from model to owner; pushBindingValue handles the way back. For a null model value
    // IsNil yields true and IsNotNil yields false.
    fnd::Value forward(const fnd::Value& model) const
    {
        switch (transform) {
        case BindingTransform::None:
            return model;
        case BindingTransform::Negate:
            return fnd::Value(!model.boolValue());
        case BindingTransform::IsNil:
            return fnd::Value(isNilOrNullValue(model));
        case BindingTransform::IsNotNil:
            return fnd::Value(!isNilOrNullValue(model));
        }
        return model;
    }

    fnd::Value current() const
    {
        try {
            return forward(observable->valueForKeyPath(keyPath));
        } catch (const fnd::Exception& refused) {
            fnd::log("bind: \"%s\" to \"%s\": the model has no value: %@", binding, keyPath, refused.reason());
            // An unreadable key path is treated as a nil model value and still passes through the
            // transform, so an IsNil binding reports true here.
            return forward(fnd::Value());
        }
    }

    void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
    {
        // A prior notice comes before the model has changed, so reading now would deliver the old
        // value. While pushing is set, the change is the owner's own write.
        if (pushing || (change && change->isPrior))
            return;
        // The lines after the call go through this local, because clearing retired_ may destroy
        // the record and its owner member with it.
        Bindable& bound = owner;
        // A counter rather than a flag, because one delivery can set off another on the same
        // owner. With two nested, the inner one brings it from 2 to 1 and leaves retired_ alone;
        // the outer one reaches 0 and clears it.
        ++bound.delivering_;
        bound.bindingValueChanged(binding, current());
        // An unbind during the call (this record's too) retired its record;
        // it goes now, and this record is not touched again.
        if (--bound.delivering_ == 0)
            bound.retired_.clear();
    }

    Bindable& owner;
    std::string binding;
    // The observed object has to stay alive until unbind or the owner's destructor has run, as
    // both call removeObserver through this pointer.
    fnd::Object* observable; // not retained
    std::string keyPath;
    // Kept for infoForBinding; the transformer name has already been decoded into transform.
    fnd::Ref<fnd::Dictionary> options;
    BindingTransform transform;
    bool pushing = false; // while the owner writes to the model
};

Bindable::Bindable() = default;

Bindable::~Bindable()
{
    // Observers are deregistered while the records still exist, so the models keep no pointer to a
    // freed one. Retired records were deregistered in unbind.
    for (auto& record : records_)
        record->observable->removeObserver(*record, record->keyPath);
}

// The pointer stays owned by records_ and is good until that binding is unbound or bound again.
Bindable::Record* Bindable::find(std::string_view binding) const
{
    auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r->binding == binding; });
    return it == records_.end() ? nullptr : it->get();
}

bool Bindable::bind(std::string_view binding, fnd::Object& observable, std::string_view keyPath,
    const fnd::Dictionary* options)
{
    // Both checks come before unbind, so a bind that is refused leaves the existing binding
    // working.
    const auto exposed = exposedBindings();
    if (std::find(exposed.begin(), exposed.end(), binding) == exposed.end()) {
        fnd::log("bind: \"%s\" is not a binding of this object", binding);
        return false;
    }
    BindingTransform transform;
    if (!bindingTransformNamed(options, &transform)) {
        fnd::log("bind: \"%s\": unknown value transformer", binding);
        return false;
    }
    unbind(binding);
    auto record = std::make_unique<Record>(*this, std::string(binding), observable, std::string(keyPath),
        options ? fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(options)) : nullptr, transform);
    // The record lives on the heap, so this reference stays good after the unique_ptr moves into
    // the vector and when the vector grows.
    Record& added = *record;
    // Stored before observing starts, because the initial delivery happens inside addObserver and
    // the owner may look up or unbind the binding during it.
    records_.push_back(std::move(record));
    // Initial: the current value is shown before bind returns.
    observable.addObserver(added, added.keyPath, fnd::ObservingOptions::Initial);
    return true;
}

void Bindable::unbind(std::string_view binding)
{
    auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r->binding == binding; });
    if (it == records_.end())
        return;
    // Ownership is taken out before the erase, so the record is still there for removeObserver to
    // use.
    std::unique_ptr<Record> record = std::move(*it);
    records_.erase(it);
    record->observable->removeObserver(*record, record->keyPath);
    // The count belongs to the owner, so a record unbound while a different one is delivering is
    // parked too. Outside a delivery the record is freed on return.
    if (delivering_ > 0)
        retired_.push_back(std::move(record)); // its delivery is still on the stack
}

bool Bindable::isBound(std::string_view binding) const { return find(binding) != nullptr; }

fnd::Ref<fnd::Dictionary> Bindable::infoForBinding(std::string_view binding) const
{
    Record* record = find(binding);
    if (!record)
        return nullptr;
    // The dictionary retains the observed object, unlike the record. Absent options show up as an
    // empty dictionary, so readers find a value under that key either way.
    return fnd::Dictionary::create({
        { fnd::Value(NSObservedObjectKey), fnd::Value(fnd::Ref<fnd::Object>::retain(record->observable)) },
        { fnd::Value(NSObservedKeyPathKey), fnd::Value(record->keyPath) },
        { fnd::Value(NSOptionsKey), record->options ? fnd::Value(record->options) : fnd::Value(fnd::Dictionary::create()) },
    });
}

bool Bindable::pushBindingValue(std::string_view binding, const fnd::Value& value)
{
    Record* record = find(binding);
    if (!record)
        return false;
    // Negate is its own inverse: an owner value of true is written as false, which forward turns
    // back into true. The nil tests cannot be undone, since many model values give the same
    // answer, so such a push is refused.
    fnd::Value model = value;
    if (record->transform == BindingTransform::Negate)
        model = fnd::Value(!value.boolValue());
    else if (record->transform != BindingTransform::None)
        return false; // not reversible
    // The model notifies observers from within the write. The flag makes this record skip that
    // notice, so the caller must apply the new value itself, as ArrayController::commit does.
    record->pushing = true;
    bool written = true;
    // The exception becomes a false result, so control still reaches the line that lowers pushing.
    try {
        record->observable->setValueForKeyPath(model, record->keyPath);
    } catch (const fnd::Exception& refused) {
        fnd::log("bind: \"%s\" to \"%s\": the model refused the value: %@", binding, record->keyPath,
            refused.reason());
        written = false;
    }
    record->pushing = false;
    return written;
}

// Nil can mean an unbound name or a nil model value; isBound tells them apart.
fnd::Value Bindable::boundValue(std::string_view binding) const
{
    Record* record = find(binding);
    return record ? record->current() : fnd::Value();
}

} // namespace appkit
