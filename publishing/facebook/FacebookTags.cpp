// People tags: person and tag records, positions and match keys, identities,
// the photo comparisons and cache, reading Facebook's tags as people, and
// publishing a photo's people as tags.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/facebook/FacebookValues.hpp"

#include "publishhost/KVWCollectionAdditions.hpp"
#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cfloat>
#include <cmath>
#include <map>
#include <set>

using fbvalues::childText;
using fbvalues::text;

namespace {

// Translates between the host's person records, the tag dictionaries exchanged with the service,
// and the archived copies kept inside a person as service data. publishPeople drives the outgoing
// way: it pairs local and distant people by publication UID, sorts them into moves, deletions and
// additions, sends these through sendTags and _deleteTags, and stores the outcome with
// _savePreviousPhoto. On the incoming way peopleFromTags builds person records, and the two match
// methods compare people as counted sets of identities. Positions are compared as match keys,
// whole percentages joined by a bar.
const fnd::String kPeopleCacheKey { fbvalues::kPhotoPeopleCacheKey };
const fnd::String kTagsCaptionCacheKey { fbvalues::kPhotoCaptionCacheKey };

// A missing or non-numeric entry gives no value, which keeps it apart from a coordinate of zero.
std::optional<double> number(const fnd::Dictionary& person, std::string_view key)
{
    fnd::Value value = person.objectForKey(fnd::String(key));
    if (value.isNumber())
        return value.doubleValue();
    return std::nullopt;
}

fnd::String decimal(unsigned long value) { return fnd::String(std::to_string(value)); }

fnd::Ref<fnd::Dictionary> mutableCopyOf(const fnd::Dictionary& dictionary)
{
    return fnd::dynamicRefCast<fnd::Dictionary>(dictionary.mutableCopy());
}

// The e-mail entry of an archived tag record (service data), empty when none.
fnd::String serviceDataEmail(const fnd::Dictionary& person)
{
    auto data = person.objectForKey(fnd::String(KVWPublishPersonServiceDataKey)).asData();
    if (!data)
        return {};
    auto record = fnd::plist::read(*data).asDictionary();
    return text(record.get(), "email");
}

// The mere presence of the entry counts, whatever it holds. sendTags sets it on a confirmed person
// and updateLocalPropertiesFromDistantPhoto on the people it takes over.
bool hasServiceData(const fnd::Dictionary& person)
{
    return person.objectForKey(fnd::String(KVWPublishPersonServiceDataKey)).hasValue();
}

fnd::Ref<fnd::Data> archive(const fnd::Dictionary& record)
{
    auto copy = mutableCopyOf(record);
    // The "person" entry refers to the live record that will hold this archive, so it must not be
    // written into it.
    copy->removeObjectForKey(fnd::String("person"));
    return fnd::plist::write(fnd::Value(copy), fnd::plist::Format::Binary);
}

// The photo's people as mutable person records (written back when any was immutable).
std::vector<fnd::Ref<fnd::Dictionary>> peopleOf(KVWHostPhoto& photo)
{
    std::vector<fnd::Ref<fnd::Dictionary>> people;
    auto array = photo.informationForKey(fnd::String(KVWPublishPhotoPeopleKey)).asArray();
    if (!array)
        return people;
    bool copied = false;
    for (size_t i = 0; i < array->count(); ++i) {
        // Array entries that are not dictionaries are passed over.
        auto person = array->objectAtIndex(i).asDictionary();
        if (!person)
            continue;
        if (!person->isMutable()) {
            person = mutableCopyOf(*person);
            copied = true;
        }
        people.push_back(person);
    }
    // Without this the copies would be detached from the photo, and IDs or service data set on
    // them later would be lost.
    if (copied) {
        auto written = fnd::Array::createMutable();
        for (const auto& person : people)
            written->addObject(person);
        photo.setInformation(written, fnd::String(KVWPublishPhotoPeopleKey));
    }
    return people;
}

using PeopleIndex = std::map<std::string, fnd::Ref<fnd::Dictionary>>;

} // namespace

