// The loadable service base (see ISBundle.hpp).

#include "pressmark/bundle/ISBundle.hpp"

#include "pressmark/additions/ISCollectionExtensions.hpp"
#include "pressmark/additions/ISImageExtensions.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"
#include "pressmark/bundle/ISWorkspace.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/FileTypeIcons.hpp"
#include "appkit/Image.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NotificationCenter.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace fnd;

// Gives loadable services their shared behaviour: name, icon and version lookups, the clock check
// before a service is invoked, and debug switches taken from the environment. Lookups go to the
// bundle of the object's class, with the framework's bundle as fallback for images and as second
// entry for versions. Results are kept in members after the first success. The version methods
// need the host delegate and block until setDelegate has been called, which a condition lock
// tracks. invokeService only stores the dictionary; starting the work is left to the subclass.
FND_DEFINE_CLASS(ISBundle)

bool ISInvocationDebugEnabled = false;
bool ISMessengerDebugEnabled = false;
bool ISRegularExpressionDebugEnabled = false;
bool ISRequestDebugEnabled = false;
bool ISResponseDebugEnabled = false;
bool ISResponseContextDebugEnabled = false;
bool ISTaxRateDebugEnabled = false;
bool ISTranslationDebugEnabled = false;
// The two tuning switches start on, and their environment variables turn them off.
bool ISVersionConversationCompressionEnabled = true;
bool ISMessengerFileUploadChunkSizeOptimizationEnabled = true;
bool ISOrderProgressDebugEnabled = false;

namespace {

// Ties a global flag to its environment variable and to the value the flag takes when that
// variable is "YES".
struct ISBundleSwitch {
    bool* flag;
    const char* variable;
    bool valueForYes; // debug switches are set, tuning switches cleared
};

// A new switch needs a row here as well as its global, or the environment has no effect on it.
const ISBundleSwitch kISBundleSwitches[] = {
    { &ISInvocationDebugEnabled, "REZIRAZUVAV_INVOCATION_DEBUG", true },
    { &ISMessengerDebugEnabled, "REZIRAZUVAV_MESSENGER_DEBUG", true },
    { &ISRegularExpressionDebugEnabled, "REZIRAZUVAV_REGEX_DEBUG", true },
    { &ISRequestDebugEnabled, "REZIRAZUVAV_REQUEST_DEBUG", true },
    { &ISResponseDebugEnabled, "REZIRAZUVAV_RESPONSE_DEBUG", true },
    { &ISResponseContextDebugEnabled, "REZIRAZUVAV_RESPONSE_CONTEXT_DEBUG", true },
    { &ISTaxRateDebugEnabled, "REZIRAZUVAV_TAX_RATE_DEBUG", true },
    { &ISTranslationDebugEnabled, "REZIRAZUVAV_TRANSLATION_DEBUG", true },
    { &ISVersionConversationCompressionEnabled, "REZIRAZUVAV_DISABLE_COMPRESSION", false },
    { &ISMessengerFileUploadChunkSizeOptimizationEnabled, "REZIRAZUVAV_DISABLE_CHUNK_SIZE_OPTIMIZATION", false },
    { &ISOrderProgressDebugEnabled, "REZIRAZUVAV_ORDER_PROGRESS_DEBUG", true },
};

// The scrambling key, its printable range (" " to "~") and the start position.
constexpr std::string_view kISBundleScrambleKey = "Pressmark/RezIrazuvav:print-ordering";
constexpr int kISBundleRangeFirst = 0x20;
constexpr int kISBundleRangeSize = 0x7F - 0x20;
constexpr size_t kISBundleKeyStart = 7;

// Shifts each printable character by a key character, forward for +1 and back for -1. The result
// stays in the printable range, so both directions pass over the same characters and the key stays
// in step; that makes one the inverse of the other.
String isBundleShiftText(const String& text, int direction)
{
    std::u16string units = text.utf16();
    size_t keyIndex = kISBundleKeyStart;
    for (char16_t& unit : units) {
        if (unit < kISBundleRangeFirst || unit >= kISBundleRangeFirst + kISBundleRangeSize)
            continue; // not printable: left as it is, and no key character used
        // The key position wraps at the key's end. The first character used is 'r' at index 7,
        // which gives 0x72 - 0x20 = 82.
        int keyOffset = (unsigned char)kISBundleScrambleKey[keyIndex % kISBundleScrambleKey.size()] - kISBundleRangeFirst;
        ++keyIndex;
        int offset = int(unit) - kISBundleRangeFirst + direction * keyOffset;
        // The remainder of a negative number is negative in C++, hence the added range size.
        // Forward, 'A' has offset 33, and 33 + 82 = 115 wraps to 20, which is '4'. Back, 20 - 82 =
        // -62 becomes 33, 'A' again.
        offset = ((offset % kISBundleRangeSize) + kISBundleRangeSize) % kISBundleRangeSize;
        unit = char16_t(kISBundleRangeFirst + offset);
    }
    return String::fromUTF16(units);
}

// Being noreturn, it lets the abstract methods below end without a return value.
[[noreturn]] void raiseNotOverridden(const Object& object, const char* method)
{
    Exception::raise(RezIrazuvavExceptionName, "Class %@ does not override method %@", String(object.className()),
        String(method));
}

// Gives null when there is no delegate or it does not implement ISImageHandling, so callers must
// test the result. The pointer does not retain the delegate.
ISImageHandling* imageHandling(const Ref<Object>& delegate)
{
    return dynamic_cast<ISImageHandling*>(delegate.get());
}

} // namespace

