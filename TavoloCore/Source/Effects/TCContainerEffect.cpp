// TCContainerEffect: effect id and settings, numbered slides and texts.

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/ClassInfo.hpp"

// Holds an effect's id and settings and two numbered lists, slides and texts, whose order, locking
// and key announcements rest with the list members. The many add and insert forms funnel into
// insertBuiltSlides and insertBuiltTexts: positions and assets are checked first, then the items
// are built and linked to this container, and last they are inserted in one step. Texts are also
// observed while they belong to the container, so that an edit inside one is announced as a change
// of "texts". Observing and unobserving must therefore stay paired on each path that adds or drops
// a text.
const char* const kTCEffectAttributePresetIDKey = "PresetID";
const char* const kTCEffectAttributeQCPatchAttributesKey = "QCPatchAttributes";
const char* const kTCEffectAttributeRandomSeedKey = "RandomSeed";

namespace {

// The text keys whose changes count as a change of the container's texts. The same table drives
// observing, unobserving and the test in observeValueForKeyPath, so a key added here takes part in
// all three.
constexpr const char* kEffectTextKeys[] = { "attributedString", "asset", "keyInAsset" };

// Gives the members as a set, which carries no order; the ordered keys serve readers who need the
// sequence.
template<class Members>
fnd::Value effectMembersAsSet(const Members& members)
{
    return fnd::Value(fnd::Set::create(std::vector<fnd::Value>(members.begin(), members.end())));
}

// Dereferences the ordered list without a test, so it must be given a non-null one, also for an
// empty container.
template<class Ordered>
fnd::Value effectOrderedAsArray(const Ordered& ordered)
{
    return fnd::Value(fnd::Array::create(std::vector<fnd::Value>(ordered->begin(), ordered->end())));
}

void setUpTCContainerEffectClass(fnd::ClassBuilder<TCContainerEffect>& builder)
{
    using Self = TCContainerEffect;
    // The ordered lists are declared dependent on the unordered keys, so announcing "texts", as
    // observeValueForKeyPath does, covers "orderedTexts" too.
    builder
        .property("slides", tc::detail::readOnlyProperty<Self>([](const Self& self) { return effectMembersAsSet(self.slides()); }))
        .property("orderedSlides",
            tc::detail::readOnlyProperty<Self>([](const Self& self) { return effectOrderedAsArray(self.orderedSlides()); }))
        .property("texts", tc::detail::readOnlyProperty<Self>([](const Self& self) { return effectMembersAsSet(self.texts()); }))
        .property("orderedTexts",
            tc::detail::readOnlyProperty<Self>([](const Self& self) { return effectOrderedAsArray(self.orderedTexts()); }))
        .property("effectID", tc::detail::optionalStringProperty(&Self::effectID, &Self::setEffectID))
        .property("effectAttributes", &Self::effectAttributes)
        .dependentKeys("orderedSlides", { "slides" })
        .dependentKeys("orderedTexts", { "texts" });
}

} // namespace

FND_DEFINE_CLASS(TCContainerEffect, setUpTCContainerEffectClass)

TCContainerEffect::~TCContainerEffect() = default;

// Each list gets this container and the names of its two keys; they must match the names
// registered in the class builder.
TCContainerEffect::TCContainerEffect()
    : mSlides(*this, "slides", "orderedSlides")
    , mTexts(*this, "texts", "orderedTexts")
{
}

// A new effect gets its random seed here, after the base has set up the object. Reading an imprint
// makes no seed; one that was saved comes back with the other attributes.
void TCContainerEffect::initFromScratchWithMontage(TCMontage* montage)
{
    TCContainer::initFromScratchWithMontage(montage);
    setEffectAttribute(fnd::Value(tc::detail::randomSeed()), kTCEffectAttributeRandomSeedKey);
}

// ---- Slides ---------------------------------------------------------------