// Gives the centre of the person's box in whole percent of the image. A person without a position
// still succeeds, with 0 and 0; false is returned just for a null output pointer.
bool KVWFacebookPlugin::_coordinatesFromPerson(const fnd::Dictionary& person, unsigned long* x, unsigned long* y)
{
    if (!x || !y)
        return false;
    *x = *y = 0;
    auto left = number(person, KVWPublishPersonXCoordinateKey);
    auto top = number(person, KVWPublishPersonYCoordinateKey);
    if (!left || !top)
        return true;
    auto width = number(person, KVWPublishPersonWidthKey);
    auto height = number(person, KVWPublishPersonHeightKey);
    // Width and height count as a pair, so one without the other is treated as no size.
    double w = width && height ? *width : 0, h = width && height ? *height : 0;
    double px = *left, py = *top;
    // A box is reduced to its centre: left 0.2, width 0.1, top 0.3 and height 0.2 give 25 and 40.
    // With no size the point is used as it stands, which suits the zero sizes that peopleFromTags
    // writes.
    if (std::fabs(w) >= FLT_EPSILON || std::fabs(h) >= FLT_EPSILON) {
        px += w / 2;
        py += h / 2;
    }
    auto whole = [](double fraction) {
        float percent = float(fraction * 100);
        if (!std::isfinite(percent) || percent <= 0)
            return 0ul; // negative or not a number: the image's edge
        // Rounds to the nearest percent, so 0.256 gives 26, and the cap keeps the conversion to an
        // integer within range.
        return static_cast<unsigned long>(std::min<double>(std::round(percent), 1e9));
    };
    *x = whole(px);
    *y = whole(py);
    return true;
}

// Returns a position such as "25|40" and, when a tag is given, also writes it there along with x
// and y as texts. People without a position share the key "0|0".
fnd::String KVWFacebookPlugin::_matchKeyForPerson(const fnd::Dictionary& person, fnd::Dictionary* tag)
{
    unsigned long x = 0, y = 0;
    if (!_coordinatesFromPerson(person, &x, &y))
        return {};
    fnd::String key = decimal(x) + "|" + decimal(y);
    if (tag) {
        tag->setObject(decimal(x), fnd::String("x"));
        tag->setObject(decimal(y), fnd::String("y"));
        tag->setObject(key, fnd::String("matchKey"));
    }
    return key;
}

fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::_tagDictionaryFromXMLElement(const xml::Element& element)
{
    auto record = fnd::Dictionary::createMutable();
    // Each named child becomes an entry; when a name repeats, the later child wins.
    for (const auto& child : element.childElements())
        if (!child->name().isEmpty())
            record->setObject(child->stringValue(), child->name());
    unsigned long x = KVWStringAdditions::unsignedLongValue(text(record.get(), "xcoord"));
    unsigned long y = KVWStringAdditions::unsignedLongValue(text(record.get(), "ycoord"));
    fnd::String matchKey = decimal(x) + "|" + decimal(y);
    record->setObject(matchKey, fnd::String("matchKey"));
    // The service's tags are identified here by photo, creation time and position: photo 7,
    // created 100, at 25 and 40 gives "7|100|25|40".
    record->setObject(text(record.get(), "pid") + "|" + text(record.get(), "created") + "|" + matchKey, fnd::String("publicationUID"));
    return record;
}

