// The gallery plug-in's album reading against the gallery fake over TLS:
// folder numbers and their generator, the gallery root's order and source
// list, the album's properties into the album database, the photo
// information of listing entries, matching, and the end of an operation
// (pending work, the gallery-changed notice, the gallery settings).
#include "GalleryAlbumFixture.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "ipc/DistributedNotificationCenter.hpp"
#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/common/KVWNimbrelRandom.hpp"
#include "publishing/gallery/common/KVWNimbrelValues.hpp"
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"
#include "testing/RunLoopWait.hpp"
#include "xml/Element.hpp"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

namespace albumtest {
namespace {

// The folder-number tests below depend on this generator matching random() step for step.
// srandom() seeds state shared by the whole process, so the two sequences are drawn in turn and no
// other call to random() may come between them.
TEST(GalleryFolderNumbers, TheGeneratorRepeatsTheCLibrarysSequence)
{
    // The seeds include both ends of the 32-bit range, since 0 and 0xFFFFFFFF are where a seeding
    // routine is most likely to need special treatment or signed arithmetic.
    for (uint32_t seed : { 0u, 1u, 7u, 42u, 123456789u, 0xFFFFFFFFu }) {
        ::srandom(seed);
        KVWNimbrelRandom ours(seed);
        // ASSERT rather than EXPECT: once one step differs the states have parted, and the
        // remaining steps would only add noise. The message gives the seed and the first step that
        // differs.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(ours.next(), uint32_t(::random())) << "seed " << seed << " step " << i;
    }
}

// The expected numbers follow one rule: read the leading digits of the last created text, raise
// anything below 100000 to 100000, then add 1 and the low four bits of the random number. "100040"
// with 15 gives 100040 + 1 + 15 = 100056, and "5" with 15 gives 100016. The result is therefore 1
// to 16 above its base, so it exceeds a usable last number.
TEST(GalleryFolderNumbers, NextNumberAfterAnyLastCreatedText)
{
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* last;
        uint32_t random;
        uint64_t number;
    };
    // The last two rows fix the upper end. The base is held at top - 16, so a random part of 15
    // lands exactly on top and a random part of 0 gives top - 15. Text too long for 64 bits is
    // treated like the largest number. "-7" counts as below the floor and must not turn into a
    // huge unsigned value.
    const Case cases[] = {
        { "", 0, 100001 },
        { "", 15, 100016 },
        { "5", 0, 100001 },
        { "5", 15, 100016 },
        { "99999", 3, 100004 },
        { "100000", 0, 100001 },
        { "100040", 0, 100041 },
        { "100040", 15, 100056 },
        { "100040", 0xFFF5, 100046 }, // only the low four bits count
        { "abc", 2, 100003 },
        { "-7", 0, 100001 },
        { " 100200xyz", 1, 100202 },
        { "18446744073709551615", 15, top }, // the largest number never wraps
        { "99999999999999999999999999", 0, top - 15 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVWNimbrelPlugin::albumFolderNumber(fnd::String(c.last), c.random), c.number)
            << c.last << " " << c.random;
}

TEST(GalleryValues, DatesNumbersAndURLTexts)
{
    // Dates count from the reference date, so the 1970 offset is added before comparing with the
    // Unix time 784111777.
    auto date = kvwvalues::parseCalendarDate("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(date);
    EXPECT_EQ(
        date->timeIntervalSinceReferenceDate() + fnd::Date::kTimeIntervalSince1970, 784111777.0);
    // 09:49:37 at +0100 is the same instant as 08:49:37 GMT, so the two dates must be equal. A
    // parser that ignored the zone would be off by 3600 seconds.
    auto zoned = kvwvalues::parseCalendarDate("Sun, 06 Nov 1994 09:49:37 +0100");
    ASSERT_TRUE(zoned);
    EXPECT_EQ(zoned->timeIntervalSinceReferenceDate(), date->timeIntervalSinceReferenceDate());
    // Each text breaks one thing: nothing there, no date at all, no zone, an unknown month, hour
    // 25, and text after a complete date. The parser must refuse the whole text and not return the
    // part it understood.
    for (const char* bad :
        { "", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
            "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing" })
        EXPECT_FALSE(kvwvalues::parseCalendarDate(bad)) << bad;
    // integerOf stops at the first character that is not a digit and clamps at the 64-bit limits,
    // so an oversized property value cannot change sign.
    EXPECT_EQ(kvwvalues::integerOf("-12x"), -12);
    EXPECT_EQ(kvwvalues::integerOf("99999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(kvwvalues::integerOf("-99999999999999999999"), std::numeric_limits<int64_t>::min());
    // The space becomes %20 and é becomes its two UTF-8 bytes, while ?, & and = keep their
    // meaning. The existing %41 is left as it is: escaping its percent sign again would give %2541
    // and a different URL.
    EXPECT_EQ(
        kvwvalues::escapeURLText("https://h/a b/é?x=1&y=%41"), "https://h/a%20b/%C3%A9?x=1&y=%41");
    // Empty text yields no items, but an empty field between commas is kept, so "a,,b" has three.
    EXPECT_TRUE(kvwvalues::splitList("").empty());
    EXPECT_EQ(kvwvalues::splitList("a,,b").size(), 3u);
}

// Wraps the given children in a listing entry that declares both property namespaces. The last
// component of the self link, IMG1, is what the tests later expect as the upload path and inside
// the built URLs. The check is EXPECT because a fatal assertion cannot be used in a function that
// returns a value.
fnd::Ref<xml::Element> entryXML(const std::string& children)
{
    const std::string text
        = "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:nimbrel=\"urn:nimbrel:property\" "
          "xmlns:pixora=\"urn:pixora:property\"><id>urn:uuid:G</id>"
          "<link rel=\"self\" href=\"https://127.0.0.1/alice/Web/Sites/_gallery/100001/IMG1\"/>"
          "<nimbrel:version content=\"1\" "
          "props=\"3\"/><nimbrel:iscollection>1</nimbrel:iscollection>"
        + children + "</entry>";
    fnd::Ref<fnd::Error> error;
    auto element = xml::Element::createFromXMLString(text, &error);
    EXPECT_TRUE(element) << text;
    return element;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class GalleryAlbumReading : public GalleryAlbums { };

fnd::String textFor(const fnd::Ref<fnd::Dictionary>& info, std::string_view key)
{
    return info ? info->objectForKey(fnd::String(key)).stringValue() : fnd::String("<none>");
}

// Photo information needs both a view identifier and an item identifier. The first three entries
// each lack one of them and must give null; the later ones show how each value is derived.
TEST_F(GalleryAlbumReading, PhotoInformationFromListingEntries)
{
    const fnd::String download("https://127.0.0.1/alice/100001?feed=1");
    auto none = entryXML(
        "<nimbrel:viewIdentifier>3</nimbrel:viewIdentifier><nimbrel:title>t</nimbrel:title>");
    EXPECT_FALSE(plugin_->photoPropertiesFromXML(*none, download))
        << "no useritemguid, clientguid or guid";
    // From a guid the third colon-separated part is taken: "x:y:abc:z" further down gives "abc".
    // "a:b" has no third part, so the entry counts as having no identifier.
    auto shortGuid = entryXML(
        "<nimbrel:viewIdentifier>3</nimbrel:viewIdentifier><pixora:guid>a:b</pixora:guid>");
    EXPECT_FALSE(plugin_->photoPropertiesFromXML(*shortGuid, download));
    auto noView = entryXML("<nimbrel:useritemguid>u1</nimbrel:useritemguid>");
    EXPECT_FALSE(plugin_->photoPropertiesFromXML(*noView, download));

    // The title and the content are both escaped markup but are read differently: the title keeps
    // its "<b>", while the content loses its tags and becomes "Hi there". One of the two photo
    // dates is unreadable on purpose, and the result must still hold the good one.
    auto photo = entryXML(
        "<nimbrel:viewIdentifier>3</nimbrel:viewIdentifier><pixora:guid>x:y:abc:z</pixora:guid>"
        "<nimbrel:title>A &lt;b&gt; title</nimbrel:title><nimbrel:content>&lt;p&gt;Hi "
        "&lt;b&gt;there&lt;/b&gt;&lt;/p&gt;</nimbrel:content>"
        "<nimbrel:webImagePath>web.jpg</nimbrel:webImagePath><nimbrel:largeImagePath>large.jpg</"
        "nimbrel:largeImagePath>"
        "<pixora:ContentVersion>0</pixora:ContentVersion><pixora:PropertiesVersion>0</"
        "pixora:PropertiesVersion>"
        "<nimbrel:category>sea,sky</nimbrel:category><nimbrel:photoDate>Sun, 06 Nov 1994 08:49:37 "
        "GMT</nimbrel:photoDate>"
        "<pixora:photoDate>garbage</pixora:photoDate><nimbrel:rating>4</nimbrel:rating>"
        "<pixora:maxWebDimensions>1024</pixora:maxWebDimensions>");
    auto info = plugin_->photoPropertiesFromXML(*photo, download);
    ASSERT_TRUE(info);
    EXPECT_EQ(textFor(info, KVWPublicationUIDKey), "abc");
    EXPECT_EQ(textFor(info, KVWPublishPhotoTitleKey), "A <b> title");
    EXPECT_EQ(textFor(info, KVWPublishPhotoCommentsKey), "Hi there");
    EXPECT_EQ(textFor(info, KVWPublishPhotoUploadPath), "IMG1");
    // Both URLs start from the download URL with its query "?feed=1" removed. The photo itself is
    // IMG1 followed by the large image path; the preview is IMG1 with ".jpg" added and the web
    // image named as its source.
    EXPECT_EQ(
        textFor(info, KVWPublishPhotoURLKey), "https://127.0.0.1/alice/100001/IMG1/large.jpg");
    EXPECT_EQ(textFor(info, KVWPublishPhotoPreviewURLKey),
        "https://127.0.0.1/alice/100001/IMG1.jpg?derivative=medium&source=web.jpg&type=medium");
    EXPECT_EQ(info->objectForKey(fnd::String(KVWContentVersionKey)).unsignedIntegerValue(), 1u)
        << "version \"0\" reads as 1";
    EXPECT_EQ(info->objectForKey(fnd::String(KVWPropertiesVersionKey)).unsignedIntegerValue(), 1u);
    // This entry has no photoSizes element, so 4 is a value the plug-in works out. For the video
    // below the element is present and its number is passed on unchanged.
    EXPECT_EQ(
        info->objectForKey(fnd::String(KVWPublishPhotoExistingSizesKey)).unsignedIntegerValue(),
        4u);
    EXPECT_EQ(info->objectForKey(fnd::String(KVWPublishPhotoKeywordsKey)).asArray()->count(), 2u);
    EXPECT_TRUE(info->objectForKey(fnd::String(KVWPublishPhotoDate)).isDate());
    EXPECT_EQ(info->objectForKey(fnd::String(KVWPublishPhotoRanking)).unsignedIntegerValue(), 4u);
    EXPECT_FALSE(info->objectForKey(fnd::String(KVWPublishPhotoIsMovie)).boolValue());

    // A link names the URL, its entities replaced; the video takes its movie path.
    auto video
        = entryXML("<nimbrel:viewIdentifier>4</"
                   "nimbrel:viewIdentifier><nimbrel:clientguid>Mixed-Case</nimbrel:clientguid>"
                   "<nimbrel:link>&lt;link rel=\"enclosure\" "
                   "href=\"https://127.0.0.1/v?a=1&amp;amp;b=two words\"/&gt;</nimbrel:link>"
                   "<nimbrel:webImagePath>web.jpg</"
                   "nimbrel:webImagePath><nimbrel:moviePath>video.mov</nimbrel:moviePath>"
                   "<pixora:photoSizes>1073741828</pixora:photoSizes>");
    // The link is escaped twice. Parsing the XML turns "&amp;amp;" into "&amp;", so the href still
    // holds an entity that must be replaced to get "a=1&b=". The space is then escaped as %20.
    // With this link the photo URL needs no download URL, which is why an empty one is passed.
    auto movie = plugin_->photoPropertiesFromXML(*video, fnd::String());
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->objectForKey(fnd::String(KVWPublishPhotoIsMovie)).boolValue());
    EXPECT_EQ(textFor(movie, KVWPublishPhotoURLKey), "https://127.0.0.1/v?a=1&b=two%20words");
    // The entry has no large image path, so the web image stands in for it.
    EXPECT_EQ(textFor(movie, KVWPublishPhotoLargeImagePath), "web.jpg");
    EXPECT_EQ(textFor(movie, KVWPublishPhotoOriginalImagePath), "video.mov");
    EXPECT_EQ(textFor(movie, KVWPublishPhotoOriginalFilename), "video.mov");
    EXPECT_FALSE(movie->containsKey(fnd::String(KVWPublishPhotoPreviewURLKey)))
        << "no download URL, no preview";
    // 1073741828 is 2^30 + 4, so the high bit must survive next to the small one.
    EXPECT_EQ(
        movie->objectForKey(fnd::String(KVWPublishPhotoExistingSizesKey)).unsignedIntegerValue(),
        1073741828u);

    // Case-insensitive identifiers are upper-cased, except a client's own.
    phost::MemoryHost::Settings insensitive;
    insensitive.uidsAreCaseInsensitive = true;
    // A plug-in gets the case rule from the host that initialises it, so this needs a second host
    // and a second plug-in. The fixture's plug-in returned "abc" in lower case above. The keychain
    // has a unique path to keep the two hosts apart.
    auto host = phost::MemoryHost::create(
        insensitive, keychain::Keychain::open(fnd::String(gallerytest::uniquePath("ci.keychain"))));
    auto other = fnd::make<KVWNimbrelPlugin>();
    ASSERT_TRUE(host->initPlugin(*other));
    EXPECT_EQ(textFor(other->photoPropertiesFromXML(*video, fnd::String()), KVWPublicationUIDKey),
        "Mixed-Case");
    auto lower
        = entryXML("<nimbrel:viewIdentifier>3</nimbrel:viewIdentifier><nimbrel:useritemguid>ab-cd</"
                   "nimbrel:useritemguid>");
    EXPECT_EQ(textFor(other->photoPropertiesFromXML(*lower, fnd::String()), KVWPublicationUIDKey),
        "AB-CD");
}

TEST_F(GalleryAlbumReading, ANewAlbumTakesTheNextFolderNumberAndJoinsTheGalleryOnce)
{
    // The gallery starts with one foreign entry in each list, so the checks can tell appending
    // from overwriting. The last number 100040 limits the new folder to 100041 through 100056.
    sidecar(
        gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100040", "userorder": "old-1"},
                          "urn:pixora:property": {"sourceGuids": "S-other", "PropertiesVersion": "9"}})");
    auto local = localAlbum("album-1", "S-1");
    auto distant = phost::MemoryAlbum::create();
    // The album's folder does not exist yet: the read fails, the root is prepared.
    EXPECT_FALSE(read(*plugin_, *distant, *local));
    const std::string folder(plugin_->directoryName().utf8());
    const uint64_t number = std::stoull(folder);
    EXPECT_GE(number, 100041u);
    EXPECT_LE(number, 100056u);
    // The chosen folder number has to agree in three places: the plug-in's directory name, the
    // identifier set on the local album, and lastCreatedAlbum on the service. The next album
    // counts on from the last of these.
    EXPECT_EQ(local->serverSetUID_, fnd::String(folder));
    EXPECT_EQ(storedN(gallery(), "lastCreatedAlbum"), folder);
    EXPECT_EQ(storedN(gallery(), "userorder"), "old-1,album-1");
    EXPECT_EQ(storedN(gallery(), "viewIdentifier"), "1");
    EXPECT_TRUE(storedN(gallery(), "updated"));
    EXPECT_EQ(storedP(gallery(), "sourceGuids"), "S-other,S-1");
    EXPECT_EQ(local->photoDBLocalProperties()
                  ->objectForKey(fnd::String(KVWPublishServerPublicationOrder))
                  .stringValue(),
        "old-1,album-1");
    // The 9 comes from the PropertiesVersion of the gallery root, not from the album, whose folder
    // could not be read.
    EXPECT_EQ(local->photoShare()->propertiesVersion(), 9);
    EXPECT_TRUE(plugin_->notifyGalleryChanged())
        << "a failed album read announces a changed gallery";
    // The temporary space is made although the album read failed, because a new album has no
    // folder yet and still needs somewhere to collect its files.
    ASSERT_TRUE(plugin_->temporarySpaceManager());
    EXPECT_EQ(plugin_->temporarySpaceManager()->destinationPath(), plugin_->albumPath());
    EXPECT_EQ(operations_.back()->progressNotices_, 1);

    // The same source published again as another new album is listed once.
    auto again = signedIn();
    // A fresh plug-in has no directory name and so picks a number again, this time from what the
    // first run stored. The album identifier is new and is appended to the order, but the source
    // S-1 is already listed and must not appear twice. The number must be strictly greater because
    // at least 1 is added.
    auto second = localAlbum("album-2", "S-1");
    EXPECT_FALSE(read(*again, *phost::MemoryAlbum::create(), *second));
    EXPECT_EQ(storedP(gallery(), "sourceGuids"), "S-other,S-1");
    EXPECT_EQ(storedN(gallery(), "userorder"), "old-1,album-1,album-2");
    EXPECT_GT(std::stoull(std::string(again->directoryName().utf8())), number);
}

TEST_F(GalleryAlbumReading, AFirstAlbumInAGalleryWithoutOrderOrNumberOrFolder)
{
    // No gallery folder at all: it is made with its title and index view.
    auto local = localAlbum("only-album");
    EXPECT_FALSE(read(*plugin_, *phost::MemoryAlbum::create(), *local));
    // With no stored number the base is 100000, which gives 100001 through 100016.
    const uint64_t number = std::stoull(std::string(plugin_->directoryName().utf8()));
    EXPECT_GE(number, 100001u);
    EXPECT_LE(number, 100016u);
    EXPECT_EQ(storedN(gallery(), "title"), "My Gallery");
    // nullopt means the property was not stored at all. That differs from sourceGuids below, which
    // is stored with an empty value.
    EXPECT_EQ(storedN(gallery(), "type"), std::nullopt) << "the index has no asset type";
    EXPECT_EQ(storedN(gallery(), "userorder"), "only-album");
    EXPECT_EQ(storedP(gallery(), "sourceGuids"), "") << "no source, an empty list";

    // "lastCreatedAlbum" 5 counts as none.
    sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "5"}})");
    auto next = signedIn();
    EXPECT_FALSE(read(*next, *phost::MemoryAlbum::create(), *localAlbum("x")));
    const uint64_t low = std::stoull(std::string(next->directoryName().utf8()));
    EXPECT_GE(low, 100001u);
    EXPECT_LE(low, 100016u);
}

TEST_F(GalleryAlbumReading, AnAlbumsPropertiesAndPhotosReadIntoTheDatabase)
{
    // The root already lists A1, and the album folder 100007 exists, so reading has no reason to
    // write to the root. The PROPPATCH check near the end relies on this.
    sidecar(gallery(),
        R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100007", "userorder": "A1"}})");
    const std::string album = gallery() + "/100007";
    sidecar(album,
        R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea & <sky>", "content": "words",
        "useritemguid": "A1", "userorder": "p1,p2", "showCaptions": "2", "download": "0", "userHidden": "1",
        "accessLogin": "guest", "spriteGuids": "p1"},
        "urn:pixora:property": {"PropertiesVersion": "3", "sourceGuid": "S-1", "publishSize": "5", "keyImageGuid": "p1",
        "sortOrder": "-2", "advancedSettings": "1"}})");
    sidecar(album + "/IMG1",
        R"({"urn:nimbrel:property": {"viewIdentifier": "3", "useritemguid": "p1", "title": "one"}})");
    sidecar(album + "/IMG2",
        R"({"urn:nimbrel:property": {"viewIdentifier": "4", "useritemguid": "p2", "moviePath": "video.mov"}})");
    // An entry without a view identifier yields no photo information. It must be passed over
    // without failing the rest of the listing.
    sidecar(album + "/junk", R"({"urn:nimbrel:property": {"title": "no view"}})");
    // Naming the folder first marks the album as an existing one. Without it the plug-in would
    // choose a new number, as in the tests above, and the read would fail.
    plugin_->setDirectoryName("100007");
    auto local = localAlbum("A1");
    auto distant = phost::MemoryAlbum::create();
    ASSERT_TRUE(read(*plugin_, *distant, *local))
        << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    EXPECT_EQ(plugin_->distantAlbum(), distant.get());
    EXPECT_FALSE(plugin_->notifyGalleryChanged());
    auto properties = distant->photoDBLocalProperties();
    EXPECT_EQ(
        properties->objectForKey(fnd::String(KVWPublishSetNameKey)).stringValue(), "Sea & <sky>");
    EXPECT_EQ(
        properties->objectForKey(fnd::String(KVWPublishSetVersionKey)).unsignedIntegerValue(), 3u);
    EXPECT_EQ(properties->objectForKey(fnd::String(KVWPublishSetSortOrderKey)).integerValue(), -2);
    EXPECT_EQ(
        properties->objectForKey(fnd::String(KVWPublishSetUserOrderKey)).stringValue(), "p1,p2");
    auto settings = properties->objectForKey(plugin_->serviceKey()).asDictionary();
    ASSERT_TRUE(settings);
    EXPECT_EQ(
        settings->objectForKey(fnd::String(SkyvaultSettingShowCaptionsKey)).integerValue(), 2);
    // The service stores whether the album is hidden and the setting says whether it is shown, so
    // the value is inverted: userHidden 1 becomes 0.
    EXPECT_EQ(settings->objectForKey(fnd::String(SkyvaultSettingShowAlbumKey)).integerValue(), 0)
        << "hidden: not shown";
    EXPECT_EQ(settings->objectForKey(fnd::String(SkyvaultSettingPhotoSizeKey)).integerValue(), 5);
    EXPECT_EQ(
        settings->objectForKey(fnd::String(SkyvaultSettingProtectionUsernameKey)).stringValue(),
        "guest");
    auto photos = distant->allPhotos();
    ASSERT_EQ(photos.size(), 2u) << "the photo and the video; the entry without a view is skipped";
    // The existing album keeps its number and only the gallery order is copied.
    EXPECT_EQ(plugin_->directoryName(), "100007");
    EXPECT_EQ(storedN(gallery(), "lastCreatedAlbum"), "100007");
    EXPECT_EQ(local->photoDBLocalProperties()
                  ->objectForKey(fnd::String(KVWPublishServerPublicationOrder))
                  .stringValue(),
        "A1");
    EXPECT_TRUE(requestsWithMethod("PROPPATCH").empty()) << "nothing to patch on the root";

    // Matching: a photo with 1024-pixel web images is never marked; another is.
    auto localPhoto = phost::MemoryPhoto::create("L1");
    auto published = phost::MemoryPhoto::create("D1");
    published->sourceUID_ = "S-1";
    local->photoDBLocalProperties()->setObject(
        fnd::Value(fnd::String("s-1")), fnd::String(KVWPublicationSourceUIDKey));
    plugin_->matchLocalPhoto(*localPhoto, *published);
    EXPECT_TRUE(local->diffMarks_.empty()) << "case differs and identifiers are case-sensitive";
    local->photoDBLocalProperties()->setObject(
        fnd::Value(fnd::String("S-1")), fnd::String(KVWPublicationSourceUIDKey));
    published->setInformation(
        fnd::Value(uint64_t(1024)), fnd::String(KVWPublishPhotoMaxWebDimensionsKey));
    plugin_->matchLocalPhoto(*localPhoto, *published);
    EXPECT_TRUE(local->diffMarks_.empty());
    published->setInformation(
        fnd::Value(uint64_t(800)), fnd::String(KVWPublishPhotoMaxWebDimensionsKey));
    plugin_->matchLocalPhoto(*localPhoto, *published);
    ASSERT_EQ(local->diffMarks_.size(), 1u);
    // The mark is recorded on the local album that was read last and carries the identifier of the
    // local photo, L1, not that of the published one.
    EXPECT_EQ(local->diffMarks_[0].first, 6);
    EXPECT_EQ(local->diffMarks_[0].second, "L1");
}

