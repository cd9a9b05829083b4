// The gallery plug-in against a storage server that misbehaves: a small
// WebDAV-ish server of the test's own (the account is still signed in at the
// gallery fake) records every request, keeps the dead properties a PROPPATCH
// sets (read with a real XML parser, as a server reads them) and answers the
// gallery folder's check as each case says. A server error or a refused
// redirect is no missing gallery: nothing is initialised and the user's title
// stays. Property texts come back as they were sent, carriage returns too.
#include "GalleryAlbumFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "testing/RecordingHTTPServer.hpp"
#include "xml/Element.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace albumtest {
namespace {

using lumtest::CannedResponse;
using lumtest::RecordedRequest;
using lumtest::RecordingHTTPServer;

// The bytes C3 AB are one non-ASCII letter in UTF-8 and the ampersand must be escaped in XML, so
// this title comes back equal only if both encoding and escaping hold. The hex escape ends at the
// apostrophe, which is no hex digit.
const char* const kUsersTitle = "Zo\xC3\xAB's pictures & more";

// Makes a text fit for element content. A carriage return becomes a character reference because an
// XML parser turns a literal CR or CR LF into a single LF before anyone sees it; the reference
// survives. Double quotes pass unchanged, and the result is also placed in a double-quoted xmlns
// attribute, so a namespace must hold none.
std::string escapedText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// Gives a resource one key however the request spells it: "/a/b/" and "/a/b" both become "/a/b".
// The size test keeps the root "/" from becoming empty.
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The storage: dead properties per path, and how the gallery folder's check is answered.
class Storage {
public:
    using Properties = std::map<std::pair<std::string, std::string>, std::string>; // (namespace, name) -> text

    // Compared with a path whose trailing slashes are gone, so it must be set without one or
    // galleryCheck is not consulted.
    std::string galleryPath; // as the requests name it
    // Replaces the answer to a PROPFIND of galleryPath and nothing else; while it is empty, that
    // request is answered from the stored properties. It is read without mutex_, so the cases set
    // it before they start the call that sends requests.
    std::function<CannedResponse()> galleryCheck;