// Returns person records and appends the matching raw tags to the caller's list. A tag with
// neither subject nor text names nobody and is left out of both.
fnd::Ref<fnd::Array> KVWFacebookPlugin::peopleFromTags(const xml::Element& photo, std::vector<fnd::Ref<fnd::Dictionary>>& tags)
{
    auto people = fnd::Array::createMutable();
    for (const auto& element : photo.elementsForName("photo_tag")) {
        auto tag = _tagDictionaryFromXMLElement(*element);
        fnd::String subject = text(tag.get(), "subject"), name = text(tag.get(), "text");
        if (subject.isEmpty() && name.isEmpty())
            continue;
        tags.push_back(tag);
        auto person = fnd::Dictionary::createMutable();
        if (!subject.isEmpty())
            person->setObject(subject, fnd::String(KVWPublishPersonIDKey));
        if (!name.isEmpty())
            person->setObject(name, fnd::String(KVWPublishPersonNameKey));
        fnd::String xcoord = text(tag.get(), "xcoord"), ycoord = text(tag.get(), "ycoord");
        // Percentages go back to fractions, so "25" becomes 0.25. A tag without both coordinates
        // gets no position and no publication UID.
        if (!xcoord.isEmpty() && !ycoord.isEmpty()) {
            person->setObject(float(std::strtod(xcoord.c_str(), nullptr) / 100), fnd::String(KVWPublishPersonXCoordinateKey));
            person->setObject(float(std::strtod(ycoord.c_str(), nullptr) / 100), fnd::String(KVWPublishPersonYCoordinateKey));
            // A zero size marks a point, so _coordinatesFromPerson returns the same position
            // without shifting it by half a box.
            person->setObject(0.0f, fnd::String(KVWPublishPersonWidthKey));
            person->setObject(0.0f, fnd::String(KVWPublishPersonHeightKey));
            person->setObject(text(tag.get(), "pid") + "|" + text(tag.get(), "created") + "|" + xcoord + "|" + ycoord,
                fnd::String(KVWPublishPersonPublicationUIDKey));
        }
        people->addObject(person);
    }
    return people;
}

// The argument is a JSON array even for one address. Without a reply or a map in it the result is
// empty.
fnd::String KVWFacebookPlugin::_lookupFBIDForEmail(const fnd::String& email)
{
    auto emails = fnd::Array::create({ fnd::Value(email) });
    auto reply = _callFacebookAPIMethod("facebook.users.getByEmail",
        { fnd::String("emails=") + KVWArrayAdditions::jsonStringValue(*emails) }, true);
    auto map = reply ? KVWXMLElementAdditions::elementForName(*reply, "email_user_map") : nullptr;
    return map ? childText(*map, "uid") : fnd::String();
}

// Builds the tag for a person, or null if neither name nor ID identifies one. The local form uses
// "subject" and "text", as tags read from the service do, so the two can be compared; the other
// form uses the "tag_uid" and "tag_text" that requests carry.
fnd::Ref<fnd::Dictionary> KVWFacebookPlugin::_tagForPerson(fnd::Dictionary& person, bool localForm, bool lookupEmail)
{
    fnd::String name = text(&person, KVWPublishPersonNameKey);
    fnd::String facebookID = text(&person, KVWPublishPersonIDKey);
    fnd::String tagID = text(&person, KVWPublishPersonPublicationUIDKey);
    fnd::String email = text(&person, KVWPublishPersonEmailKey);
    // An ID equal to the name is just the name stored twice, so "Guest" with the ID "Guest" is
    // tagged by text and not by ID.
    bool idIsName = !name.isEmpty() && !facebookID.isEmpty() && name == facebookID;
    bool realID = !facebookID.isEmpty() && !idIsName;
    // Addresses go to the service only when the user's setting allows it.
    if (lookupEmail && settings_.lookUpPeopleByEmail && !realID && !email.isEmpty()) {
        fnd::String found = _lookupFBIDForEmail(email);
        if (!found.isEmpty()) {
            // The ID is written into the person record itself, so the next tag built from it needs
            // no look-up.
            person.setObject(found, fnd::String(KVWPublishPersonIDKey));
            facebookID = found;
            realID = true;
        }
    }
    if (!realID && name.isEmpty() && facebookID.isEmpty())
        return nullptr;
    auto tag = fnd::Dictionary::createMutable();
    // Refers to the person record itself and not to a copy. archive and _savePreviousPhoto take
    // the entry out before a tag is stored.
    tag->setObject(fnd::Value(fnd::Ref<fnd::Dictionary>::retain(&person)), fnd::String("person"));
    if (!tagID.isEmpty())
        tag->setObject(tagID, fnd::String("publicationUID"));
    _matchKeyForPerson(person, tag.get());
    if (realID)
        tag->setObject(facebookID, fnd::String(localForm ? "subject" : "tag_uid"));
    else
        tag->setObject(name.isEmpty() ? facebookID : name, fnd::String(localForm ? "text" : "tag_text"));
    if (!email.isEmpty())
        tag->setObject(email, fnd::String("email"));
    return tag;
}