TEST_F(GalleryAlbumReading, BackgroundReadsTouchNoRootAndMakeNoTemporarySpace)
{
    sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100040"}})");
    sidecar(gallery() + "/100041",
        R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "T"}})");
    // The argument makes this a background session. The gallery is set up as for a normal read of
    // an existing album, so the differences checked here come from the mode alone.
    auto background = signedIn(2);
    background->setDirectoryName("100041");
    auto local = localAlbum("A");
    auto distant = phost::MemoryAlbum::create();
    EXPECT_TRUE(read(*background, *distant, *local));
    EXPECT_FALSE(background->temporarySpaceManager());
    EXPECT_TRUE(requestsWithMethod("PROPPATCH").empty());
    // The album is listed with infinite depth. A listing with any other depth would mean the root
    // had been read as well.
    for (const auto& line : truthtest::listings(fake_))
        EXPECT_NE(line["query"].get<std::string>().find("depth=infinity"), std::string::npos)
            << "only the album is read: " << line;
    // Matching never marks in the background.
    auto published = phost::MemoryPhoto::create("D");
    published->sourceUID_ = "S";
    local->photoDBLocalProperties()->setObject(
        fnd::Value(fnd::String("S")), fnd::String(KVWPublicationSourceUIDKey));
    auto mine = phost::MemoryPhoto::create("L");
    // The two sources are equal, so the missing mark cannot be put down to a mismatch.
    background->matchLocalPhoto(*mine, *published);
    EXPECT_TRUE(local->diffMarks_.empty());
    // Concluding a background read keeps the subscriber's name.
    background->concludeOperation();
    EXPECT_EQ(local->photoDBExportedProperties()
                  ->objectForKey(fnd::String(KVWSubscribeServerUsernameKey))
                  .stringValue(),
        fnd::String(fake_.user()));
}