    // The gallery's special answer is tried before the ordinary PROPFIND, otherwise the stored
    // title would answer first. PROPPATCH on the gallery still reaches the store even when its
    // check fails, so a wrongly sent patch would really change the title and be noticed.
    CannedResponse answer(const RecordedRequest& r)
    {
        const std::string path = withoutTrailingSlash(r.path());
        if (r.method == "PROPFIND" && path == galleryPath && galleryCheck)
            return galleryCheck();
        if (r.method == "PROPFIND")
            return propfind(r, path);
        if (r.method == "PROPPATCH")
            return proppatch(r, path);
        // Reports success but adds nothing to resources_, so a PROPFIND of the new folder still
        // answers 404 until some property is set on it.
        if (r.method == "MKCOL")
            return CannedResponse { 201, {}, "" };
        return CannedResponse { 501, {}, "not here" };
    }
    // Reads the store directly, past HTTP and past galleryCheck, so a case can look at the
    // gallery's title while the server claims the folder is broken. An unknown path and an unset
    // property both give nullopt.
    std::optional<std::string> property(const std::string& path, const std::string& nameSpace, const std::string& name)
    {
        std::lock_guard lock(mutex_);
        auto resource = resources_.find(withoutTrailingSlash(path));
        if (resource == resources_.end())
            return std::nullopt;
        auto value = resource->second.find({ nameSpace, name });
        return value == resource->second.end() ? std::nullopt : std::optional<std::string>(value->second);
    }
    // Setting a property also brings the path into being for propfind, which takes a path as
    // existing when resources_ has an entry for it.
    void setProperty(const std::string& path, const std::string& nameSpace, const std::string& name, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        resources_[withoutTrailingSlash(path)][{ nameSpace, name }] = text;
    }

private:
    // Answers with the resource's whole set of properties; neither the request's body nor its
    // depth is looked at, and no children are listed. The href repeats the path as the request
    // wrote it, trailing slash included.
    CannedResponse propfind(const RecordedRequest& r, const std::string& path)
    {
        std::lock_guard lock(mutex_);
        auto resource = resources_.find(path);
        if (resource == resources_.end())
            return CannedResponse { 404, {}, "" };
        std::string props;
        // Each element declares the prefix p for itself, so properties of different namespaces can
        // stand side by side without a shared prefix table.
        for (const auto& [key, text] : resource->second)
            props += "<p:" + key.second + " xmlns:p=\"" + escapedText(key.first) + "\">" + escapedText(text) + "</p:"
                + key.second + ">";
        return CannedResponse { 207, { { "Content-Type", "text/xml; charset=utf-8" } },
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + r.path()
                + "</D:href><D:propstat><D:prop>" + props
                + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>" };
    }
    // Walks the body by position: the root's children, their children, and then the property
    // elements. Names and namespaces come from the parser, so the prefixes the client chose do not
    // matter. A body that does not parse answers 400 before anything is stored.
    CannedResponse proppatch(const RecordedRequest& r, const std::string& path)
    {
        fnd::Ref<fnd::Error> error;
        auto update = xml::Element::createFromXMLString(r.body, &error);
        if (!update)
            return CannedResponse { 400, {}, "not XML" };
        std::string statuses;
        std::lock_guard lock(mutex_);
        for (const auto& set : update->childElements())
            for (const auto& prop : set->childElements())
                for (const auto& value : prop->childElements()) {
                    // Creates the resource if it is new and overwrites an earlier text. The round
                    // trip of /photo-1 relies on the former, since no MKCOL is sent for it.
                    resources_[path][{ std::string(value->URI().utf8()), std::string(value->localName().utf8()) }]
                        = std::string(value->stringValue().utf8());
                    statuses += "<D:propstat><D:prop><p:" + std::string(value->localName().utf8()) + " xmlns:p=\""
                        + escapedText(std::string(value->URI().utf8()))
                        + "\"/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
                }
        return CannedResponse { 207, { { "Content-Type", "text/xml; charset=utf-8" } },
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + r.path()
                + "</D:href>" + statuses + "</D:response></D:multistatus>" };
    }

    // Guards resources_, which the server's handler and the test's own calls to property() and
    // setProperty() both use.
    std::mutex mutex_;
    std::map<std::string, Properties> resources_;
};

class GalleryMisbehavingServer : public GalleryAlbums {
protected:
    void SetUp() override
    {
        GalleryAlbums::SetUp();
        // A skip or fatal failure in the base SetUp leaves that function only, so it has to be
        // asked about here before its members are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dav_.listening());
        // The storage (and the truth manager's storage session) is the
        // server above over http on loopback; the account stays at the fake.
        world_.configurationFile(fnd::Dictionary::create({ { "web.host", "127.0.0.1" }, { "pub.host", "127.0.0.1" },
            { "share.host", "127.0.0.1" }, { "pub.scheme", "http" }, { "share.scheme", "http" }, { "web.scheme", "http" },
            { "pub.port", dav_.port() }, { "share.port", dav_.port() }, { "web.port", dav_.port() } }));
        // The utilities are taken again after the configuration is written, and both classes get
        // the new object before signedIn() makes the plug-in that will use them.
        utils_ = world_.utils();
        KVWNimbrelPlugin::setNimbrelUtils(utils_.get());
        KVWSkyvaultTruthManager::setUtilities(utils_.get());
        storage_.galleryPath = "/" + fake_.user() + gallery();
        // This makes the gallery folder exist and gives it a title that differs from the default
        // one, so that an unwanted initialisation shows.
        storage_.setProperty(storage_.galleryPath, std::string(kKVWNimbrelNamespace), "title", kUsersTitle);
        plugin_ = signedIn();
        // Drops whatever signing in sent, so that the cases count their own requests alone.
        dav_.clear();
    }
    std::vector<std::string> methodsArrived() const
    {
        std::vector<std::string> out;
        for (const auto& r : dav_.requests())
            out.push_back(r.method);
        return out;
    }

