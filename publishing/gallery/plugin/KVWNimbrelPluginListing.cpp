// The gallery plug-in's listings: published albums, one album's photos and
// the account's secondary users, answered later to the caller's target.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Invocation.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "net/URLError.hpp"

namespace {

// A record's properties are grouped by namespace, and these two strings are the keys under which
// _processListResult looks up the groups it reads.
constexpr const char* kNimbrelNamespace = "urn:nimbrel:property";
constexpr const char* kPixoraNamespace = "urn:pixora:property";

// Calls the selector at once, on the calling thread, with four arguments in fixed order: plug-in,
// records, error, context. _listAsyncFinish fills its stored invocation in the same order, so
// album and user listings share one callback shape; change both together. A null target makes this
// a no-op, and a null error is passed as an empty value.
void answer(fnd::Object* target, fnd::Selector selector, const fnd::Value& plugin, const fnd::Value& records,
    const fnd::Ref<fnd::Error>& error, const fnd::Value& context)
{
    if (!target)
        return;
    auto invocation = fnd::Invocation::invocationWithSelector(selector);
    invocation->setTarget(fnd::Ref<fnd::Object>::retain(target));
    invocation->setArgument(plugin, 0);
    invocation->setArgument(records, 1);
    invocation->setArgument(error ? fnd::Value(error) : fnd::Value(), 2);
    invocation->setArgument(context, 3);
    invocation->invoke();
}

// A missing dictionary, a missing key and a value that is not a string all come back as an empty
// string, so callers need just one isEmpty test.
fnd::String textOf(const fnd::Dictionary* properties, const char* key)
{
    if (!properties)
        return {};
    fnd::Value value = properties->objectForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

} // namespace

// Having no manager counts as not being Lumetra, so the Pixora album class is also the fallback.
fnd::String KVWNimbrelPlugin::albumAssetClass() const
{
    const bool ours = _manager && _manager->applicationID() == fnd::String("Lumetra");
    return fnd::String(ours ? SkyvaultViewIdentifierAlbumLumetra : SkyvaultViewIdentifierAlbumPixora);
}

void KVWNimbrelPlugin::listPublishedAlbumsToTarget(fnd::Object* target, fnd::Selector selector, const fnd::Value& context)
{
    if (!target || selector.isNull())
        return;
    // The empty folder is the marker for "list the albums". It sets the depth in the request and,
    // when the path comes back empty in the reply, selects album filtering.
    _listPublishedAlbums(fnd::String(), target, selector, context);
}

// The album name must not be empty: an empty one is the marker for the album listing, so albums
// would come back instead of photos.
void KVWNimbrelPlugin::listContentsOfPublishedAlbum(const fnd::String& album, fnd::Object* target, fnd::Selector selector,
    const fnd::Value& context)
{
    if (!target || selector.isNull())
        return;
    _listPublishedAlbums(album, target, selector, context);
}

// Sends the read and returns; _listAsyncFinish delivers the outcome. Target, selector, context and
// path all travel inside the request rather than in fields, so overlapping listings do not
// overwrite each other's callback data.
void KVWNimbrelPlugin::_listPublishedAlbums(const fnd::String& folder, fnd::Object* target, fnd::Selector selector,
    const fnd::Value& context)
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    fnd::Ref<XTThread> here = XTThread::currentThread();
    fnd::Ref<sv::MemberAccount> credentials = utils ? utils->sharedCredentials() : nullptr;
    if (!utils || !here || !credentials) {
        // Nothing can be read: the caller still gets its answer, with the reason.
        fnd::log("KVWNimbrelPlugin: a listing needs the account and a core-services thread");
        auto error = fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr);
        setError(error);
        // This answer arrives before the listing call returns, unlike the normal one, so a caller
        // must be ready for its callback before it asks.
        answer(target, selector, fnd::Value(fnd::Ref<fnd::Object>::retain(this)), {}, error, context);
        return;
    }
    updateDisplayNameFromAccountInfo(*credentials);
    auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    request->setValue(fnd::Value(_manager ? _manager->defaultUserAgent() : fnd::String()), KVWSVTruthUserAgentKey);
    // The path is left out for an album listing. _listAsyncFinish tests it for emptiness to decide
    // whether the records are albums or photos.
    if (!folder.isEmpty())
        request->setValue(fnd::Value(folder), KVWSVTruthPathKey);
    request->setValue(fnd::Value(credentials->name()), KVWSVTruthUsernameKey);
    // Depth is 1 when listing albums and 2 when listing the inside of one album.
    request->setValue(fnd::Value(int64_t(folder.isEmpty() ? 1 : 2)), KVWSVTruthDepthKey);
    request->setValue(fnd::Value(credentials), KVWSVTruthCredentialKey);
    // The invocation carries the target and selector but no arguments yet; _listAsyncFinish sets
    // all four. Its reference to the target keeps that object alive until the reply has been
    // handled.
    auto invocation = fnd::Invocation::invocationWithSelector(selector);
    invocation->setTarget(fnd::Ref<fnd::Object>::retain(target));
    request->setValue(fnd::Value(invocation), KVWSVTruthResultInvocationKey);
    request->setValue(context, KVWSVTruthContextInfoKey);
    here->sendMessage(request, fnd::Ref<fnd::Object>::retain(this), fnd::Selector("_listAsyncFinish:"));
}