TEST_F(GalleryAlbumReading, FailedReadsRecordTheirErrors)
{
    // The gallery read fails: nothing is changed on the service.
    std::filesystem::create_directories(local(gallery()));
    fake_.writeTree("/alice" + gallery() + ".status", "503");
    EXPECT_FALSE(read(*plugin_, *phost::MemoryAlbum::create(), *localAlbum("A")));
    EXPECT_TRUE(plugin_->error());
    // The plug-in must stop when the root cannot be read. If it went on it would write order and
    // source lists built from nothing over the stored ones. No temporary space is made either, in
    // contrast to the failed album read below.
    EXPECT_TRUE(requestsWithMethod("PROPPATCH").empty());
    EXPECT_FALSE(plugin_->temporarySpaceManager());
    // The status file has to go before the second half, where the root must read normally and only
    // the album listing is broken.
    std::filesystem::remove(local(gallery()) + ".status");

    // An album listing that is no XML: the parser's error, the gallery announced.
    sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100003"}})");
    fake_.writeTree("/alice" + gallery() + "/100003.body", "<feed><entry>");
    auto other = signedIn();
    other->setDirectoryName("100003");
    EXPECT_FALSE(read(*other, *phost::MemoryAlbum::create(), *localAlbum("B")));
    EXPECT_TRUE(other->error());
    EXPECT_TRUE(other->notifyGalleryChanged());
    EXPECT_TRUE(other->temporarySpaceManager()) << "the temporary space is still made";
}