// Reduces records to identities for comparison; a multiset is used so that two people with the
// same name count twice. Tags give their subject or else their text, and local people go through
// the rules below.
std::multiset<std::string> KVWFacebookPlugin::_countedSetFromPeopleArray(const std::vector<fnd::Ref<fnd::Dictionary>>& records,
    bool localNotRemote)
{
    std::multiset<std::string> identities;
    for (const auto& record : records) {
        if (!localNotRemote) {
            fnd::String subject = text(record.get(), "subject"), name = text(record.get(), "text");
            if (!subject.isEmpty())
                identities.insert(subject.str());
            else if (!name.isEmpty())
                identities.insert(name.str());
            continue;
        }
        const bool serviceData = hasServiceData(*record);
        // Service data without a publication UID marks a person whose tag is gone, as
        // publishPeople leaves one that found no remote tag, so that person is not expected on the
        // service.
        if (text(record.get(), KVWPublishPersonPublicationUIDKey).isEmpty() && serviceData)
            continue;
        fnd::String email = text(record.get(), KVWPublishPersonEmailKey);
        // An e-mail that differs from the archived one makes the address the identity. It will not
        // equal the ID on the service's side, so the photo is seen as changed; an address that was
        // removed adds nothing, and the counts then differ.
        if (serviceDataEmail(*record) != email) {
            if (!email.isEmpty())
                identities.insert(email.str());
            continue;
        }
        fnd::String facebookID = text(record.get(), KVWPublishPersonIDKey), name = text(record.get(), KVWPublishPersonNameKey);
        if (!facebookID.isEmpty())
            identities.insert(facebookID.str());
        else if (!name.isEmpty())
            identities.insert(name.str());
    }
    return identities;
}

namespace {

// A null array gives an empty list, and entries that are not dictionaries are dropped.
std::vector<fnd::Ref<fnd::Dictionary>> dictionariesOf(const fnd::Array* array)
{
    std::vector<fnd::Ref<fnd::Dictionary>> out;
    if (array)
        for (size_t i = 0; i < array->count(); ++i)
            if (auto item = array->objectAtIndex(i).asDictionary())
                out.push_back(item);
    return out;
}

} // namespace

// Tells whether the service's photo equals the current local one. It needs equal, non-empty
// captions and the same identities; positions are not compared.
bool KVWFacebookPlugin::_matchPhoto(KVWHostPhoto& photo, const fnd::String& caption, const std::vector<fnd::Ref<fnd::Dictionary>>& tags)
{
    fnd::Value current = photo.informationForKey(fnd::String(KVWPublishPhotoTitleKey));
    if (!current.isString() || caption.isEmpty() || current.stringValue() != caption)
        return false;
    auto people = photo.informationForKey(fnd::String(KVWPublishPhotoPeopleKey)).asArray();
    const bool localPresent = people && people->count() > 0, remotePresent = !tags.empty();
    if (!localPresent && !remotePresent)
        return true;
    // The cheap presence test comes first, so the sets are built just when both sides have people.
    return localPresent == remotePresent
        && _countedSetFromPeopleArray(dictionariesOf(people.get()), true) == _countedSetFromPeopleArray(tags, false);
}

