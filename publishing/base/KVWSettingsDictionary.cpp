/*
 * Keeps one mutable settings dictionary that non-const calls create on demand, while const reads
 * treat a missing one as empty. Local settings live one level down, and local() finds or makes
 * that level for the writers.
 */
#include "publishing/base/KVWSettingsDictionary.hpp"

void KVWSettingsDictionary::setSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    if (settings && settings == settings_)
        return; // our own copy handed back
    // Copying keeps later edits out of the caller's dictionary.
    settings_ = settings ? fnd::dynamicRefCast<fnd::Dictionary>(settings->mutableCopy()) : fnd::Dictionary::createMutable();
}

const fnd::Ref<fnd::Dictionary>& KVWSettingsDictionary::settings()
{
    if (!settings_)
        settings_ = fnd::Dictionary::createMutable();
    return settings_;
}

fnd::Value KVWSettingsDictionary::settingForKey(const fnd::String& key) const
{
    return settings_ ? settings_->objectForKey(key) : fnd::Value();
}

void KVWSettingsDictionary::updateSetting(const fnd::Value& value, const fnd::String& key)
{
    if (value.isNil())
        settings()->removeObjectForKey(key);
    else
        settings()->setObject(value, key);
}

fnd::Ref<fnd::Dictionary> KVWSettingsDictionary::local(bool create)
{
    auto found = settings()->objectForKey(serviceKey_).asDictionary();
    if (found && found->isMutable())
        return found;
    if (!create)
        return found;
    auto copy = found ? fnd::dynamicRefCast<fnd::Dictionary>(found->mutableCopy()) : fnd::Dictionary::createMutable();
    // The copy must be put into settings_ before it is returned, or the caller's writes would go
    // to a dictionary nobody reads.
    settings_->setObject(fnd::Value(copy), serviceKey_);
    return copy;
}

fnd::Value KVWSettingsDictionary::localSettingForKey(const fnd::String& key) const
{
    auto found = settings_ ? settings_->objectForKey(serviceKey_).asDictionary() : nullptr;
    return found ? found->objectForKey(key) : fnd::Value();
}

void KVWSettingsDictionary::updateLocalSetting(const fnd::Value& value, const fnd::String& key)
{
    // Removal also passes through local(true), so it can leave an empty sub-dictionary behind.
    auto dictionary = local(true);
    if (value.isNil())
        dictionary->removeObjectForKey(key);
    else
        dictionary->setObject(value, key);
}

bool KVWSettingsDictionary::localBool(const fnd::String& key, bool fallback) const
{
    const fnd::Value value = localSettingForKey(key);
    // A text such as "1" gives the fallback; the number 0 gives false.
    return value.isBool() || value.isNumber() ? value.boolValue() : fallback;
}
