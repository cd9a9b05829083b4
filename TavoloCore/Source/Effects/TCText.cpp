// TCText: a styled string or a keyed text of an asset.

#include "TavoloCore/Source/Effects/TCText.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"

#include <mutex>
#include <vector>

namespace {

// Keeps one text of an effect either as its own styled string or as a key into an asset, and turns
// it into an imprint and back. The setters and initWithImprint fill the same fields, which imprint
// reads under the monitor. An archive that failed to decode travels beside the string until a new
// string is set or the text is demolished. The asset lists the text without owning it, so each
// change of asset, and demolish, must keep that list in step.
void setUpTCTextClass(fnd::ClassBuilder<TCText>& builder)
{
    builder.property("attributedString", &TCText::attributedString)
        .property("keyInAsset", tc::detail::optionalStringProperty(&TCText::keyInAsset, &TCText::setKeyInAsset))
        .property("asset", &TCText::asset)
        .property("index", &TCText::index, &TCText::setIndex);
}

// Classes the unarchiver may create while decoding a styled string, shared by all texts. The mutex
// guards the vector, which holds plain pointers that are never removed, so a registered ClassInfo
// must stay alive as long as texts are read.
struct TextArchiveClasses {
    std::mutex mutex;
    std::vector<const fnd::ClassInfo*> classes;
};

TextArchiveClasses& textArchiveClasses()
{
    // Built on the first call, so a library may register classes during static initialisation,
    // whatever the order in which source files are initialised.
    static TextArchiveClasses registry;
    return registry;
}

} // namespace

FND_DEFINE_CLASS(TCText, setUpTCTextClass)

void TCText::allowAttributeValueClass(const fnd::ClassInfo& cls)
{
    TextArchiveClasses& registry = textArchiveClasses();
    std::lock_guard guard(registry.mutex);
    // Classes are compared by address; registering one twice leaves a single entry.
    for (const fnd::ClassInfo* known : registry.classes)
        if (known == &cls)
            return;
    registry.classes.push_back(&cls);
}

TCText::TCText() = default;
TCText::~TCText() = default;

fnd::Ref<fnd::AttributedString> TCText::attributedString() const
{
    std::lock_guard guard(modelMonitor());
    return mAttributedString;
}

void TCText::setAttributedString(const fnd::Ref<fnd::AttributedString>& text)
{
    // Declared before the lock, so the change guard ends after the monitor has been released. The
    // other setters that lock keep this order.
    ChangeGuard change(*this, "attributedString");
    fnd::Ref<fnd::AttributedString> copy = text ? fnd::staticRefCast<fnd::AttributedString>(text->copy()) : nullptr;
    std::lock_guard guard(modelMonitor());
    mAttributedString = std::move(copy);
    // The kept archive goes even when the new string is null; otherwise imprint would write the
    // old text back after it had been cleared.
    mUndecodedArchive = nullptr;
}

std::optional<fnd::String> TCText::keyInAsset() const
{
    std::lock_guard guard(modelMonitor());
    return mKeyInAsset;
}

void TCText::setKeyInAsset(const std::optional<fnd::String>& key)
{
    ChangeGuard change(*this, "keyInAsset");
    std::lock_guard guard(modelMonitor());
    mKeyInAsset = key;
}

fnd::Ref<TCAsset> TCText::asset() const
{
    std::lock_guard guard(modelMonitor());
    return mAsset;
}

void TCText::setAsset(const fnd::Ref<TCAsset>& asset)
{
    ChangeGuard change(*this, "asset");
    std::lock_guard guard(modelMonitor());
    // Setting the held asset again must not register the text twice.
    if (asset == mAsset)
        return;
    // The old asset is told first, while mAsset still holds it; the assignment below may drop the
    // last reference to it.
    if (mAsset)
        mAsset->forgetText(*this);
    mAsset = asset;
    if (mAsset)
        mAsset->learnText(*this);
}