std::vector<fnd::Ref<TCSlide>> TCContainerEffect::slides() const { return mSlides.members(); }
size_t TCContainerEffect::countOfSlides() const { return mSlides.count(); }
TCContainerEffect::SlideArray TCContainerEffect::orderedSlides() const { return mSlides.ordered(); }
fnd::Ref<TCSlide> TCContainerEffect::slideAtIndex(size_t position) const { return mSlides.memberAtIndex(position); }

// The callback cuts the slide's link to this container but does not demolish the slide, which is
// handed back to the caller.
std::vector<fnd::Ref<TCSlide>> TCContainerEffect::removeSlidesAtIndices(const fnd::IndexSet& positions)
{
    return mSlides.remove(positions, [](TCSlide& slide) { slide.setContainer(nullptr); });
}

std::vector<fnd::Ref<TCSlide>> TCContainerEffect::removeAllSlides()
{
    // With three slides the range covers positions 0, 1 and 2; with none it is empty.
    return removeSlidesAtIndices(fnd::IndexSet(fnd::Range { 0, mSlides.count() }));
}

// The logged condition gives the bound for the destination: with five slides and two of them
// moved, 3 is the highest position, which puts them at the end.
bool TCContainerEffect::moveSlidesAtIndices(const fnd::IndexSet& positions, size_t destination)
{
    if (!mSlides.move(positions, destination)) {
        tc::detail::assertFailure("((inIndex + [inIndexes count]) <= countOfSlides)");
        return false;
    }
    return true;
}

// A position equal to the count is valid and means appending: with three slides, 0 to 3 pass and 4
// is refused.
bool TCContainerEffect::checkSlidePosition(size_t position) const
{
    if (position <= mSlides.count())
        return true;
    tc::detail::assertFailure("(inIndex <= countOfSlides)");
    return false;
}

// All or nothing: an empty result means that no slide was added. A null "assets" builds slides
// without an asset; otherwise it must hold at least "count" entries, which the callers ensure by
// passing its size.
std::vector<fnd::Ref<TCSlide>> TCContainerEffect::insertBuiltSlides(const std::vector<fnd::Ref<TCAssetVideo>>* assets,
    size_t count, size_t position)
{
    if (!checkSlidePosition(position))
        return {};
    // All assets are checked before the first slide is made, so a null asset or one of another
    // montage in the last place leaves nothing to undo.
    if (assets)
        for (const auto& asset : *assets)
            if (!asset || asset->montage() != montage()) {
                tc::detail::assertFailure("(inAsset.montage == mMontage)");
                return {};
            }
    std::vector<fnd::Ref<TCSlide>> built;
    for (size_t i = 0; i < count; ++i) {
        fnd::Ref<TCSlide> slide = tcMakeFromScratch<TCSlide>(montage());
        if (assets)
            slide->setAsset((*assets)[i]);
        // Slides inserted at position 2 get the indices 2, 3, 4 and so on. Index and container are
        // set before the insertion, so a slide is complete when it enters the list.
        slide->setIndex(static_cast<uint32_t>(position + i));
        slide->setContainer(this);
        built.push_back(std::move(slide));
    }
    // The insertion can still fail after the position check. The new slides then belong to no list
    // and are demolished here, since the caller never sees them.
    if (!mSlides.insert(built, position)) {
        for (const auto& slide : built)
            slide->demolish();
        return {};
    }
    return built;
}

std::vector<fnd::Ref<TCSlide>> TCContainerEffect::addSlides(size_t count)
{
    return insertBuiltSlides(nullptr, count, mSlides.count());
}

// The forms for one item wrap those for several and turn the empty result of a refusal into null.
fnd::Ref<TCSlide> TCContainerEffect::addSlide()
{
    auto built = addSlides(1);
    return built.empty() ? nullptr : built.front();
}

