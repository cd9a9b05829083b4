// Versioned translations (see ISTranslator.hpp).

#include "pressmark/responses/ISTranslator.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/bundle/ISBundle.hpp"

#include "fnd/AtomicFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <sys/stat.h>

using namespace fnd;

// Keeps a table of texts by key and language, loads it from a property list, applies server
// updates and writes it back. Loading compares the file's client version, then passes the accepted
// entries through initWithDictionary to populateFromDictionary, which ends by choosing the
// preferred language. Lookups depend on both the table and that language, so the choice must
// follow a change of table: updateFromDictionary makes it itself, while after setTranslations the
// caller does so with determinePreferredLanguage.
FND_DEFINE_CLASS(ISTranslator)

namespace {

// The function-local static is initialised once even if several threads arrive together, so the
// lock exists before anyone can take it.
RecursiveLock& translatorCreationLock()
{
    static Ref<RecursiveLock> lock = make<RecursiveLock>();
    return *lock;
}

Ref<Dictionary> mutableTranslationsCopy(const Dictionary& translations)
{
    // Only entries of the expected shape: text key → dictionary of texts.
    Ref<Dictionary> copy = Dictionary::createMutable(translations.count());
    // Entries of another shape are dropped. The values inside each language dictionary are not
    // checked here; translationForKey tests them when it reads.
    for (const auto& entry : translations) {
        Ref<Dictionary> languages = entry.value.asDictionary();
        if (entry.key.isString() && languages)
            copy->setObject(Value(dynamicRefCast<Dictionary>(languages->copy())), entry.key);
    }
    return copy;
}

} // namespace

ISTranslator::ISTranslator()
{
    ISBundle::initialize();
    // A null set doubles as the switch: translationForKey records missing keys when the set
    // exists.
    if (ISTranslationDebugEnabled)
        untranslatedKeys_ = Set::createMutable();
}

Ref<ISTranslator> ISTranslator::sharedInstance()
{
    static Ref<ISTranslator> shared;
    // The lock is held through the file load, so a second thread waits and receives the same
    // object. The result is copied before unlocking, while no other thread can be assigning
    // `shared`.
    translatorCreationLock().lock();
    if (!shared)
        shared = translatorWithContentsOfFile(ISTranslationFilePath(), delegate());
    Ref<ISTranslator> result = shared;
    translatorCreationLock().unlock();
    return result;
}

Ref<ISTranslator> ISTranslator::translatorWithContentsOfFile(const String& path, ISVersionedDataDelegate* delegate)
{
    Ref<Dictionary> contents = plist::readFile(path, plist::Mutability::MutableContainers).asDictionary();
    Ref<Dictionary> table = Dictionary::createMutable();
    Ref<ISTranslator> translator = make<ISTranslator>();
    // The delegate must be in place before clientVersionValue is called below, since that method
    // asks it for the version.
    translator->delegate_ = delegate;
    if (contents && !contents->isEmpty()) {
        Value version = contents->objectForKey(String(ISRezIrazuvavVersionedDataClientVersionKey));
        // The version must be a string: without a delegate "400" is accepted, while "399", the
        // number 400 or no version leaves the table empty.
        if (version.isString() && version.asString() == translator->clientVersionValue()) {
            table->addEntriesFromDictionary(*contents);
            table->removeObjectForKey(String(ISRezIrazuvavVersionedDataClientVersionKey));
        }
    }
    translator->initWithDictionary(table.get(), delegate);
    return translator;
}

bool ISTranslator::initWithDictionary(const Dictionary* dictionary, ISVersionedDataDelegate* delegate)
{
    delegate_ = delegate;
    // The qualified call bypasses virtual dispatch. A call to the one-argument override would come
    // straight back here and recurse without end.
    return ISDataBearingObject::initWithDictionary(dictionary);
}

String ISTranslator::clientVersionValue() const
{
    return delegate_ ? delegate_->rezIrazuvavVersionedDataClientVersionValue()
                     : String(ISRezIrazuvavVersionedDataClientVersionValue);
}

void ISTranslator::populateFromDictionary(const Dictionary* dictionary)
{
    ISDataBearingObject::populateFromDictionary(dictionary);
    updateTime_.reset();
    translations_ = nullptr;
    if (dictionary) {
        Value stamp = dictionary->objectForKey("updateTime");
        if (stamp.isString())
            updateTime_ = stamp.asString();
        if (Ref<Dictionary> translations = dictionary->objectForKey("translations").asDictionary())
            translations_ = mutableTranslationsCopy(*translations);
    }
    determinePreferredLanguage();
}

Ref<Dictionary> ISTranslator::dictionaryRepresentation() const
{
    Ref<Dictionary> representation = ISDataBearingObject::dictionaryRepresentation();
    if (updateTime_)
        representation->setObject(Value(*updateTime_), "updateTime");
    if (translations_)
        representation->setObject(Value(translations_), "translations");
    return representation;
}