TEST_F(GalleryAlbumReading, TheGalleryChangedNoticeIsPostedOncePerChange)
{
    // Observed here in the process's own centre.
    KVWNimbrelPlugin::setGalleryChangedPoster(
        [](const fnd::String& name) { fnd::NotificationCenter::defaultCenter().post(name); });
    int seen = 0, seenToo = 0;
    auto first = fnd::NotificationCenter::defaultCenter().addObserver(this,
        fnd::String(kKVWGalleryChangedNotification), nullptr,
        [&](const fnd::Notification& notification) {
            EXPECT_EQ(notification.object(), nullptr);
            EXPECT_FALSE(notification.userInfo());
            ++seen;
        });
    // A second observer shows that one post reaches both, and that a count of 1 is not the result
    // of one observer consuming the notice.
    auto second = fnd::NotificationCenter::defaultCenter().addObserver(&seenToo,
        fnd::String(kKVWGalleryChangedNotification), nullptr,
        [&](const fnd::Notification&) { ++seenToo; });
    // A conclusion before any read gives the baseline: without the flag nothing is posted.
    plugin_->concludeOperation();
    EXPECT_EQ(seen, 0) << "nothing changed";
    EXPECT_FALSE(read(
        *plugin_, *phost::MemoryAlbum::create(), *localAlbum("A"))); // a failed read sets the flag
    plugin_->concludeOperation();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(seenToo, 1);
    plugin_->concludeOperation();
    EXPECT_EQ(seen, 1) << "the flag is cleared once posted";

    // Another poster takes the notice instead (the inter-process centre).
    std::vector<std::string> posted;
    KVWNimbrelPlugin::setGalleryChangedPoster(
        [&](const fnd::String& name) { posted.push_back(std::string(name.utf8())); });
    // The album's folder still does not exist, so reading fails again and sets the flag that the
    // previous conclusion cleared.
    EXPECT_FALSE(read(*plugin_, *phost::MemoryAlbum::create(), *localAlbum("A")));
    plugin_->concludeOperation();
    // The poster holds a reference to the local vector, so it must be removed before the test
    // ends. Null also brings back the default route, which the next test uses.
    KVWNimbrelPlugin::setGalleryChangedPoster(nullptr);
    EXPECT_EQ(posted, std::vector<std::string> { std::string(kKVWGalleryChangedNotification) });
    EXPECT_EQ(seen, 1);
}

