/*
 * Records what the catalogues hand to the media services and to a style document, so that a test
 * can read it back from public members. The media double appends each call with its path under a
 * mutex and keeps arrival order. The document double keeps only the last value given to each
 * setter, and its attribute getter and setter share one mutable dictionary.
 */
#pragma once
// Test doubles for the pieces the catalogues hand facts to: the media
// services (song beats and asset facts) and the document a demo is made in.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cattest {

class RecordingMediaServices final : public TPStyleMediaServices {
public:
    void storeBeats(const fnd::Ref<fnd::Array>& beats, const fnd::String& path) override
    {
        // Guards the append only: a test reads the public vectors after the calling threads have
        // finished, or takes the mutex itself.
        std::lock_guard guard(mutex);
        this->beats.emplace_back(std::string(path.utf8()), beats);
    }
    void cacheAttributes(const fnd::Ref<fnd::Dictionary>& facts, const fnd::String& path) override
    {
        std::lock_guard guard(mutex);
        attributes.emplace_back(std::string(path.utf8()), facts);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, fnd::Ref<fnd::Array>>> beats;
    std::vector<std::pair<std::string, fnd::Ref<fnd::Dictionary>>> attributes;
};

class FakeStyleDocument final : public TPStyleDocument {
public:
    FakeStyleDocument()
    {
        // One option is there from the start, so a test can tell a merge into the options from a
        // replacement of them.
        attributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(
                                  { { fnd::String("kept"), fnd::String("yes") } }))),
            fnd::String(kTPDocumentAuthoringOptions));
    }
    void setMediaProperties(const fnd::Ref<fnd::Dictionary>& value) override { properties = value; }
    void setAssetKeyDelegate(const fnd::Value& value) override { delegate = value; }
    fnd::Value documentAttributeForKey(const fnd::String& key) const override
    {
        return attributes->objectForKey(key);
    }
    void setDocumentAttribute(const fnd::Value& value, const fnd::String& key) override
    {
        attributes->setObject(value, key);
    }
    void addUserMediaPaths(const fnd::Ref<fnd::Array>& value) override { paths = value; }
    bool applyStyle(const fnd::String& styleID) override
    {
        // The ID is recorded even when the call goes on to report failure.
        appliedStyle = std::string(styleID.utf8());
        return authors;
    }
    fnd::Ref<fnd::Dictionary> authoringOptions() const
    {
        return attributes->objectForKey(fnd::String(kTPDocumentAuthoringOptions)).asDictionary();
    }

    fnd::Ref<fnd::Dictionary> properties;
    fnd::Value delegate;
    // Made by its initializer, before the constructor's body stores into it.
    fnd::Ref<fnd::Dictionary> attributes = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Array> paths;
    std::string appliedStyle;
    // Set to false to make applyStyle report failure.
    bool authors = true;
};

} // namespace cattest