fnd::Ref<TCSlide> TCContainerEffect::insertSlideAtIndex(size_t position)
{
    auto built = insertBuiltSlides(nullptr, 1, position);
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCSlide>> TCContainerEffect::insertSlidesForAssets(const std::vector<fnd::Ref<TCAssetVideo>>& assets,
    size_t position)
{
    return insertBuiltSlides(&assets, assets.size(), position);
}

// Runs through the form for several assets, so a null asset is refused there and comes back as
// null.
fnd::Ref<TCSlide> TCContainerEffect::insertSlideForAsset(const fnd::Ref<TCAssetVideo>& asset, size_t position)
{
    auto built = insertSlidesForAssets({ asset }, position);
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCSlide>> TCContainerEffect::addSlidesForAssets(const std::vector<fnd::Ref<TCAssetVideo>>& assets)
{
    return insertSlidesForAssets(assets, mSlides.count());
}

fnd::Ref<TCSlide> TCContainerEffect::addSlideForAsset(const fnd::Ref<TCAssetVideo>& asset)
{
    return insertSlideForAsset(asset, mSlides.count());
}

// ---- Texts ----------------------------------------------------------------

std::vector<fnd::Ref<TCText>> TCContainerEffect::texts() const { return mTexts.members(); }
size_t TCContainerEffect::countOfTexts() const { return mTexts.count(); }
TCContainerEffect::TextArray TCContainerEffect::orderedTexts() const { return mTexts.ordered(); }
fnd::Ref<TCText> TCContainerEffect::textAtIndex(size_t position) const { return mTexts.memberAtIndex(position); }

// No options are asked for because the observer needs just the key and the sender, not the old or
// new value.
void TCContainerEffect::observeText(TCText& text)
{
    for (const char* key : kEffectTextKeys)
        text.addObserver(*this, key, fnd::ObservingOptions::None);
}

void TCContainerEffect::unobserveText(TCText& text)
{
    for (const char* key : kEffectTextKeys)
        text.removeObserver(*this, key);
}

// Besides cutting the link, the callback stops observing: a removed text that the caller keeps and
// edits must no longer announce "texts" here.
std::vector<fnd::Ref<TCText>> TCContainerEffect::removeTextsAtIndices(const fnd::IndexSet& positions)
{
    return mTexts.remove(positions, [this](TCText& text) {
        text.setContainer(nullptr);
        unobserveText(text);
    });
}

std::vector<fnd::Ref<TCText>> TCContainerEffect::removeAllTexts()
{
    return removeTextsAtIndices(fnd::IndexSet(fnd::Range { 0, mTexts.count() }));
}

bool TCContainerEffect::moveTextsAtIndices(const fnd::IndexSet& positions, size_t destination)
{
    if (!mTexts.move(positions, destination)) {
        tc::detail::assertFailure("((inIndex + [inIndexes count]) <= countOfTexts)");
        return false;
    }
    return true;
}

bool TCContainerEffect::checkTextPosition(size_t position) const
{
    if (position <= mTexts.count())
        return true;
    tc::detail::assertFailure("(inIndex <= countOfTexts)");
    return false;
}

// The text is not observed yet, so the string or asset the callers set next does not announce
// "texts"; insertBuiltTexts starts the observing.
fnd::Ref<TCText> TCContainerEffect::makeText(size_t index)
{
    fnd::Ref<TCText> text = tcMakeFromScratch<TCText>(montage());
    text->setIndex(static_cast<uint32_t>(index));
    text->setContainer(this);
    return text;
}

std::vector<fnd::Ref<TCText>> TCContainerEffect::insertBuiltTexts(std::vector<fnd::Ref<TCText>> built, size_t position)
{
    // Observing starts before the insertion, so no edit is missed once the text can be reached
    // through the list.
    for (const auto& text : built)
        observeText(*text);
    if (!mTexts.insert(built, position)) {
        for (const auto& text : built) {
            // Undoes the observing above before the text is demolished, so this container does not
            // stay registered on a dead text.
            unobserveText(*text);
            text->demolish();
        }
        return {};
    }
    return built;
}

std::vector<fnd::Ref<TCText>> TCContainerEffect::insertTextsForAttributedStrings(
    const std::vector<fnd::Ref<fnd::AttributedString>>& strings, size_t position)
{
    // Checked before any text is built, so a bad position needs no clean-up.
    if (!checkTextPosition(position))
        return {};
    std::vector<fnd::Ref<TCText>> built;
    for (size_t i = 0; i < strings.size(); ++i) {
        fnd::Ref<TCText> text = makeText(position + i);
        text->setAttributedString(strings[i]);
        built.push_back(std::move(text));
    }
    return insertBuiltTexts(std::move(built), position);
}

fnd::Ref<TCText> TCContainerEffect::insertTextForAttributedString(const fnd::Ref<fnd::AttributedString>& string,
    size_t position)
{
    auto built = insertTextsForAttributedStrings({ string }, position);
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCText>> TCContainerEffect::addTextsForAttributedStrings(
    const std::vector<fnd::Ref<fnd::AttributedString>>& strings)
{
    return insertTextsForAttributedStrings(strings, mTexts.count());
}

fnd::Ref<TCText> TCContainerEffect::addTextForAttributedString(const fnd::Ref<fnd::AttributedString>& string)
{
    return insertTextForAttributedString(string, mTexts.count());
}

// All texts share the one key, each looking it up in its own asset. As with slides, a single bad
// asset refuses the whole call before anything is built.
std::vector<fnd::Ref<TCText>> TCContainerEffect::insertTextsForAssets(const std::vector<fnd::Ref<TCAsset>>& assets,
    const fnd::String& key, size_t position)
{
    if (!checkTextPosition(position))
        return {};
    for (const auto& asset : assets)
        if (!asset || asset->montage() != montage()) {
            tc::detail::assertFailure("(inAsset.montage == mMontage)");
            return {};
        }
    std::vector<fnd::Ref<TCText>> built;
    for (size_t i = 0; i < assets.size(); ++i) {
        fnd::Ref<TCText> text = makeText(position + i);
        text->setAsset(assets[i]);
        text->setKeyInAsset(key);
        built.push_back(std::move(text));
    }
    return insertBuiltTexts(std::move(built), position);
}

fnd::Ref<TCText> TCContainerEffect::insertTextForAsset(const fnd::Ref<TCAsset>& asset, const fnd::String& key, size_t position)
{
    auto built = insertTextsForAssets({ asset }, key, position);
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCText>> TCContainerEffect::addTextsForAssets(const std::vector<fnd::Ref<TCAsset>>& assets,
    const fnd::String& key)
{
    return insertTextsForAssets(assets, key, mTexts.count());
}

fnd::Ref<TCText> TCContainerEffect::addTextForAsset(const fnd::Ref<TCAsset>& asset, const fnd::String& key)
{
    return insertTextForAsset(asset, key, mTexts.count());
}

// ---- Effect id and settings -----------------------------------------------

std::optional<fnd::String> TCContainerEffect::effectID() const
{
    std::lock_guard guard(modelMonitor());
    return mEffectID;
}

void TCContainerEffect::setEffectID(const std::optional<fnd::String>& identifier)
{
    // Opened before the lock so that it closes after the monitor is released; the other setters
    // below keep the same order.
    ChangeGuard change(*this, "effectID");
    std::lock_guard guard(modelMonitor());
    mEffectID = identifier;
}

fnd::Value TCContainerEffect::effectAttributeForKey(const fnd::String& key) const
{
    std::lock_guard guard(modelMonitor());
    return mEffectAttributes ? mEffectAttributes->objectForKey(key) : fnd::Value();
}

void TCContainerEffect::setEffectAttribute(const fnd::Value& value, const fnd::String& key)
{
    // A null value returns before the guard: nothing is stored, removed or announced.
    if (!value)
        return; // both are required
    ChangeGuard change(*this, "effectAttributes");
    std::lock_guard guard(modelMonitor());
    if (!mEffectAttributes)
        mEffectAttributes = fnd::Dictionary::createMutable();
    mEffectAttributes->setObject(value, key);
}

fnd::Ref<fnd::Dictionary> TCContainerEffect::effectAttributes() const
{
    std::lock_guard guard(modelMonitor());
    // Never null: without settings the caller gets an empty dictionary, otherwise a copy that
    // later edits of the effect do not change.
    if (!mEffectAttributes)
        return fnd::Dictionary::create();
    return fnd::staticRefCast<fnd::Dictionary>(mEffectAttributes->copy());
}

void TCContainerEffect::setEffectAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    ChangeGuard change(*this, "effectAttributes");
    std::lock_guard guard(modelMonitor());
    // The copy is taken before the old dictionary is let go. It has to be changeable because
    // setEffectAttribute edits it in place.
    mEffectAttributes = attributes ? fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy()) : nullptr;
}

// ---- Observation and demolish ---------------------------------------------

void TCContainerEffect::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    // Changes of objects other than texts are ignored.
    if (!dynamic_cast<TCText*>(&object))
        return;
    for (const char* key : kEffectTextKeys)
        if (keyPath == key) {
            // The text has already changed, so nothing happens between the two calls; they just
            // pass its change on as one of "texts".
            willChangeValueForKey("texts");
            didChangeValueForKey("texts");
            return;
        }
}

fnd::Ref<fnd::Dictionary> TCContainerEffect::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCContainer::imprint();
    // Slides and texts are turned into imprints before the monitor is taken, so the lock covers
    // just the id and the settings.
    result->setObject(fnd::Value(tc::detail::imprintsOf(slides())), tc::detail::imprintKey(kTCObjectKeyEffectSlides));
    result->setObject(fnd::Value(tc::detail::imprintsOf(texts())), tc::detail::imprintKey(kTCObjectKeyEffectTexts));
    std::lock_guard guard(modelMonitor());
    if (mEffectID)
        result->setObject(fnd::Value(*mEffectID), tc::detail::imprintKey(kTCObjectKeyEffectEffectID));
    // Written even without settings, as an empty dictionary, whereas a missing effect id writes no
    // key. The cast gives both branches the same type.
    result->setObject(fnd::Value(mEffectAttributes ? mEffectAttributes->copy() : fnd::Ref<fnd::Object>(fnd::Dictionary::create())),
        tc::detail::imprintKey(kTCObjectKeyEffectEffectAttributes));
    return result;
}

