// The don't-warn-again alert and its install.

#include "ProInterface/alert/NSProAlert.hpp"

#include "ProInterface/alert/AlertMetrics.hpp"

#include "ProInterface/install/ProSystemPanels.hpp"
#include "appkit/Image.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Log.hpp"
#include "fnd/UserDefaults.hpp"

#include <unordered_map>

// Adds a remembered "don't warn again" answer to the kit's alert and poses the class in the kit
// alert's place. A static initialiser registers the install step, which redirects the nib and then
// poses. Setting a key fills the alert's side record and makes the checkbox; both ways of running
// the alert then consult the user default under that key before showing anything. The same record
// keeps the separator taken from the nib, so that it can move into the content of each later
// build.
APPKIT_DEFINE_CLASS(tenebrel::NSProAlert, "NSProAlert", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProAlertCustomGlassButtonCell, "_NSProAlertCustomGlassButtonCell", nullptr)

namespace tenebrel {
namespace {

struct AlertSideRecord {
    fnd::String dontWarnKey;
    long defaultReturnCode = 0;
    /// The separator of the alert's nib, loaded once per alert (null: none).
    fnd::Ref<appkit::View> separator;
    bool nibLoaded = false;
};

// Keyed by address; main thread only, as the alerts are.
std::unordered_map<const NSProAlert*, AlertSideRecord>& alertSideTable()
{
    // The table is allocated once and never freed, so an alert destroyed late in process exit can
    // still erase its record.
    static auto* table = new std::unordered_map<const NSProAlert*, AlertSideRecord>();
    return *table;
}

// Looking up an alert creates an empty record if there is none, even from the const methods.
// References to a record stay valid while other alerts are added, because an unordered_map does
// not move its elements when it rehashes.
AlertSideRecord& sideRecord(const NSProAlert& alert) { return alertSideTable()[&alert]; }

// Runs during static initialisation and only hands over the function pointer; no class is posed
// until install is called.
const bool kRegistered = [] {
    ProSystemPanels::registerPanelInstall(7, "NSProAlert", &NSProAlert::install);
    return true;
}();

} // namespace

bool NSProAlert::install()
{
    fnd::Ref<NSProJumperBundle> jumper = ProSystemPanels::appKitJumperBundle();
    jumper->jumpResource(fnd::String("NSAlertPanel"), fnd::String(kNibResourceType));
    jumper->jumpSystemImage(fnd::String(kAlertLayoutDebugImageName));
    return bantek::proPoseAsClass(staticClass(), appkit::Alert::staticClass());
}

// Without the erase, a later alert allocated at the same address would inherit this one's key,
// return code and separator.
NSProAlert::~NSProAlert() { alertSideTable().erase(this); }

void NSProAlert::setDontWarnDefaultsKey(const fnd::String& key, long defaultReturnCode)
{
    if (key.isEmpty()) {
        fnd::log("NSProAlert: an empty don't-warn key is refused");
        return;
    }
    AlertSideRecord& record = sideRecord(*this);
    // The key has to be stored before makeProCheckbox runs, because that method does nothing while
    // hasCheckbox is false.
    record.dontWarnKey = key;
    record.defaultReturnCode = defaultReturnCode;
    makeProCheckbox();
    setDontWarnMessage(bantek::BantekString("Bantek", "BNDontWarnAgain"));
    appkit::Button& checkbox = suppressionButton();
    checkbox.setTarget(this);
    checkbox.setAction(fnd::Selector("buttonPressed:"));
}

const fnd::String& NSProAlert::dontWarnDefaultsKey() const { return sideRecord(*this).dontWarnKey; }

bool NSProAlert::hasCheckbox() const { return !dontWarnDefaultsKey().isEmpty() || showsSuppressionButton(); }

bool NSProAlert::suppressed() const
{
    const fnd::String& key = dontWarnDefaultsKey();
    return !key.isEmpty() && fnd::UserDefaults::standard().boolForKey(key);
}

long NSProAlert::runModal()
{
    if (suppressed())
        return sideRecord(*this).defaultReturnCode;
    return Alert::runModal();
}

bool NSProAlert::beginSheetModalForWindow(
    appkit::Window& window, fnd::Object* modalDelegate, fnd::Selector didEndSelector, const fnd::Value& contextInfo)
{
    if (suppressed()) {
        // The delegate gets its answer before this method returns, so a caller must be ready for
        // the callback inside its own call. The result is true although no sheet appears.
        skipSheetWithDelegate(modalDelegate, didEndSelector, contextInfo);
        return true;
    }
    return Alert::beginSheetModalForWindow(window, modalDelegate, didEndSelector, contextInfo);
}

void NSProAlert::skipSheetWithDelegate(fnd::Object* modalDelegate, fnd::Selector didEndSelector, const fnd::Value& contextInfo)
{
    // The delegate is set first because didEndAlert is passed only the code and the context.
    setModalDelegate(modalDelegate, didEndSelector);
    didEndAlert(sideRecord(*this).defaultReturnCode, contextInfo);
}

void NSProAlert::buttonPressed(fnd::Object* sender)
{
    if (showsSuppressionButton() && sender == &suppressionButton()) {
        const fnd::String& key = dontWarnDefaultsKey();
        // Without a key the tick is stored nowhere, but the press still ends here and does not
        // reach the kit's handling.
        if (!key.isEmpty())
            fnd::UserDefaults::standard().setBool(suppressionButton().state() == appkit::NSOnState, key);
        return; // the checkbox never closes the alert
    }
    Alert::buttonPressed(sender);
}

void NSProAlert::makeProCheckbox()
{
    // Both setDontWarnDefaultsKey and buildAlertStyle call this, so an existing button is kept and
    // not replaced.
    if (hasSuppressionButton() || !hasCheckbox())
        return;
    // The size is provisional: buildAlertStyle sizes the button to its title once the font or
    // control size is set.
    auto checkbox = bantek::NSProButton::create(fnd::makeRect(0, 0, 200, 18));
    if (!checkbox)
        return;
    checkbox->proCell()->setProButtonType(bantek::kProCheckBoxButton);
    checkbox->setTitle(bantek::BantekString("Bantek", "BNDontWarnAgain"));
    setSuppressionButton(checkbox);
}

void NSProAlert::addSeparatorFromNib(appkit::View& content)
{
    AlertSideRecord& record = sideRecord(*this);
    if (!record.nibLoaded) {
        // Marked before the attempt, so a nib that fails to load is not tried again at each build
        // of the same alert.
        record.nibLoaded = true;
        fnd::Ref<appkit::ResourceBundle> kit = appkit::kitBundle();
        fnd::Ref<fnd::Error> error;
        std::vector<fnd::Value> objects;
        auto nib = kit ? appkit::Nib::nibNamed(fnd::String(kAlertPanelNibName), kit.get(), &error) : nullptr;
        if (nib && nib->instantiateWithOwner(this, &objects, &error)) {
            for (const fnd::Value& object : objects)
                if (auto box = fnd::dynamicRefCast<bantek::NSProBox>(object.object())) {
                    // The record holds its own reference, which keeps the box alive after the list
                    // of nib objects goes out of scope.
                    record.separator = box;
                    break;
                }
        } else {
            static bool logged = false; // once per process: every alert would say the same
            if (!logged)
                fnd::log("NSProAlert: no separator: the nib %@ cannot be loaded (%@)", fnd::String(kAlertPanelNibName),
                    error ? error->localizedDescription() : fnd::String("no kit bundle"));
            logged = true;
        }
    }
    // Each build makes the content afresh: the kept separator joins it.
    if (record.separator && record.separator->superview() != &content) {
        // A rebuild that keeps the same content view skips this, so the separator is never added
        // to it twice.
        record.separator->removeFromSuperview();
        content.addSubview(record.separator);
    }
}

void NSProAlert::awakeFromNib()
{
    // The nib is loaded at the first build, after the host's texts are set:
    // they are kept (the nib brings none of its own to clear).
    configureHelpButton();
}

std::vector<appkit::Button*> NSProAlert::titledButtons() const
{
    std::vector<appkit::Button*> titled;
    // An untitled first button is left out here, whereas titledButton(0) returns it whatever its
    // title.
    for (size_t i = 0; i < buttons().size() && i < 3; ++i)
        if (!buttons()[i]->title().isEmpty())
            titled.push_back(buttons()[i].get());
    return titled;
}

bool NSProAlert::debugLayout()
{
    return bantek::Bantek::boolForDefaultsKey(fnd::String(kAlertDebugLayoutKey));
}

fnd::Ref<appkit::Image> NSProAlert::debugImage()
{
    return debugLayout() ? appkit::Image::imageNamed(kAlertLayoutDebugImageName) : nullptr;
}

bool NSProAlertCustomGlassButtonCell::initImageCell(fnd::Ref<appkit::Image> image)
{
    if (!NSProButtonCell::initImageCell(std::move(image)))
        return false;
    // The glass settings follow the base initialiser, and a failure there leaves before either is
    // touched.
    setProButtonType(bantek::kProGlassButton);
    setGlassButtonType(kGlassButtonType, 0, 0);
    return true;
}

void NSProAlertCustomGlassButtonCell::updateRenditionKey(
    bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const
{
    NSProButtonCell::updateRenditionKey(key, getFocus, userInfo);
    // Written after the base class has filled the key, so that the zero is what remains.
    key.themeValue = 0;
}

} // namespace tenebrel