std::optional<String> ISTranslator::translationForKey(const std::optional<String>& key)
{
    if (!key)
        return std::nullopt;
    if (key->isEmpty())
        return String();
    if (translations_ && preferredLanguage_) {
        Ref<Dictionary> languages = translations_->objectForKey(Value(*key)).asDictionary();
        Value text = languages ? languages->objectForKey(Value(*preferredLanguage_)) : Value();
        // A value that is not a string falls through to the key. With preferred language "fr" and
        // only {"de": "Kaufen"} stored for "Buy", the answer is "Buy", and the key is noted if
        // recording is on.
        if (text.isString())
            return text.asString();
    }
    if (untranslatedKeys_ && !untranslatedKeys_->containsObject(Value(*key)))
        untranslatedKeys_->addObject(Value(*key));
    return key;
}

void ISTranslator::updateFromDictionary(const Dictionary& update)
{
    Value stamp = update.objectForKey("updateTime");
    // Unlike populateFromDictionary, an update without a stamp keeps the old one. A stamp is taken
    // over even when the update carries no translations.
    if (stamp.isString())
        updateTime_ = stamp.asString();
    Ref<Dictionary> changes = update.objectForKey("translations").asDictionary();
    if (!changes)
        return;
    if (!translations_)
        translations_ = Dictionary::createMutable();
    // Deleting first means that a key listed under both "deleted" and "new" ends up with its new
    // texts.
    if (Ref<Array> deleted = changes->objectForKey("deleted").asArray()) {
        for (const Value& key : *deleted)
            translations_->removeObjectForKey(key);
    }
    // An added entry replaces the key's whole language dictionary. If "Buy" has "fr" and "de" and
    // the update brings just "fr", the "de" text is gone.
    if (Ref<Dictionary> added = changes->objectForKey("new").asDictionary())
        translations_->addEntriesFromDictionary(*mutableTranslationsCopy(*added));
    // The update may have added a better language or removed the last text in the current one. The
    // new choice also replaces a language set through setPreferredLanguage.
    determinePreferredLanguage();
}

Ref<Dictionary> ISTranslator::versionDictionary() const
{
    if (!updateTime_)
        return Dictionary::create();
    return Dictionary::create({ { "updateTime", *updateTime_ } });
}

Ref<Array> ISTranslator::supportedLanguages() const
{
    // The set folds together codes that recur under many keys.
    Ref<Set> languages = Set::createMutable();
    if (translations_) {
        for (const auto& entry : *translations_) {
            if (Ref<Dictionary> texts = entry.value.asDictionary()) {
                for (const auto& text : *texts)
                    languages->addObject(text.key);
            }
        }
    }
    return languages->allObjects();
}

void ISTranslator::determinePreferredLanguage()
{
    preferredLanguage_.reset();
    Ref<Array> supported = supportedLanguages();
    if (supported->isEmpty())
        return;
    // The user's languages in order; an exact identifier first, then the
    // same language without region ("fr_CA" takes "fr").
    for (const String& language : Bundle::preferredLanguages()) {
        String wanted = Locale::canonicalLanguageIdentifier(language);
        String wantedLanguage = wanted.split("_").front();
        // This points into `supported`, which stays unchanged until the method returns.
        const Value* sameLanguage = nullptr;
        for (const Value& code : *supported) {
            if (!code.isString())
                continue;
            String candidate = Locale::canonicalLanguageIdentifier(code.asString());
            if (candidate == wanted) {
                // The code is kept as the table spells it, because translationForKey uses it as a
                // dictionary key; the canonical form is for comparison alone.
                preferredLanguage_ = code.asString();
                return;
            }
            if (!sameLanguage && candidate.split("_").front() == wantedLanguage)
                sameLanguage = &code;
        }
        // The fallback waits until all codes have been checked for an exact match, but it comes
        // before the user's next language. For "fr_CA" then "en", a table with "fr" and "en" gives
        // "fr". Among several regions of one language the pick depends on the set's order.
        if (sameLanguage) {
            preferredLanguage_ = sameLanguage->asString();
            return;
        }
    }
}

bool ISTranslator::synchronize()
{
    return synchronizeToPath(ISTranslationFilePath());
}

bool ISTranslator::synchronizeToPath(const String& path)
{
    if (path.isEmpty())
        return false;
    // A per-user folder and a file only its owner may change.
    Ref<Dictionary> folderAttributes = Dictionary::create({ { "NSFilePosixPermissions", 0755 } });
    if (!ISFNSFileManagerExtensions::createDirectoriesAtPath(path::deletingLastPathComponent(path), folderAttributes))
        return false;
    Ref<Dictionary> representation = dictionaryRepresentation();
    if (!representation)
        return false;
    // Without this entry the next load would ignore the file. The representation is a new
    // dictionary, so the key does not enter the translator's own table.
    representation->setObject(Value(clientVersionValue()), String(ISRezIrazuvavVersionedDataClientVersionKey));
    Ref<Data> bytes = plist::write(Value(representation), plist::Format::XML);
    if (!bytes)
        return false;
    // The atomic write leaves readers with either the old file or the complete new one.
    return fs::writeFileAtomically(path, bytes->bytes(), bytes->length(), nullptr, 0644);
}

void ISTranslator::setTranslations(const Ref<Dictionary>& translations)
{
    // The copy must be mutable because updateFromDictionary edits the table in place. Entries are
    // not filtered by shape here as they are when populating.
    translations_ = translations ? dynamicRefCast<Dictionary>(translations->mutableCopy()) : nullptr;
}