bool TCContainerEffect::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCContainer::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // An object without an id is a detached one, whose texts are not observed after reading. The
    // demolish below applies the same test before it unobserves.
    bool live = objectID().has_value();
    auto slides = tc::detail::readChildImprints<TCSlide>(imprint, kTCObjectKeyEffectSlides, montage, name);
    // Numbering and linking come before the insertion, as for newly built slides.
    tc::detail::renumberReadMembers(slides);
    for (const auto& slide : slides)
        slide->setContainer(this);
    mSlides.insert(slides, 0);
    auto texts = tc::detail::readChildImprints<TCText>(imprint, kTCObjectKeyEffectTexts, montage, name);
    tc::detail::renumberReadMembers(texts);
    for (const auto& text : texts) {
        text->setContainer(this);
        if (live)
            observeText(*text);
    }
    mTexts.insert(texts, 0);
    // Taken after the children are read and inserted, so none of that work runs under the monitor.
    std::lock_guard guard(modelMonitor());
    mEffectID = tc::detail::imprintString(imprint, kTCObjectKeyEffectEffectID, name);
    auto attributes = tc::detail::imprintDictionary(imprint, kTCObjectKeyEffectEffectAttributes, name);
    // Missing settings become an empty changeable dictionary; the getter reports the same as it
    // would for null.
    mEffectAttributes = attributes ? fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy()) : fnd::Dictionary::createMutable();
    return true;
}

void TCContainerEffect::demolish()
{
    // Read at the start, before the base demolish runs at the end.
    bool live = objectID().has_value();
    {
        std::lock_guard slideLock(mSlides.lock());
        // The slide list decides for the whole method: if it returns false, the texts and the base
        // are left alone. Its lock is held until the texts are done as well.
        if (!mSlides.demolish([](TCSlide& slide) { slide.demolish(); }))
            return;
        mTexts.demolish([&](TCText& text) {
            // Observing ends before the text is demolished, and only where it was started for an
            // object with an id.
            if (live)
                unobserveText(text);
            text.demolish();
        });
    }
    // Runs after the slide lock is released, and last, when the children are already gone.
    TCContainer::demolish();
}