void ISBundle::initialize()
{
    // Every constructor comes through here, so the switches are read when the first service is
    // made. Later changes to the environment count only if applyEnvironmentSwitches is called
    // directly.
    static std::once_flag once;
    std::call_once(once, applyEnvironmentSwitches);
}

void ISBundle::applyEnvironmentSwitches()
{
    for (const ISBundleSwitch& entry : kISBundleSwitches) {
        const char* value = std::getenv(entry.variable);
        // The match is exact: "yes" or "1" changes nothing.
        if (value && std::strcmp(value, "YES") == 0)
            *entry.flag = entry.valueForYes;
    }
}

// Condition 0 means that no delegate has been set yet, 1 that one has.
ISBundle::ISBundle() : delegateIsPresentLock_(make<ConditionLock>(0))
{
    initialize();
    if (Ref<Bundle> main = Bundle::mainBundle())
        ISNSBundleExtensions::registerHelpBook(*main);
}

ISBundle::~ISBundle() = default;

void ISBundle::setDelegate(Ref<Object> delegate)
{
    // Takes the lock whatever its condition, so a delegate can be replaced as well as set for the
    // first time.
    delegateIsPresentLock_->lock();
    delegate_ = std::move(delegate);
    delegateIsPresentLock_->unlockWithCondition(1);
}

Ref<Object> ISBundle::delegate()
{
    // The thread that is to set the first delegate must not call this before it does, or it waits
    // for itself. Unlocking with 1 again lets other waiting threads through.
    delegateIsPresentLock_->lockWhenCondition(1);
    // The reference is taken under the lock, so the caller's delegate stays alive even if another
    // thread replaces it.
    Ref<Object> delegate = delegate_;
    delegateIsPresentLock_->unlockWithCondition(1);
    return delegate;
}

Ref<Bundle> ISBundle::classBundle() const
{
    return Bundle::bundleForClass(objectClass());
}

std::optional<String> ISBundle::serviceName()
{
    // A name given through setServiceName is answered here without looking at the bundle.
    if (serviceName_)
        return serviceName_;
    Ref<Bundle> bundle = classBundle();
    Value name = bundle ? bundle->objectForInfoDictionaryKey("CFBundleName") : Value();
    if (!name.isString()) {
        // The failure is not remembered: each further call looks in the bundle again and posts the
        // end notification again.
        endService(Value(Ref<Object>::retain(this)));
        return std::nullopt;
    }
    serviceName_ = name.asString();
    return serviceName_;
}

