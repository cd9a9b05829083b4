#pragma once
// Bindings (bind:toObject:withKeyPath:options:) over key-value observing. An
// object that exposes bindings derives from Bindable and says what each
// binding does with a model value (bindingValueChanged). The bindings the
// kit uses are "value" and "enabled" (controls) and "contentArray" (the
// array controller).
// bind observes the key path on the observed object. It shows the current
// value at once, then every change. A user's edit goes back to the model
// through pushBindingValue; the model's echo of that write is not shown a
// second time.
// Options: "NSValueTransformerName" with "NSNegateBoolean", "NSIsNil" or
// "NSIsNotNil" transforms model values. Only the negation is reversible, so
// only it applies to edits going back.
// unbind stops the updates. Destroying a Bindable unbinds everything.
// Ownership: neither the bound nor the observed object is retained. Unbind
// before the observed object goes; if it goes first, observing logs it and
// drops the registration.
// Threads: confined to the bound object's thread (the main thread for controls).

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace appkit {

inline constexpr std::string_view NSValueBinding = "value";
inline constexpr std::string_view NSEnabledBinding = "enabled";
inline constexpr std::string_view NSContentArrayBinding = "contentArray";
/// Keys of infoForBinding's dictionary.
inline constexpr std::string_view NSObservedObjectKey = "NSObservedObject";
inline constexpr std::string_view NSObservedKeyPathKey = "NSObservedKeyPath";
inline constexpr std::string_view NSOptionsKey = "NSOptions";
inline constexpr std::string_view NSValueTransformerNameBindingOption = "NSValueTransformerName";

class Bindable {
public:
    Bindable();
    Bindable(const Bindable&) = delete;
    Bindable& operator=(const Bindable&) = delete;
    virtual ~Bindable();

    /// Binds `binding` to `keyPath` of `observable`, replacing an earlier
    /// binding of that name. False (logged) for a binding not exposed or an
    /// unknown transformer.
    bool bind(std::string_view binding, fnd::Object& observable, std::string_view keyPath,
        const fnd::Dictionary* options = nullptr);
    /// Stops the binding's updates; nothing for a binding not bound.
    void unbind(std::string_view binding);
    bool isBound(std::string_view binding) const;
    /// {NSObservedObject, NSObservedKeyPath, NSOptions}; null when not bound.
    fnd::Ref<fnd::Dictionary> infoForBinding(std::string_view binding) const;
    /// The bindings this object offers.
    virtual std::vector<std::string> exposedBindings() const = 0;

protected:
    /// The model value of `binding` (transformed), at bind time and after each change.
    virtual void bindingValueChanged(std::string_view binding, const fnd::Value& value) = 0;
    /// Writes a value edited in the bound object back to the model. False when
    /// not bound, or when the model refused the key (logged).
    bool pushBindingValue(std::string_view binding, const fnd::Value& value);
    /// The model value now (transformed); nil when not bound.
    fnd::Value boundValue(std::string_view binding) const;

private:
    struct Record;
    friend struct Record;
    Record* find(std::string_view binding) const;
    std::vector<std::unique_ptr<Record>> records_;
    std::vector<std::unique_ptr<Record>> retired_; // unbound while a change was being delivered
    int delivering_ = 0;                           // changes being delivered now
};

} // namespace appkit
