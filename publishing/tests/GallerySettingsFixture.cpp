/*
 * Backs the settings sheet tests with a fake account and a fresh window, host and recorder for
 * each test. A listing request is queued and then answered by answerList(), at once or when the
 * test asks. Account operations go through call(), which logs them first and changes users and
 * keychain only when the entry is not in failing. SetUp() has to run before makeController() and
 * open(), which use the objects it makes.
 */
#include "GallerySettingsFixture.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/PopUpButton.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"

#include <algorithm>

namespace settingstest {

void FakeServices::listSecondaryUsers(UsersAnswer answer)
{
    ++listings;
    heldAnswers.push_back(std::move(answer));
    if (!holdList)
        answerList();
}

void FakeServices::answerList()
{
    // Moved out before any callback runs, so an answer that asks for another listing does not
    // change the list being walked.
    auto answers = std::move(heldAnswers);
    heldAnswers.clear();
    for (auto& answer : answers) {
        if (listError) {
            answer(nullptr, listError);
            continue;
        }
        auto records = fnd::Array::createMutable();
        // count() comes first because keychain[u] alone would insert an empty password for a user
        // without one.
        for (const auto& u : users)
            records->addObject(user(u, keychain.count(u) ? keychain[u] : ""));
        answer(records, nullptr);
    }
}

bool FakeServices::call(const char* what, const fnd::String& n, const fnd::String* p)
{
    const std::string entry = std::string(what) + " " + std::string(n.utf8());
    calls.push_back(entry);
    if (std::find(failing.begin(), failing.end(), entry) != failing.end())
        return false;
    const std::string userName(n.utf8());
    if (std::string_view(what) == "remove") {
        users.erase(std::remove(users.begin(), users.end(), userName), users.end());
        keychain.erase(userName);
    } else {
        if (std::string_view(what) == "create")
            users.push_back(userName);
        // Reached only for create and reset, which pass a password; p is null for remove.
        keychain[userName] = std::string(p->utf8());
    }
    return true;
}

fnd::Value user(const std::string& name, const std::string& password)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::String(KVWUSERNAME), fnd::Value(fnd::String(name)) },
        { fnd::String(KVWPASSWORD), fnd::Value(fnd::String(password)) } }));
}

std::vector<std::string> names(const fnd::Array* list)
{
    std::vector<std::string> out;
    if (list)
        for (const fnd::Value& v : *list)
            out.push_back(std::string(v.asDictionary()->objectForKey(fnd::String(KVWUSERNAME)).stringValue().utf8()));
    return out;
}

void GallerySettings::SetUp()
{
    KVWSecondaryUsers::resetForTesting();
    host_ = phost::MemoryHost::create({});
    document_ = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
    recorder_ = fnd::make<DidEndRecorder>();
}

void GallerySettings::TearDown()
{
    // Runs while controllers_ still holds the controllers whose panels may be attached.
    sheettest::tidyUp(*document_);
    controllers_.clear();
    KVWSecondaryUsers::resetForTesting();
}

fnd::Ref<KVWSkyvaultSettings> GallerySettings::makeController(fnd::Ref<fnd::Dictionary> settings)
{
    auto c = appkit::ClassPosing::allocate<KVWSkyvaultSettings>();
    c->initFromPlugin(nullptr, services_, *host_);
    c->setResourceBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
    // Without settings the album is called "Summer", which the tests of the defaults rely on.
    c->setSettings(settings ? settings : fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Summer")) } }));
    // Held until TearDown(), so a test may drop its own reference at once.
    controllers_.push_back(c);
    return c;
}

void GallerySettings::open(KVWSkyvaultSettings& c)
{
    ASSERT_TRUE(c.beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, fnd::Value(fnd::String("ctx")), nullptr, false));
    ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
}

} // namespace settingstest