// Turns the reply into either a list or an error, then fires the invocation that
// _listPublishedAlbums stored in the request. The plug-in's own error is updated before the
// callback runs, so the callback can read it.
void KVWNimbrelPlugin::_listAsyncFinish(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    auto failure = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthErrorKey).as<fnd::Error>();
    fnd::Ref<fnd::Error> error;
    fnd::Value albums;
    const fnd::String path = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthPathKey).stringValue();
    const fnd::String owner = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthUsernameKey).stringValue();
    auto result = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthResultKey).as<KVWSkyvaultTruthResult>();
    // Domain and code must both match: the same number in another domain is still a failure. These
    // two codes take the success branch below.
    const bool dropped = failure && failure->domain() == fnd::String(fnd::NSURLErrorDomain)
        && (failure->code() == net::NSURLErrorFileDoesNotExist || failure->code() == net::NSURLErrorHTTPTooManyRedirects);
    if (failure && !dropped) {
        KVWNimbrelUtilsImpl* utils = nimbrelUtils();
        // The error is built twice: the manager first needs one to produce the display text, then
        // that text goes into the one handed out. Domain and code survive, but the original user
        // info is replaced by the description alone.
        auto plain = fnd::Error::create(failure->domain(), failure->code(), failure->userInfo());
        fnd::String text = _manager ? _manager->errorDisplayStringForError(*plain, utils ? utils->galleryUploadURL() : fnd::String())
                                    : fnd::String();
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::Value(text), fnd::String(fnd::NSLocalizedDescriptionKey));
        error = fnd::Error::create(failure->domain(), failure->code(), info);
        setError(error);
    } else {
        // Nothing at the path lists as empty, without an error.
        setError(nullptr);
        // A missing result becomes an empty array, so success yields an array even with no
        // entries, while a failure leaves albums as an empty value.
        auto records = result ? result->arrayResult() : fnd::Array::create();
        albums = fnd::Value(_processListResult(*records, owner, !path.isEmpty()));
    }
    auto invocation = KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthResultInvocationKey).as<fnd::Invocation>();
    if (!invocation)
        return;
    invocation->setArgument(fnd::Value(fnd::Ref<fnd::Object>::retain(this)), 0);
    invocation->setArgument(albums, 1);
    invocation->setArgument(error ? fnd::Value(error) : fnd::Value(), 2);
    invocation->setArgument(KVWSkyvaultTruthPayloadValue(*reply, KVWSVTruthContextInfoKey), 3);
    invocation->invoke();
}

