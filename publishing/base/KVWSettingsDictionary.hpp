#pragma once
// KVWSettingsDictionary: the album settings dictionary a settings controller
// edits, the same for every plug-in: a mutable copy of what the host hands
// in (taken again only for a different dictionary), top-level entries, and
// the plug-in's local settings in the sub-dictionary under its service key
// (made on the first write; a stored entry that is no dictionary is
// replaced). A nil value removes an entry.
// Threads: one thread at a time (the main thread).

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

class KVWSettingsDictionary {
public:
    explicit KVWSettingsDictionary(fnd::String serviceKey) : serviceKey_(std::move(serviceKey)) { }

    void setSettings(const fnd::Ref<fnd::Dictionary>& settings);
    /// The dictionary (made empty when none was given).
    const fnd::Ref<fnd::Dictionary>& settings();
    fnd::Value settingForKey(const fnd::String& key) const;
    void updateSetting(const fnd::Value& value, const fnd::String& key);
    fnd::Value localSettingForKey(const fnd::String& key) const;
    void updateLocalSetting(const fnd::Value& value, const fnd::String& key);
    /// The local setting when it is a text, else the empty text.
    fnd::String localString(const fnd::String& key) const { return localSettingForKey(key).asString(); }
    /// The local setting as a boolean when it is a number or a boolean, else `fallback`.
    bool localBool(const fnd::String& key, bool fallback) const;

private:
    fnd::Ref<fnd::Dictionary> local(bool create);
    fnd::String serviceKey_;
    fnd::Ref<fnd::Dictionary> settings_;
};