// Makes the same comparison against the state cached at the last publish or update. A match here,
// after _matchPhoto failed, means that the change was made locally.
bool KVWFacebookPlugin::_matchPreviousPhoto(KVWHostPhoto& photo, const fnd::String& caption,
    const std::vector<fnd::Ref<fnd::Dictionary>>& tags)
{
    auto cache = photoCache(photo, false);
    fnd::String previous = text(cache.get(), kTagsCaptionCacheKey.utf8());
    if (previous.isEmpty() || caption.isEmpty() || previous != caption)
        return false;
    // The non-empty caption above was read from the cache, so the cache exists at this point.
    auto people = cache->objectForKey(kPeopleCacheKey).asArray();
    const bool cachedPresent = people && people->count() > 0, remotePresent = !tags.empty();
    if (!cachedPresent && !remotePresent)
        return true;
    // Cached people are stored as tags and not as person records, so both sides are read in the
    // service's form.
    return cachedPresent == remotePresent
        && _countedSetFromPeopleArray(dictionariesOf(people.get()), false) == _countedSetFromPeopleArray(tags, false);
}

// Stores the state that _matchPreviousPhoto compares with later. An argument without a value
// leaves its entry alone, while an empty tag list replaces the cached one.
void KVWFacebookPlugin::_savePreviousPhoto(KVWHostPhoto& photo, const std::optional<fnd::String>& caption,
    const std::optional<std::vector<fnd::Ref<fnd::Dictionary>>>& tags)
{
    auto cache = photoCache(photo, true);
    if (caption)
        cache->setObject(*caption, kTagsCaptionCacheKey);
    if (!tags)
        return;
    auto kept = fnd::Array::createMutable();
    for (const auto& tag : *tags) {
        auto person = tag->objectForKey(fnd::String("person")).asDictionary();
        fnd::String tagID = text(tag.get(), "publicationUID");
        // The person's ID serves when the tag has none. A tag without any ID is left out, since it
        // is not known to exist on the service.
        if (tagID.isEmpty() && person)
            tagID = text(person.get(), KVWPublishPersonPublicationUIDKey);
        if (tagID.isEmpty())
            continue;
        // Works on a copy because the caller's tag still needs its person, which must not end up
        // in the cache.
        auto record = mutableCopyOf(*tag);
        record->removeObjectForKey(fnd::String("person"));
        kept->addObject(record);
    }
    cache->setObject(kept, kPeopleCacheKey);
}

// A failed call and a photo without tags both give an empty list, so sendTags confirms nothing in
// either case.
std::vector<fnd::Ref<xml::Element>> KVWFacebookPlugin::_readTagsForPIDs(const fnd::String& pids)
{
    auto reply = _callFacebookAPIMethod("facebook.photos.getTags", { fnd::String("pids=") + pids }, false);
    if (!reply || fbvalues::isErrorDocument(*reply))
        return {};
    return reply->elementsForName("photo_tag");
}

// Cuts records down to the fields of a request, so internal entries such as the person, the match
// key and the e-mail are not sent. For deletion the input is person records, otherwise tag
// dictionaries.
fnd::Ref<fnd::Array> KVWFacebookPlugin::_cleanTags(const std::vector<fnd::Ref<fnd::Dictionary>>& records, bool forDelete)
{
    auto entries = fnd::Array::createMutable();
    for (const auto& record : records) {
        auto entry = fnd::Dictionary::createMutable();
        if (forDelete) {
            // Delete records are person records.
            fnd::String facebookID = text(record.get(), KVWPublishPersonIDKey);
            if (!facebookID.isEmpty())
                entry->setObject(facebookID, fnd::String("tag_uid"));
            else if (fnd::String name = text(record.get(), KVWPublishPersonNameKey); !name.isEmpty())
                entry->setObject(name, fnd::String("tag_text"));
        } else {
            for (const char* key : { "tag_uid", "tag_text", "x", "y" })
                if (fnd::Value value = record->objectForKey(fnd::String(key)); value.hasValue())
                    entry->setObject(value, fnd::String(key));
        }
        // A record that leaves no fields is dropped, and callers send nothing when the whole list
        // ends up empty.
        if (entry->count() > 0)
            entries->addObject(entry);
    }
    return entries;
}