// Without a poster of its own the notice reaches the session's programs
// through the distributed centre (other programs of the session may post
// it too, so at least one arrives).
TEST_F(GalleryAlbumReading, TheDefaultNoticeGoesThroughTheDistributedCentre)
{
    KVWNimbrelPlugin::setGalleryChangedPoster(nullptr);
    // Atomic so that the count holds whichever thread delivers the notice.
    std::atomic<int> heard { 0 };
    auto& centre = ipc::DistributedNotificationCenter::defaultCenter();
    centre.addObserver(
        &heard, [&](const ipc::DistributedNotification&) { ++heard; },
        fnd::String(kKVWGalleryChangedNotification));
    EXPECT_FALSE(read(*plugin_, *phost::MemoryAlbum::create(), *localAlbum("A")));
    plugin_->concludeOperation();
    // Delivery through the distributed centre is not immediate, so the run loop has to turn until
    // the notice arrives or the wait gives up.
    EXPECT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return heard.load() > 0; }));
    // The callback refers to a local counter and must be removed before that counter goes out of
    // scope.
    centre.removeObserver(&heard);
}

TEST_F(GalleryAlbumReading, GallerySettingsReadAndWrite)
{
    sidecar(gallery(), R"({"urn:nimbrel:property": {"title": "Old"}})");
    fnd::Ref<fnd::Dictionary> settings;
    ASSERT_TRUE(sender_.run([&] { settings = plugin_->globalSettings(); }));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->objectForKey(fnd::String(SkyvaultSettingName)).stringValue(), "Old");

    // Only other keys: nothing is sent, no error.
    const size_t before = requestsWithMethod("PROPPATCH").size();
    ASSERT_TRUE(sender_.run([&] {
        plugin_->setGlobalSettings(fnd::Dictionary::create({ { "SomeOtherKey", "x" } }));
    }));
    EXPECT_EQ(requestsWithMethod("PROPPATCH").size(), before);
    EXPECT_FALSE(plugin_->error());

    // Markup in a value is written escaped and reads back equal.
    ASSERT_TRUE(sender_.run([&] {
        // The value travels inside an XML request body, where a bare "<" or "&" would break the
        // document. The stored text must nevertheless be the plain one: finding "&amp;" there
        // would mean it was escaped once too often.
        plugin_->setGlobalSettings(
            fnd::Dictionary::create({ { fnd::String(SkyvaultSettingName), "<b>Tom & Jerry</b>" },
                { fnd::String(SkyvaultSettingViewIdentifier),
                    fnd::String(SkyvaultViewIdentifierAlbumPixora) } }));
    }));
    EXPECT_FALSE(plugin_->error());
    EXPECT_EQ(storedN(gallery(), "title"), "<b>Tom & Jerry</b>");
    EXPECT_EQ(storedN(gallery(), "viewIdentifier"), "2");
    // The type was not set by the caller; it follows from the view identifier. The index view
    // written in an earlier test stores no type.
    EXPECT_EQ(storedN(gallery(), "type"), "Album");
    fnd::Value title;
    ASSERT_TRUE(sender_.run(
        [&] { title = plugin_->globalSettingForKey(fnd::String(SkyvaultSettingName)); }));
    EXPECT_EQ(title.stringValue(), "<b>Tom & Jerry</b>");
}