Ref<cg::Image> ISBundle::icon()
{
    if (icon_)
        return icon_;
    // The class's bundle, then the framework's: the print services are
    // classes of the library, whose images are the framework's.
    String name = iconName();
    String path;
    // All file types are tried in the class's bundle before the framework's, so a service's own
    // tiff wins over a framework png.
    for (const Ref<Bundle>& bundle : { classBundle(), ISFrameworkBundle() }) {
        if (!bundle)
            continue;
        // The name is first tried as it stands, in case iconName() already carries its extension.
        path = bundle->pathForResource(name, String());
        for (const char* type : { "png", "jpg", "jpeg", "tiff", "icns" }) {
            if (!path.isEmpty())
                break;
            path = bundle->pathForResource(name, type);
        }
        if (!path.isEmpty())
            break;
    }
    // A missing image is not remembered, so the next call searches again.
    if (path.isEmpty())
        return nullptr;
    icon_ = ISNSImageExtensions::imageAtPath(path, ISNSImageExtensions::sizeOfImageAtPath(path));
    return icon_;
}

Ref<cg::Image> ISBundle::helpButtonImage()
{
    // The kit's icon for the help file type ('help'), drawn at the button's
    // size; an empty image of that size only when the kit gives none.
    if (!helpButtonImage_) {
        Ref<appkit::Image> icon = appkit::iconForFileType(String("'help'"));
        appkit::BitmapImageRep* rep = icon ? icon->bestRepresentationForDevice() : nullptr;
        Ref<cg::Image> source = rep ? rep->CGImage() : nullptr;
        helpButtonImage_ = source ? ISNSImageExtensions::imageScaledToSize(*source, Size { 16, 16 }) : nullptr;
        // This also covers a scaling that gave no image.
        if (!helpButtonImage_)
            helpButtonImage_ = ISNSImageExtensions::imageWithSize(Size { 16, 16 });
    }
    return helpButtonImage_;
}

String ISBundle::iconName()
{
    raiseNotOverridden(*this, "iconName");
}

int ISBundle::tag()
{
    raiseNotOverridden(*this, "tag");
}

String ISBundle::toolTipString()
{
    raiseNotOverridden(*this, "toolTipString");
}

String ISBundle::displayName()
{
    raiseNotOverridden(*this, "displayName");
}

void ISBundle::invokeService(const Value&, const Ref<Dictionary>& dictionary)
{
    // With a wrong clock the method returns before storing anything, so both dictionaries keep
    // their earlier contents.
    if (!ISSystemTimeIsReasonable()) {
        int answer = ISAlertPanel::runAlertPanelWithTitle("Your system time is incorrect.",
            "Please set the current and correct time in System Preferences.", "Open System Preferences", "Cancel",
            String(), nullptr);
        // Answer 1 stands for the first button, "Open System Preferences".
        if (answer == 1)
            ISWorkspace::openFile(String(ISDateAndTimePreferencesPath));
        return;
    }
    // The system time zone is read afresh by every local-time conversion here,
    // so there is no cached zone to reset.
    setInvocationDictionary(dictionary);
    // Each setter makes its own copy, so replacing the invocation dictionary later leaves this one
    // as it was given.
    setUnvalidatedInvocationDictionary(dictionary);
}

Ref<Dictionary> ISBundle::requirementsDictionary(const Value&)
{
    return Dictionary::create();
}

bool ISBundle::shouldShow(const Value&)
{
    return true;
}

void ISBundle::endService(const Value&)
{
    // The argument is ignored; observers get this object as sender. Nothing guards against
    // repeats, so every call posts.
    NotificationCenter::defaultCenter().post(String(ISServiceDidEndNotification), this);
}