// Sends the tags, then reads the photo's tags back and confirms people by position. Confirmed
// people leave the matches map, so after the call it holds those still unconfirmed; publishPeople
// builds its retry from that.
std::vector<fnd::Ref<fnd::Dictionary>> KVWFacebookPlugin::sendTags(const char* method, const std::vector<fnd::Ref<fnd::Dictionary>>& records,
    const fnd::String& pid, std::map<std::string, fnd::Ref<fnd::Dictionary>>& matches)
{
    auto entries = _cleanTags(records, false);
    if (entries->count() == 0)
        return {};
    auto reply = _callFacebookAPIMethod(method,
        { fnd::String("pid=") + pid, fnd::String("tags=") + KVWArrayAdditions::jsonStringValue(*entries) }, true);
    if (!reply || fbvalues::isErrorDocument(*reply))
        return {};
    std::vector<fnd::Ref<fnd::Dictionary>> confirmed;
    for (const auto& element : _readTagsForPIDs(pid)) {
        auto tag = _tagDictionaryFromXMLElement(*element);
        auto match = matches.find(text(tag.get(), "matchKey").str());
        // The answer lists the photo's other tags too, and those at positions not asked for are
        // skipped.
        if (match == matches.end())
            continue;
        fnd::Dictionary& person = *match->second;
        // The e-mail goes into the tag before archiving, so that _countedSetFromPeopleArray later
        // finds the archived address equal to the person's own.
        if (fnd::String email = text(&person, KVWPublishPersonEmailKey); !email.isEmpty())
            tag->setObject(email, fnd::String("email"));
        person.setObject(archive(*tag), fnd::String(KVWPublishPersonServiceDataKey));
        person.setObject(text(tag.get(), "publicationUID"), fnd::String(KVWPublishPersonPublicationUIDKey));
        tag->setObject(fnd::Value(match->second), fnd::String("person"));
        // Erased after its last use, since erasing invalidates the iterator. It also keeps a
        // second tag at the same position from confirming the same person again.
        matches.erase(match);
        confirmed.push_back(tag);
    }
    return confirmed;
}

void KVWFacebookPlugin::_deleteTags(const std::vector<fnd::Ref<fnd::Dictionary>>& people, const fnd::String& pid)
{
    auto entries = _cleanTags(people, true);
    if (entries->count() == 0)
        return;
    // The reply is not looked at, so a failed deletion does not stop the additions that follow it.
    _callFacebookAPIMethod("facebook.photos.deleteTag",
        { fnd::String("pid=") + pid, fnd::String("tags=") + KVWArrayAdditions::jsonStringValue(*entries) }, true);
}

// Makes the photo's present people and caption the new baseline: each person archives its own
// record, and the cache gets the matching tags. No e-mail look-up is made.
void KVWFacebookPlugin::updateLocalPropertiesFromDistantPhoto(KVWHostPhoto& photo)
{
    std::vector<fnd::Ref<fnd::Dictionary>> records;
    for (const auto& person : peopleOf(photo)) {
        auto tag = _tagForPerson(*person, true, false);
        auto copy = mutableCopyOf(*person);
        // The earlier archive is removed from the copy first; otherwise each update would nest the
        // previous one inside the next.
        copy->removeObjectForKey(fnd::String(KVWPublishPersonServiceDataKey));
        person->setObject(fnd::plist::write(fnd::Value(copy), fnd::plist::Format::Binary), fnd::String(KVWPublishPersonServiceDataKey));
        if (tag)
            records.push_back(tag);
    }
    fnd::Value caption = photo.informationForKey(fnd::String(KVWPublishPhotoTitleKey));
    _savePreviousPhoto(photo, caption.isString() ? caption.stringValue() : fnd::String(), records);
}