    // Declared before dav_ and so destroyed after it: the handler reaches storage_ through this as
    // long as the server lives.
    Storage storage_;
    RecordingHTTPServer dav_ { [this](const RecordedRequest& r) { return storage_.answer(r); } };
};

TEST_F(GalleryMisbehavingServer, AFailedGalleryCheckIsReportedAndChangesNothing)
{
    // A host that refuses whatever reaches it.
    RecordingHTTPServer refuser([](const RecordedRequest&) { return CannedResponse { 403, {}, "refused" }; }, "127.0.0.2");
    ASSERT_TRUE(refuser.listening());
    struct Case {
        const char* label;
        CannedResponse answer;
    } cases[] = {
        { "server error", CannedResponse { 500, {}, "oops" } },
        { "unavailable", CannedResponse { 503, {}, "later" } },
        { "forbidden", CannedResponse { 403, {}, "no" } },
        { "307 to a host that refuses", CannedResponse::redirect(307, refuser.origin() + "/alice/gallery") },
        { "302 to a host that refuses", CannedResponse::redirect(302, refuser.origin() + "/alice/gallery") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dav_.clear();
        // The answer is copied into the lambda because galleryCheck belongs to the fixture and
        // outlives the local table of cases.
        storage_.galleryCheck = [answer = c.answer] { return answer; };
        auto local = localAlbum("U-1", "S-1");
        auto distant = phost::MemoryAlbum::create();
        // Clears the previous round's error, which would otherwise satisfy the check below.
        plugin_->setError(nullptr);
        EXPECT_FALSE(read(*plugin_, *distant, *local));
        EXPECT_TRUE(plugin_->error()) << "the failure is reported";
        // The whole list is compared, so a retry, an MKCOL or a PROPPATCH would each fail it.
        EXPECT_EQ(methodsArrived(), std::vector<std::string>({ "PROPFIND" })) << "nothing was initialised or patched";
        EXPECT_EQ(storage_.property(storage_.galleryPath, std::string(kKVWNimbrelNamespace), "title"), kUsersTitle);
        EXPECT_TRUE(plugin_->directoryName().isEmpty()) << "no album folder was given out";
        EXPECT_TRUE(refuser.requests().empty());
    }
}

TEST_F(GalleryMisbehavingServer, OnlyAMissingGalleryFolderIsInitialised)
{
    // The check says 404 although the store still holds the user's title. It goes on saying so
    // after the MKCOL, so what read() answers is not asserted.
    storage_.galleryCheck = [] { return CannedResponse { 404, {}, "" }; };
    auto local = localAlbum("U-1", "S-1");
    auto distant = phost::MemoryAlbum::create();
    read(*plugin_, *distant, *local);
    auto methods = methodsArrived();
    // Fatal, because the next lines index the list.
    ASSERT_GE(methods.size(), 3u);
    EXPECT_EQ(methods[0], "PROPFIND");
    EXPECT_EQ(methods[1], "MKCOL");
    EXPECT_NE(std::find(methods.begin(), methods.end(), "PROPPATCH"), methods.end());
    // The default has replaced the title from SetUp, the very change the failing checks above must
    // not cause.
    EXPECT_EQ(storage_.property(storage_.galleryPath, std::string(kKVWNimbrelNamespace), "title"), "My Gallery");
}

TEST_F(GalleryMisbehavingServer, PropertyTextsComeBackAsTheyWereSent)
{
    // Every character an XML text or attribute must escape, line ends of each kind.
    const std::string description = "first line\r\nsecond line\rthird\nfourth\ttabbed <b>&amp; \"quoted\" 'single' ]]> end\r\n";
    // The session is rooted at the user's folder, so "/photo-1" here is stored under "/" + user +
    // "/photo-1", the path asked for below.
    auto session = sv::BrennetSession::create(fnd::String(dav_.origin() + "/" + fake_.user()), sv::Credential(fake_.user(), fake_.password()));
    session->setIsSynchronous(true);
    auto patched = session->_issuePropPatchAtPath("/photo-1",
        *fnd::Dictionary::create({ { "content", fnd::String(description) }, { "title", fnd::String(kUsersTitle) } }),
        fnd::String(kKVWNimbrelNamespace));
    ASSERT_TRUE(patched->isSuccessful()) << patched->errorType();
    // What the server's parser read is the text sent.
    const std::string where = "/" + fake_.user() + "/photo-1";
    // Equality needs the carriage returns sent as character references: sent raw, "first
    // line\r\nsecond line\rthird" would reach the store as "first line\nsecond line\nthird".
    EXPECT_EQ(storage_.property(where, std::string(kKVWNimbrelNamespace), "content"), description);
    EXPECT_EQ(storage_.property(where, std::string(kKVWNimbrelNamespace), "title"), kUsersTitle);
    // And it reads back the same.
    auto read = session->propertiesOfResourceAtPath("/photo-1");
    ASSERT_TRUE(read->isSuccessful()) << read->errorType();
    // The result is nested: namespace first, then property name.
    auto nimbrel = read->result().asDictionary()->objectForKey(fnd::String(kKVWNimbrelNamespace)).asDictionary();
    ASSERT_TRUE(nimbrel);
    EXPECT_EQ(nimbrel->objectForKey(fnd::String("content")).stringValue().str(), description);

    // The photo's description read from a listing keeps its carriage returns.
    const std::string entry = "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:nimbrel=\"urn:nimbrel:property\" "
                              "xmlns:pixora=\"urn:pixora:property\"><id>urn:uuid:G</id>"
                              "<link rel=\"self\" href=\"https://127.0.0.1/alice/Web/Sites/_gallery/100001/IMG1\"/>"
                              "<nimbrel:viewIdentifier>3</nimbrel:viewIdentifier><nimbrel:useritemguid>u1</nimbrel:useritemguid>"
                              "<nimbrel:content>one&#13;\ntwo&#13;\n</nimbrel:content></entry>";
    auto element = xml::Element::createFromXMLString(entry);
    ASSERT_TRUE(element);
    auto info = plugin_->photoPropertiesFromXML(*element, fnd::String("https://127.0.0.1/alice/100001"));
    ASSERT_TRUE(info);
    // In the entry, "one&#13;\n" is a referenced CR followed by a real line feed, hence "one\r\n".
    EXPECT_EQ(info->objectForKey(fnd::String(KVWPublishPhotoCommentsKey)).stringValue().str(), "one\r\ntwo\r\n");
}

TEST_F(GalleryMisbehavingServer, ACharacterXMLCannotCarryRefusesThePatchBeforeAnythingIsSent)
{
    auto session = sv::BrennetSession::create(fnd::String(dav_.origin() + "/" + fake_.user()), sv::Credential(fake_.user(), fake_.password()));
    session->setIsSynchronous(true);
    // U+0007, U+001B and U+000B are outside the characters XML 1.0 allows, and a character
    // reference to them is no better, so escaping cannot help and the patch has to fail.
    for (const char* text : { "bell\x07", "escape \x1b[0m", "vertical\x0btab" }) {
        SCOPED_TRACE(text);
        auto patched = session->_issuePropPatchAtPath("/photo-2",
            *fnd::Dictionary::create({ { "content", fnd::String(text) } }), fnd::String(kKVWNimbrelNamespace));
        EXPECT_FALSE(patched->isSuccessful());
    }
    // Covers all three rounds, since the log was last cleared in SetUp.
    EXPECT_TRUE(dav_.requests().empty());
}

} // namespace
} // namespace albumtest