// Keeps the records that match the wanted view and reshapes them into publish dictionaries, in
// their incoming order. A record failing any test is skipped silently, so the result may be
// shorter than the input.
fnd::Ref<fnd::Array> KVWNimbrelPlugin::_processListResult(const fnd::Array& records, const fnd::String& owner, bool contents) const
{
    const fnd::Dictionary* configuration = nullptr;
    // Owns the dictionary that the raw configuration pointer refers to, so it must stay in scope
    // while the view identifiers are looked up.
    fnd::Ref<fnd::Dictionary> held;
    if (KVWNimbrelUtilsImpl* utils = nimbrelUtils()) {
        held = utils->nimbrelConfigurationDictionary(nullptr);
        configuration = held.get();
    }
    const fnd::String photo = KVWViewIdentifierStringForAssetClass(SkyvaultViewIdentifierPhoto, configuration);
    const fnd::String video = KVWViewIdentifierStringForAssetClass(SkyvaultViewIdentifierVideo, configuration);
    const fnd::String wanted
        = contents ? photo : KVWViewIdentifierStringForAssetClass(albumAssetClass().utf8(), configuration);
    auto out = fnd::Array::createMutable();
    for (const auto& value : records) {
        // Photos as well as albums must be collections to pass; plain file records are dropped in
        // both modes.
        auto record = value.asDictionary();
        if (!record || !record->objectForKey(fnd::String(sv::SV_kSVIsCollection)).boolValue())
            continue;
        fnd::Value location = record->objectForKey(fnd::String(sv::SV_kSVLocation));
        auto properties = record->objectForKey(fnd::String(sv::SV_kSVProperties)).asDictionary();
        if (!location.isString() || !properties)
            continue;
        auto nimbrel = properties->objectForKey(fnd::String(kNimbrelNamespace)).asDictionary();
        auto pixora = properties->objectForKey(fnd::String(kPixoraNamespace)).asDictionary();
        if (!nimbrel && !pixora)
            continue;
        // Nimbrel's value wins, and Pixora's is read when the first is missing or empty.
        fnd::String view = textOf(nimbrel.get(), "viewIdentifier");
        if (view.isEmpty())
            view = textOf(pixora.get(), "viewIdentifier");
        if (view.isEmpty())
            continue;
        // Inside an album a video is treated as a photo, so both pass the single comparison below.
        if (contents && view == video)
            view = photo;
        if (view != wanted)
            continue;
        fnd::String uid = textOf(nimbrel.get(), "useritemguid");
        if (uid.isEmpty()) {
            // The fallback takes the third colon-separated field of the guid. For "a:b:c:d" the
            // colons are at 1, 3 and 5, so substr(4, 1) gives "c"; "a:b:c" has no third colon and
            // gives the rest, also "c". With fewer than two colons, as in "a:b", the record is
            // skipped.
            std::string guid(textOf(pixora.get(), "guid").utf8());
            size_t first = guid.find(':');
            size_t second = first == std::string::npos ? std::string::npos : guid.find(':', first + 1);
            if (second == std::string::npos)
                continue;
            size_t third = guid.find(':', second + 1);
            uid = fnd::String(guid.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
        }
        // The title is read from the Nimbrel group alone, so a record without that group is not
        // listed. The temporary string behind c_str() lives until the whole expression ends, which
        // is long enough for textOf.
        const fnd::String title = KVWStringAdditions::replacingMarkupEntities(textOf(nimbrel.get(), std::string(sv::kSVTitle).c_str()));
        if (title.isEmpty())
            continue;
        auto album = fnd::Dictionary::createMutable();
        album->setObject(fnd::Value(owner), fnd::String(KVWPublishSetOwnerKey));
        // Just the last component is kept, for instance "Trip" from "/x/y/Trip".
        album->setObject(fnd::Value(fnd::path::lastPathComponent(location.stringValue())), fnd::String(KVWPublishSetLocationKey));
        album->setObject(fnd::Value(title), fnd::String(KVWPublishSetNameKey));
        // The same dictionary shape serves both modes; the key holding the identifier is what
        // tells a photo from an album.
        album->setObject(fnd::Value(uid), fnd::String(wanted == photo ? KVWPublicationUIDKey : KVWPublishSetUIDKey));
        out->addObject(fnd::Value(album));
    }
    return out;
}

fnd::String KVWNimbrelPlugin::secondaryUserKeychainURL(const fnd::String& name, const fnd::String& owner)
{
    std::string accountHost;
    if (auto url = fnd::URL::URLWithString(sv::serviceEndpoints().accountServiceURL))
        accountHost = std::string(url->host().value_or(fnd::String()).utf8());
    return fnd::String("https://") + fnd::stringByAddingPercentEncoding(name, fnd::URLCharacterSet::User) + "@" + fnd::String(accountHost)
        + "/secondary/" + fnd::stringByAddingPercentEncoding(owner, fnd::URLCharacterSet::Path);
}

// Unlike the album listings, this keeps target, selector and context in fields, which the two
// transaction callbacks read later. A second call before the first finishes replaces them, so run
// one user listing at a time.
void KVWNimbrelPlugin::listSecondaryUsersToTarget(fnd::Object* target, fnd::Selector selector, const fnd::Value& context)
{
    _listTarget = target;
    _listSelector = selector;
    _listContextInfo = context;
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    auto shared = utils ? utils->sharedCredentials() : nullptr;
    if (!shared) {
        auto error = fnd::Error::create(fnd::String(WDErrorDomain), 110, nullptr);
        setError(error);
        answer(_listTarget, _listSelector, fnd::Value(fnd::Ref<fnd::Object>::retain(this)), {}, error, _listContextInfo);
        return;
    }
    _listAccount = sv::MemberAccount::accountWithName(shared->name(), shared->password(), shared->applicationID());
    if (!_listAccount)
        return;
    // The service gives names only: each password is the one kept in the
    // keychain when it was set here, or none.
    fnd::Ref<KVWPluginManagerProtocol> manager = _manager;
    const fnd::String owner = shared->name();
    // The lambda captures its own manager reference and a copy of the owner name instead of this,
    // so it does not depend on the plug-in's lifetime.
    _listAccount->setSecondaryPasswordLookup([manager, owner](const fnd::String& name) -> std::optional<fnd::String> {
        if (!manager)
            return std::nullopt;
        return manager->loadKeychainInformationForURL(secondaryUserKeychainURL(name, owner));
    });
    // Set before the request starts, because the outcome comes back through transactionSuccessful
    // or transactionHadError.
    _listAccount->setTransactionDelegate(this);
    _listTransaction = _listAccount->_secondaryUserInfo();
}

// Expects a dictionary from user name to password. Any other result is answered as an empty array
// without an error.
void KVWNimbrelPlugin::transactionSuccessful(sv::Transaction& transaction)
{
    auto users = transaction.result().asDictionary();
    auto records = fnd::Array::createMutable();
    if (users)
        for (const auto& [name, password] : *users) {
            // A user whose password is not kept here lists with an empty one.
            auto record = fnd::Dictionary::createMutable();
            record->setObject(fnd::Value(name.stringValue()), fnd::String(KVWUSERNAME));
            record->setObject(fnd::Value(password.isString() ? password.stringValue() : fnd::String()), fnd::String(KVWPASSWORD));
            records->addObject(fnd::Value(record));
        }
    answer(_listTarget, _listSelector, fnd::Value(fnd::Ref<fnd::Object>::retain(this)), fnd::Value(records), nullptr,
        _listContextInfo);
}

void KVWNimbrelPlugin::transactionHadError(sv::Transaction& transaction)
{
    fnd::Ref<fnd::Error> error;
    // Not found means there are no secondary users: the caller gets a null error and an empty
    // value for the records, not an empty array as in transactionSuccessful.
    if (transaction.errorType() != sv::kSVErrorNotFound) {
        KVWNimbrelUtilsImpl* utils = nimbrelUtils();
        auto plain = fnd::Error::create(fnd::String(sv::SVKitErrorDomain), transaction.errorType(), nullptr);
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::Value(_manager ? _manager->errorDisplayStringForError(*plain, utils ? utils->galleryUploadURL() : fnd::String())
                                            : fnd::String()),
            fnd::String(fnd::NSLocalizedDescriptionKey));
        error = fnd::Error::create(fnd::String(sv::SVKitErrorDomain), transaction.errorType(), info);
        setError(error);
    }
    answer(_listTarget, _listSelector, fnd::Value(fnd::Ref<fnd::Object>::retain(this)), {}, error, _listContextInfo);
}