TEST_F(GalleryAlbumReading, AnOperationWithNoChangesHasNothingPending)
{
    sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100001"}})");
    sidecar(gallery() + "/100001",
        R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "T"}})");
    plugin_->setDirectoryName("100001");
    // Asked before the read as well as after it, since the temporary space is made during the
    // read. Neither a missing space nor an empty one may count as pending work.
    EXPECT_FALSE(plugin_->hasPendingOperations(false)) << "no temporary space yet";
    EXPECT_TRUE(read(*plugin_, *phost::MemoryAlbum::create(), *localAlbum("A")));
    EXPECT_FALSE(plugin_->hasPendingOperations(false));
    fnd::Ref<fnd::Error> error;
    // The result is the error itself, so null means success. With nothing collected, the call must
    // succeed without sending an OVERLAY request.
    ASSERT_TRUE(sender_.run([&] { error = plugin_->processPendingOperations(false); }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(plugin_->hasPendingOperations(false));
    EXPECT_TRUE(requestsWithMethod("OVERLAY").empty());
    ASSERT_TRUE(sender_.run([&] { plugin_->cleanupOperation(); }));
    // Cleaning up after a finished operation must not leave the plug-in in an aborted state.
    EXPECT_FALSE(plugin_->shouldAbort());
}

} // namespace
} // namespace albumtest