// Brings the service's tags in line with the photo's people. The steps build on one another: split
// by publication UID, send moves, match tagged people by position, delete, add, retry by name,
// then save the tags known to be in place as the next baseline.
void KVWFacebookPlugin::publishPeople(KVWHostPhoto& photo)
{
    fnd::Value captionValue = photo.informationForKey(fnd::String(KVWPublishPhotoTitleKey));
    const fnd::String caption = captionValue.isString() ? captionValue.stringValue() : fnd::String();
    std::vector<fnd::Ref<fnd::Dictionary>> localPeople = peopleOf(photo);
    auto index = [](const std::vector<fnd::Ref<fnd::Dictionary>>& people) {
        PeopleIndex byTag;
        for (const auto& person : people) {
            fnd::String tagID = text(person.get(), KVWPublishPersonPublicationUIDKey);
            // A person without an ID gets a fresh UUID, since the map needs a key. No remote tag
            // carries it, so the person falls among the local-only ones.
            if (tagID.isEmpty()) {
                tagID = KVWStringAdditions::uuidString();
                person->setObject(tagID, fnd::String(KVWPublishPersonPublicationUIDKey));
            }
            byTag[tagID.str()] = person;
        }
        return byTag;
    };
    PeopleIndex local = index(localPeople);
    const fnd::String pid = photo.publicationUID();
    // An unpublished photo has no tags on the service, so nothing is sent and an empty tag list is
    // cached.
    if (pid.isEmpty()) {
        _savePreviousPhoto(photo, caption, std::vector<fnd::Ref<fnd::Dictionary>>());
        return;
    }
    // Without a distant photo the remote side is empty, and the local people are handled as
    // local-only.
    auto distantPhoto = _distantAlbum ? _distantAlbum->photoWithPublicationUID(pid) : nullptr;
    PeopleIndex remote = distantPhoto ? index(peopleOf(*distantPhoto)) : PeopleIndex();

    std::vector<fnd::Ref<fnd::Dictionary>> published, moves, additions;
    std::map<std::string, fnd::Ref<fnd::Dictionary>> moveMatches, addMatches;
    std::set<std::string> remoteOnly, readd;
    std::vector<fnd::Ref<fnd::Dictionary>> taggedLocalOnly, newPeople;
    for (const auto& [tagID, person] : remote)
        if (!local.count(tagID))
            remoteOnly.insert(tagID);
    // Local-only people with service data were tagged before and are searched for by position
    // below; the others are new and will be added.
    for (const auto& [tagID, person] : local) {
        if (remote.count(tagID))
            continue;
        (hasServiceData(*person) ? taggedLocalOnly : newPeople).push_back(person);
    }
    // Common people: moved, changed (deleted and tagged anew) or unchanged.
    for (const auto& [tagID, person] : local) {
        auto other = remote.find(tagID);
        if (other == remote.end())
            continue;
        // The look-up runs for the local person only, and may write the ID it finds into that
        // record before the comparison.
        auto mine = _tagForPerson(*person, true, true);
        auto theirs = _tagForPerson(*other->second, true, false);
        if (!mine)
            continue;
        fnd::String myKey = text(mine.get(), "matchKey"), theirKey = theirs ? text(theirs.get(), "matchKey") : fnd::String();
        // Position is tested before identity: "25|40" against "30|40" is a move, and the person is
        // not examined further.
        if (theirs && !myKey.isEmpty() && !theirKey.isEmpty() && myKey != theirKey) {
            moves.push_back(mine);
            moveMatches[myKey.str()] = person;
            continue;
        }
        auto differs = [&](const char* key) {
            fnd::String a = text(mine.get(), key), b = theirs ? text(theirs.get(), key) : fnd::String();
            return a != b;
        };
        if (differs("subject") || differs("text")) {
            // Entering the ID in both sets has the old tag deleted and the person tagged anew
            // further down.
            remoteOnly.insert(tagID);
            readd.insert(tagID);
            continue;
        }
        published.push_back(mine);
    }
    // Just the moves that were read back are returned, so an unconfirmed one does not enter the
    // saved state.
    auto moved = sendTags("facebook.photos.editTag", moves, pid, moveMatches);
    published.insert(published.end(), moved.begin(), moved.end());

    // Tagged people whose tag ID changed: matched to a remote tag by position.
    for (const auto& person : taggedLocalOnly) {
        unsigned long lx = 0, ly = 0;
        _coordinatesFromPerson(*person, &lx, &ly);
        bool matched = false;
        for (auto it = remoteOnly.begin(); it != remoteOnly.end(); ++it) {
            auto candidate = remote.find(*it);
            if (candidate == remote.end())
                continue;
            unsigned long rx = 0, ry = 0;
            _coordinatesFromPerson(*candidate->second, &rx, &ry);
            // The values are unsigned, so each subtraction is guarded by the comparison before it.
            // The remote position may be equal or one percent higher: for a local 25|40, a remote
            // 26|41 fits, while 24|40 and 27|40 do not.
            if (rx >= lx && rx - lx <= 1 && ry >= ly && ry - ly <= 1) {
                person->setObject(fnd::String(*it), fnd::String(KVWPublishPersonPublicationUIDKey));
                // Taking the ID out spares this tag from deletion and from being claimed by
                // another person. The iterator is invalid afterwards, so the loop must end here.
                remoteOnly.erase(it);
                matched = true;
                break;
            }
        }
        // The old ID names a tag that no longer exists. Without it _countedSetFromPeopleArray
        // passes over the person, and _savePreviousPhoto leaves the tag out.
        if (!matched)
            person->removeObjectForKey(fnd::String(KVWPublishPersonPublicationUIDKey));
        if (auto tag = _tagForPerson(*person, true, false))
            published.push_back(tag);
    }

    std::vector<fnd::Ref<fnd::Dictionary>> deletions;
    // What is left are remote tags without a local counterpart, plus the old tags of changed
    // people. This has to follow the matching above, which takes tags out of the set.
    for (const std::string& tagID : remoteOnly)
        if (auto it = remote.find(tagID); it != remote.end())
            deletions.push_back(it->second);
    // Deletion comes before addition because a changed person keeps the same position: if the old
    // tag were still there when sendTags reads back, it could be mistaken for the new one.
    _deleteTags(deletions, pid);

    std::vector<fnd::Ref<fnd::Dictionary>> toAdd = newPeople;
    // These IDs were collected while walking the local map, so the lookup finds an entry and does
    // not insert an empty one.
    for (const std::string& tagID : readd)
        toAdd.push_back(local[tagID]);
    for (const auto& person : toAdd) {
        // Uses the request form, with the e-mail look-up if the setting allows it. A person
        // without name or ID gives no tag and is passed over.
        if (auto tag = _tagForPerson(*person, false, true)) {
            additions.push_back(tag);
            addMatches[text(tag.get(), "matchKey").str()] = person;
        }
    }
    auto added = sendTags("facebook.photos.addTag", additions, pid, addMatches);
    published.insert(published.end(), added.begin(), added.end());

    // The unconfirmed, once more by name only. The retry works on copies:
    // the host's records keep their e-mail and ID.
    std::vector<fnd::Ref<fnd::Dictionary>> retries;
    std::map<std::string, fnd::Ref<fnd::Dictionary>> retryMatches;
    for (const auto& [key, person] : addMatches) {
        // The retry rests on the name alone, so a person without one cannot be retried.
        if (text(person.get(), KVWPublishPersonNameKey).isEmpty())
            continue;
        auto nameOnly = mutableCopyOf(*person);
        // With ID and e-mail gone the tag falls back to its text form, so the service no longer
        // has to accept the ID.
        nameOnly->removeObjectForKey(fnd::String(KVWPublishPersonEmailKey));
        nameOnly->removeObjectForKey(fnd::String(KVWPublishPersonIDKey));
        if (auto tag = _tagForPerson(*nameOnly, false, false)) {
            retries.push_back(tag);
            // The copy supplies the tag, but the match points to the original person, so a
            // confirmation is written to the host's record.
            retryMatches[text(tag.get(), "matchKey").str()] = person;
        }
    }
    auto retried = sendTags("facebook.photos.addTag", retries, pid, retryMatches);
    published.insert(published.end(), retried.begin(), retried.end());

    // Written from the original list and not from the map, which keeps the people in their order
    // and includes those whose tag was not confirmed.
    auto written = fnd::Array::createMutable();
    for (const auto& person : localPeople)
        written->addObject(person);
    photo.setInformation(written, fnd::String(KVWPublishPhotoPeopleKey));
    _savePreviousPhoto(photo, caption, published);
}
