#pragma once
// XTPropertyController: a key-value store that announces every change as a
// message through the hub: the category "XTPropertyControllerCategory" and
// its task "XTPropertyControllerPropertyChangedTaskName" (registered once by
// name), sent through the general thread to the subscribers of that code,
// with the collection name, the key, the new value and the old value (each
// value absent when there is none).
// Ownership: the controller owns its properties; a change message holds
// references to the values it carries.
// Threads: confined: one owner thread, the first that uses it, reads and
// changes the values (no lock; checked in debug and sanitizer builds,
// fnd/OwnerThread.hpp); the change messages reach their subscribers on their
// own threads.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/OwnerThread.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

inline constexpr std::string_view XTPropertyControllerCategoryName = "XTPropertyControllerCategory";
inline constexpr std::string_view XTPropertyControllerPropertyChangedTaskName
    = "XTPropertyControllerPropertyChangedTaskName";
/// Spelled with a double "o", as subscribers read it.
inline constexpr std::string_view XTPropertyControllerCollectionName = "XTPropertyCoontrollerCollectionName";
inline constexpr std::string_view XTPropertyControllerPropertyKey = "XTPropertyControllerProperty";
inline constexpr std::string_view XTPropertyControllerValueKey = "XTPropertyControllerValue";
inline constexpr std::string_view XTPropertyControllerOldValueKey = "XTPropertyControllerOldValue";

class XTPropertyController : public fnd::Object {
    FND_CLASS(XTPropertyController, fnd::Object)
    /// init: empty properties, no collection name.
    static fnd::Ref<XTPropertyController> create();

    /// The registered category and task of the change messages.
    static uint32_t changeCategory();
    static uint32_t changeTask();

    void setCollectionName(const fnd::String& name) { collectionName_ = name; }
    const fnd::String& collectionName() const noexcept { return collectionName_; }

    /// Nothing when the value is the very one stored under the key; else
    /// stores it (nil removes the key) and sends the change message.
    void setValue(const fnd::Value& value, std::string_view key) override;
    /// Removes the key and sends a change message with neither value.
    void setNilValueForKey(std::string_view key) override;
    /// The stored value (nil when none).
    fnd::Value valueForKey(std::string_view key) const override;
    /// nil.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    static bool accessInstanceVariablesDirectly() { return false; }

    /// Builds the change message and sends it through the general thread.
    void sendNoteValue(const fnd::Value& value, const fnd::Value& oldValue, std::string_view key);

protected:
    XTPropertyController();
    ~XTPropertyController() override = default;

private:
    fnd::String collectionName_;
    fnd::Ref<fnd::Dictionary> properties_;
    [[no_unique_address]] fnd::HandedOwner owner_;
};
