#pragma once
// ISTranslator: texts that the commerce server translates between releases,
// a table from text keys to { language code → text } with a version stamp
// ("updateTime") and the language chosen for the user. One shared instance is
// loaded from "versioned-translation.plist" in the user's data directory;
// a file written by another client version is ignored. The host may apply
// server updates and write the table back (atomically, mode 0644, folders 0755).
// Ownership: the delegate is not retained and must outlive the translator.
// Threads: sharedInstance may be called from any thread (a recursive lock
// serialises its creation); the translator itself is confined to the main thread.

#include "pressmark/responses/ISDataBearingObject.hpp"

#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string_view>

inline constexpr std::string_view ISRezIrazuvavTranslationStringsFileName = "versioned-translation.plist";
inline constexpr std::string_view ISRezIrazuvavVersionedDataClientVersionKey = "_RezIrazuvavClientVersion";
inline constexpr std::string_view ISRezIrazuvavVersionedDataClientVersionValue = "400";

/// An optional host object that names the client version of versioned data.
class ISVersionedDataDelegate {
public:
    virtual ~ISVersionedDataDelegate() = default;
    virtual fnd::String rezIrazuvavVersionedDataClientVersionValue() = 0;
};

class ISTranslator final : public ISDataBearingObject {
    FND_CLASS(ISTranslator, ISDataBearingObject)
    /// The shared translator, loaded from ISTranslationFilePath() on first use.
    static fnd::Ref<ISTranslator> sharedInstance();
    /// A translator loaded from the file at `path`: the file's client version
    /// must equal the delegate's (else "400"), or the table starts empty.
    static fnd::Ref<ISTranslator> translatorWithContentsOfFile(const fnd::String& path,
        ISVersionedDataDelegate* delegate);
    /// The class's delegate: none.
    static ISVersionedDataDelegate* delegate() { return nullptr; }

    bool initWithDictionary(const fnd::Dictionary* dictionary, ISVersionedDataDelegate* delegate);
    bool initWithDictionary(const fnd::Dictionary* dictionary) override { return initWithDictionary(dictionary, nullptr); }
    /// Reads "updateTime" and "translations" (values of other kinds are
    /// skipped), then chooses the preferred language.
    void populateFromDictionary(const fnd::Dictionary* dictionary) override;
    /// The non-nil "updateTime" and "translations".
    fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const override;

    /// "" for "", nil for nil; else the text for the preferred language, or
    /// the key itself when there is none.
    std::optional<fnd::String> translationForKey(const std::optional<fnd::String>& key);
    /// Applies {"updateTime", "translations": {"deleted": [...], "new": {...}}}:
    /// deletions first, then additions, then the preferred language again.
    void updateFromDictionary(const fnd::Dictionary& update);
    /// {"updateTime": stamp}, or empty without a stamp.
    fnd::Ref<fnd::Dictionary> versionDictionary() const;
    /// Every language code that occurs in the table, in no defined order.
    fnd::Ref<fnd::Array> supportedLanguages() const;
    /// The first of the user's languages that the table supports; nil when none.
    void determinePreferredLanguage();
    /// Writes the table with the client version to ISTranslationFilePath().
    /// Failures end the step silently (answered as NO).
    bool synchronize();
    /// The same to another file.
    bool synchronizeToPath(const fnd::String& path);

    const std::optional<fnd::String>& updateTime() const { return updateTime_; }
    void setUpdateTime(const std::optional<fnd::String>& stamp) { updateTime_ = stamp; }
    const fnd::Ref<fnd::Dictionary>& translations() const { return translations_; }
    /// Keeps a mutable copy.
    void setTranslations(const fnd::Ref<fnd::Dictionary>& translations);
    const std::optional<fnd::String>& preferredLanguage() const { return preferredLanguage_; }
    void setPreferredLanguage(const std::optional<fnd::String>& language) { preferredLanguage_ = language; }
    /// Keys asked for without a translation (kept only in translation debugging).
    const fnd::Ref<fnd::Set>& untranslatedKeys() const { return untranslatedKeys_; }

    ISTranslator();

private:
    fnd::String clientVersionValue() const;

    std::optional<fnd::String> updateTime_;
    fnd::Ref<fnd::Dictionary> translations_; // mutable; key → { language → text }
    std::optional<fnd::String> preferredLanguage_;
    fnd::Ref<fnd::Set> untranslatedKeys_;
    ISVersionedDataDelegate* delegate_ = nullptr; // not retained
};
