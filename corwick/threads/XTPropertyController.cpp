// XTPropertyController: stored values and their change messages.

#include "corwick/threads/XTPropertyController.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"

// Keeps values by key in a dictionary and turns each change into a message. A setter asserts the
// owner thread, changes the dictionary and then calls sendNoteValue, so the store already holds
// the new state when the message leaves. All controllers share one category and task pair, which
// changeCode() registers on first use and then hands back.
FND_DEFINE_CLASS(XTPropertyController)

namespace {

struct ChangeCode {
    uint32_t category;
    uint32_t task;
};

const ChangeCode& changeCode()
{
    // Registered once, under the static-initialisation guard.
    static const ChangeCode code = [] {
        const uint32_t category
            = XTMessage::registerMessageCategoryForName(fnd::String(XTPropertyControllerCategoryName));
        // The task is registered under the category, so the category must exist first.
        const uint32_t task = XTMessage::registerMessageTaskForName(
            fnd::String(XTPropertyControllerPropertyChangedTaskName), category);
        return ChangeCode { category, task };
    }();
    return code;
}

} // namespace

XTPropertyController::XTPropertyController()
    : properties_(fnd::Dictionary::createMutable())
{
    // Makes sure the codes are registered once a controller exists, even if no value ever changes.
    changeCode();
}

fnd::Ref<XTPropertyController> XTPropertyController::create()
{
    return fnd::Ref<XTPropertyController>::adopt(new XTPropertyController());
}

uint32_t XTPropertyController::changeCategory() { return changeCode().category; }

uint32_t XTPropertyController::changeTask() { return changeCode().task; }

void XTPropertyController::setValue(const fnd::Value& value, std::string_view key)
{
    owner_.assertOwner("XTPropertyController");
    const fnd::Value keyValue(key);
    // Read before the dictionary changes, because both the identity test and the message need the
    // old value.
    const fnd::Value old = properties_->objectForKey(keyValue);
    if (value.isIdenticalTo(old))
        return;
    if (value.isNil())
        properties_->removeObjectForKey(keyValue);
    else
        properties_->setObject(value, keyValue);
    sendNoteValue(value, old, key);
}

// Unlike setValue with nil, this doesn't look at what was stored, so a message goes out even for a
// key that was absent.
void XTPropertyController::setNilValueForKey(std::string_view key)
{
    owner_.assertOwner("XTPropertyController");
    properties_->removeObjectForKey(fnd::Value(key));
    sendNoteValue(fnd::Value(), fnd::Value(), key);
}

fnd::Value XTPropertyController::valueForKey(std::string_view key) const
{
    owner_.assertOwner("XTPropertyController");
    return properties_->objectForKey(fnd::Value(key));
}

fnd::Value XTPropertyController::valueForUndefinedKey(std::string_view) const { return fnd::Value(); }

void XTPropertyController::sendNoteValue(const fnd::Value& value, const fnd::Value& oldValue, std::string_view key)
{
    const ChangeCode& code = changeCode();
    if (code.category == 0 || code.task == 0)
        return; // the registry's numbers are used up: there is no code to send
    auto payload = fnd::Dictionary::createMutable();
    payload->setObject(fnd::Value(collectionName_), fnd::Value(XTPropertyControllerCollectionName));
    payload->setObject(fnd::Value(key), fnd::Value(XTPropertyControllerPropertyKey));
    // Nil is expressed by a missing entry: a first value travels without an old value, and a
    // removal through setValue carries only the old one.
    if (!value.isNil())
        payload->setObject(value, fnd::Value(XTPropertyControllerValueKey));
    if (!oldValue.isNil())
        payload->setObject(oldValue, fnd::Value(XTPropertyControllerOldValueKey));
    auto message = XTMessage::createWithCategory(code.category, code.task);
    message->setPayload(payload);
    // Without a general thread the message is dropped, but the stored change stands.
    if (auto general = XTThread::generalThread())
        general->sendMessage(message);
}