Value ISBundle::fileUploadURL()
{
    // The base urlDictionary() answers null, which gives a nil value until a subclass overrides
    // it.
    Ref<Dictionary> urls = urlDictionary();
    return urls ? urls->objectForKey("FileUploadURL") : Value();
}

void ISBundle::setInvocationDictionary(const Ref<Dictionary>& dictionary)
{
    // A null dictionary clears the stored one.
    invocationDictionary_ = dictionary ? dynamicRefCast<Dictionary>(dictionary->copy()) : nullptr;
}

void ISBundle::setUnvalidatedInvocationDictionary(const Ref<Dictionary>& dictionary)
{
    unvalidatedInvocationDictionary_ = dictionary ? dynamicRefCast<Dictionary>(dictionary->copy()) : nullptr;
}

Ref<Dictionary> ISBundle::clientVersionsDictionary()
{
    if (clientVersions_)
        return clientVersions_;
    // Can block, as delegate() waits until a delegate was set.
    ISImageHandling* host = imageHandling(delegate());
    String versionKey = host ? host->versionKey() : String();
    Ref<Dictionary> versions = Dictionary::createMutable();
    for (const Ref<Bundle>& bundle : { classBundle(), ISFrameworkBundle() }) {
        if (!bundle)
            continue;
        Value name = bundle->objectForInfoDictionaryKey("CFBundleName");
        if (!name.isString())
            continue;
        // Entries are keyed by bundle name. If the class lives in the framework itself, both
        // rounds write the same key and one entry remains.
        versions->setObject(ISNSDictionaryExtensions::numberForKey(*bundle->infoDictionary(), Value(versionKey), -1), name);
    }
    // Kept until setClientVersionsDictionary replaces it; setting null there makes the next call
    // build it again.
    clientVersions_ = versions;
    return clientVersions_;
}

bool ISBundle::serverSupportsVersionList(const Dictionary* versions)
{
    // Without a service name this call also ends the service, as serviceName() does, and the entry
    // then counts as missing.
    std::optional<String> name = serviceName();
    Value entry = versions && name ? versions->objectForKey(Value(*name)) : Value();
    if (entry.isNil())
        return serverSupportsVersionListOnNil();
    Ref<Array> list = entry.asArray();
    if (!list)
        return false;
    // Reached only with a real list, so the missing-entry and not-an-array answers come without
    // waiting for the delegate.
    ISImageHandling* host = imageHandling(delegate());
    Ref<Bundle> bundle = classBundle();
    if (!host || !bundle)
        return false;
    // No default is passed here, unlike the -1 in clientVersionsDictionary, so a missing version
    // is nil and answers false instead of being looked up.
    Value version = ISNSDictionaryExtensions::numberForKey(*bundle->infoDictionary(), Value(host->versionKey()));
    if (version.isNil())
        return false;
    // The comparison uses text: version 12 is looked up as "12".
    return list->containsObject(Value(version.stringValue()));
}

void ISBundle::openTermsAndConditionsInBrowser(const Value&)
{
    // The address from the settings serves as the key into the table, so a translation can lead to
    // another page.
    String address = ISLocalizedStringFromTableInBundle(String(pressmark::settings().termsOfServiceURL), "URL",
        ISFrameworkBundle().get(), "Terms and Conditions URL");
    ISWorkspace::openURL(address);
}

void ISBundle::openPrivacyPolicyInBrowser(const Value&)
{
    String address = ISLocalizedStringFromTableInBundle(String(pressmark::settings().privacyPolicyURL), "URL",
        ISFrameworkBundle().get(), "Privacy Policy URL");
    ISWorkspace::openURL(address);
}

String ISBundle::stringWithClass(const String& scrambled)
{
    return isBundleShiftText(scrambled, -1);
}

String ISBundle::scrambledStringWithClass(const String& plain)
{
    return isBundleShiftText(plain, +1);
}