void TCText::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

fnd::Ref<fnd::Dictionary> TCText::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    result->setObject(fnd::Value(mIndex), tc::detail::imprintKey(kTCObjectKeyTextIndex));
    std::lock_guard guard(modelMonitor());
    // A held string takes the place of the kept archive. If archiving it fails, archive becomes
    // null and the entry is left out, with one log line.
    fnd::Ref<fnd::Data> archive = mUndecodedArchive;
    if (mAttributedString) {
        fnd::Ref<fnd::Error> error;
        archive = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(mAttributedString), &error);
        if (!archive)
            fnd::log("TCText: the attributed string cannot be archived, '%@'", error ? error->localizedDescription() : fnd::String());
    }
    if (archive)
        result->setObject(fnd::Value(archive), tc::detail::imprintKey(kTCObjectKeyTextAttributedString));
    if (mKeyInAsset)
        result->setObject(fnd::Value(*mKeyInAsset), tc::detail::imprintKey(kTCObjectKeyTextKeyInAsset));
    if (mAsset && mAsset->objectID())
        result->setObject(fnd::Value(*mAsset->objectID()), tc::detail::imprintKey(kTCObjectKeyTextAssetID));
    return result;
}

bool TCText::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // A missing index reads as 0.
    mIndex = tc::detail::imprintUInt32(imprint, kTCObjectKeyTextIndex, name).value_or(0);
    fnd::Ref<fnd::AttributedString> decoded;
    fnd::Ref<fnd::Data> undecoded;
    if (fnd::Ref<fnd::Data> archive = tc::detail::imprintData(imprint, kTCObjectKeyTextAttributedString, name)) {
        std::vector<const fnd::ClassInfo*> allowed;
        {
            TextArchiveClasses& registry = textArchiveClasses();
            std::lock_guard guard(registry.mutex);
            // The list is copied so that decoding runs without the registry lock; a class allowed
            // later counts from the next read.
            allowed = registry.classes;
        }
        fnd::Ref<fnd::Error> error;
        fnd::Value root = fnd::KeyedUnarchiver::unarchive(*archive, allowed, &error);
        // An archive that decodes to another kind of object gives null here and is treated like
        // one that cannot be read.
        decoded = root.as<fnd::AttributedString>();
        if (!decoded) {
            fnd::log("TCText imprint: the attributed string archive cannot be read (%@); it is kept as it is",
                error ? error->localizedDescription() : fnd::String("not an attributed string"));
            undecoded = archive;
        }
    }
    // The asset is looked up before the monitor is taken. Without a montage, or when no asset is
    // found, the text is not registered anywhere, but its key is still read.
    fnd::Ref<TCAsset> asset;
    if (auto identifier = tc::detail::imprintString(imprint, kTCObjectKeyTextAssetID, name); identifier && montage)
        asset = TCMontageServices::of(montage)->assetForObjectID(*identifier);
    std::lock_guard guard(modelMonitor());
    mAttributedString = decoded ? fnd::staticRefCast<fnd::AttributedString>(decoded->copy()) : nullptr;
    mUndecodedArchive = std::move(undecoded);
    mKeyInAsset = tc::detail::imprintString(imprint, kTCObjectKeyTextKeyInAsset, name);
    if (asset) {
        mAsset = std::move(asset);
        mAsset->learnText(*this);
    }
    return true;
}

void TCText::demolish()
{
    fnd::Ref<TCAsset> asset;
    {
        std::lock_guard guard(modelMonitor());
        mAttributedString = nullptr;
        mUndecodedArchive = nullptr;
        mKeyInAsset.reset();
        // Moving the reference out lets forgetText run with the monitor released, and a second
        // demolish finds no asset to tell.
        asset = std::move(mAsset);
        mAsset = nullptr;
    }
    if (asset)
        asset->forgetText(*this);
    mContainer = nullptr;
    TCObject::demolish();
}
