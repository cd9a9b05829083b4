/*
 * Holds a filter's ID, preset, input values and animation paths in the producer's form and copies
 * edits to a model filter while one is bound. The value setters register their undo first, then
 * change the producer's state, then write to the model; undo is the same setter called with the
 * old value. setFilter pushes the whole state into a model filter, recreateWithFilter reads it
 * back from one, and both pass input values through the unit conversion. The parent link should
 * stand before either call, because the parent decides whether values are converted and also
 * supplies the undo manager. Animation paths are kept by the shared child map, which works through
 * the hooks built here.
 */
#include "TavoloProducer/model/base/TPFilter.hpp"

#include "TavoloProducer/model/base/TPAnimationPathsRebuild.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPFilterInputUnits.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS(TPFilter)

namespace {

constexpr const char* kFilterAttributesKey = "filterAttributes";

} // namespace

TPFilter::TPFilter() : mAttributes(fnd::Dictionary::createMutable())
{
    // The input values sit one level down under their own key, so encodeWithCoder can put the ID
    // and preset beside them without meeting an input of the same name.
    mAttributes->setObject(fnd::Value(fnd::Dictionary::createMutable()), fnd::Value(kFilterAttributesKey));
}

TPFilter::~TPFilter()
{
    // The paths go with the filter; they lose their links first.
    for (const auto& [key, path] : mAnimationPaths.items()) {
        // Paths are shared references, so one held elsewhere can outlive the filter; its plain
        // parent pointer would then dangle.
        path->setAnimationPath(nullptr);
        path->setParent(nullptr);
    }
}

fnd::Ref<TPFilter> TPFilter::filterWithFilterID(const fnd::String& filterID)
{
    auto filter = fnd::make<TPFilter>();
    // ID and preset must be in place before setDefaults, which looks the defaults up from the
    // filter itself. They are assigned directly, and with no parent there is no undo manager, so
    // creating a filter leaves nothing to undo.
    filter->mFilterID = filterID;
    filter->mPresetID = fnd::String("Default");
    filter->setDefaults();
    return filter;
}

void TPFilter::setDefaults()
{
    // Merges rather than resets: an input the defaults do not name keeps its value. Each default
    // goes through the setter, so on an owned filter each one registers its own undo and reaches
    // the bound model.
    auto defaults = TPUtilities::defaultAttributesForTPFilter(*this);
    defaults->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        if (key.isString())
            setFilterAttributeForKey(value, key.stringValue());
        return true;
    });
}

void TPFilter::setFilterID(const std::optional<fnd::String>& filterID)
{
    // The old ID is captured before the change. Undo runs this setter again, which registers the
    // reverse step in turn. Preset and input values stay as they are.
    TPRegisterUndo(undoManager(), *this, [old = mFilterID](TPFilter& filter) { filter.setFilterID(old); });
    {
        // The inner block ends the guard before the model is written, so the notice covers the
        // producer's value only.
        ChangeGuard guard(*this, "filterID");
        mFilterID = filterID;
    }
    if (mModelFilter)
        mModelFilter->setFilterID(mFilterID);
}

void TPFilter::setPresetID(const std::optional<fnd::String>& presetID)
{
    // The optional itself is kept, so undoing back to no preset restores none and not the text
    // "Default".
    TPRegisterUndo(undoManager(), *this, [old = mPresetID](TPFilter& filter) { filter.setPresetID(old); });
    {
        ChangeGuard guard(*this, "presetID");
        mPresetID = presetID;
    }
    // The model takes no empty value: no preset is the "Default" one.
    if (mModelFilter)
        mModelFilter->setAttribute(fnd::Value(mPresetID.value_or(fnd::String("Default"))), fnd::String(kTCFilterAttributePresetIDKey));
}

fnd::Ref<fnd::Dictionary> TPFilter::filterAttributes() const
{
    // Callers get a table in every case: a missing entry yields a fresh empty one, which is not
    // stored.
    auto table = mAttributes->objectForKey(fnd::Value(kFilterAttributesKey)).asDictionary();
    return table ? table : fnd::Dictionary::create();
}

fnd::Value TPFilter::filterAttributeForKey(const fnd::String& key) const
{
    return filterAttributes()->objectForKey(fnd::Value(key));
}

void TPFilter::setFilterAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    TPRegisterUndo(undoManager(), *this,
        [old = filterAttributeForKey(key), key](TPFilter& filter) { filter.setFilterAttributeForKey(old, key); });
    // The change is made on a copy that then replaces the stored table, so a table handed out
    // earlier by filterAttributes does not change under its holder.
    auto table = fnd::dynamicRefCast<fnd::Dictionary>(filterAttributes()->mutableCopy());
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    mAttributes->setObject(fnd::Value(table), fnd::Value(kFilterAttributesKey));
    if (!mModelFilter)
        return;
    // The model keeps all inputs as one table under a single attribute. Its table is copied, only
    // this key is converted and changed, and the whole is set back, so the other inputs are not
    // converted again.
    const fnd::String modelKey(kTCFilterAttributeCIFilterAttributesKey);
    auto stored = mModelFilter->attributeForKey(modelKey).asDictionary();
    auto modelTable = stored ? fnd::dynamicRefCast<fnd::Dictionary>(stored->mutableCopy()) : fnd::Dictionary::createMutable();
    if (value.hasValue())
        modelTable->setObject(convertTPAttributeToTCAttribute(value, key), fnd::Value(key));
    else
        modelTable->removeObjectForKey(fnd::Value(key));
    mModelFilter->setAttribute(fnd::Value(modelTable), modelKey);
}

int64_t TPFilter::index() const
{
    if (!mParent)
        return -1;
    // Compares by identity, so two filters with equal contents each find their own place.
    const auto& filters = mParent->filters();
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

void TPFilter::setParent(TPFilterSupport* owner)
{
    // The check comes before the assignment, so a raise leaves the old link intact. Moving a
    // filter to another owner takes two calls: setParent(nullptr), then the new owner.
    TPCheckOneParent(mParent, owner, TPChildKind::Filter);
    mParent = owner;
}

fnd::Value TPFilter::convertTPAttributeToTCAttribute(const fnd::Value& value, const fnd::String& key) const
{
    // A filter without a parent counts as converting; only a parent that declines turns it off.
    // Without a filter ID the input's type cannot be looked up, so the value passes unchanged.
    if ((mParent && !mParent->convertsFilterInputs()) || !mFilterID)
        return value;
    return TPModelFormOfFilterInput(mFilterID->utf8(), key.utf8(), value);
}

fnd::Value TPFilter::convertTCAttributeToTPAttribute(const fnd::Value& value, const fnd::String& key) const
{
    // Must stay the same condition as in convertTPAttributeToTCAttribute; if only one direction
    // converted, values would change on every trip through the model.
    if ((mParent && !mParent->convertsFilterInputs()) || !mFilterID)
        return value;
    return TPProducerFormOfFilterInput(mFilterID->utf8(), key.utf8(), value);
}

// Replaces the model's whole input table, so an input the producer does not hold disappears from
// the model. Needs a bound model filter, as the pointer is used without a test.
void TPFilter::writeModelAttributes()
{
    auto converted = fnd::Dictionary::createMutable();
    filterAttributes()->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        if (key.isString())
            converted->setObject(convertTPAttributeToTCAttribute(value, key.stringValue()), key);
        return true;
    });
    mModelFilter->setAttribute(fnd::Value(converted), fnd::String(kTCFilterAttributeCIFilterAttributesKey));
}

void TPFilter::setFilter(fnd::Ref<TCFilter> filter)
{
    mModelFilter = std::move(filter);
    if (!mModelFilter) {
        // Unbinding cuts only the model links; the paths stay in the map with this filter as their
        // parent.
        for (const auto& [key, path] : mAnimationPaths.items())
            path->setAnimationPath(nullptr);
        return;
    }
    // Writes straight to the model instead of through the setters, so binding registers no undo
    // and sends no change notices.
    mModelFilter->setFilterID(mFilterID);
    mModelFilter->setAttribute(fnd::Value(mPresetID.value_or(fnd::String("Default"))), fnd::String(kTCFilterAttributePresetIDKey));
    writeModelAttributes();
    for (const auto& [key, path] : mAnimationPaths.items()) {
        const fnd::String name(key);
        // The model's path is removed first so that the next call makes a new one rather than
        // returning the path already there.
        mModelFilter->removeAnimationPathForKey(name);
        path->setAnimationPath(mModelFilter->animationPathForKey(name, true));
    }
}

// The filter ID is not read from the model: it must be set beforehand, or the values are taken
// over unconverted. A null filter leaves preset, values and paths as they were.
void TPFilter::recreateWithFilter(fnd::Ref<TCFilter> filter)
{
    mModelFilter = std::move(filter);
    if (!mModelFilter)
        return;
    const fnd::Value preset = mModelFilter->attributeForKey(fnd::String(kTCFilterAttributePresetIDKey));
    mPresetID = preset.isString() ? std::optional<fnd::String>(preset.stringValue()) : std::nullopt;
    // Starts from an empty table, so values held before are dropped even when the model has stored
    // none.
    auto values = fnd::Dictionary::createMutable();
    if (auto stored = mModelFilter->attributeForKey(fnd::String(kTCFilterAttributeCIFilterAttributesKey)).asDictionary())
        stored->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            if (key.isString())
                values->setObject(convertTCAttributeToTPAttribute(value, key.stringValue()), key);
            return true;
        });
    mAttributes->setObject(fnd::Value(values), fnd::Value(kFilterAttributesKey));
    // replaceAll does not unlink what it drops, so the old paths lose their links here first.
    for (const auto& [key, path] : mAnimationPaths.items()) {
        path->setAnimationPath(nullptr);
        path->setParent(nullptr);
    }
    mAnimationPaths.replaceAll(TPAnimationPathsRebuiltFrom(this, mModelFilter->animationPaths()));
}

TPChildMapHooks<TPFilter, TPAnimationPath> TPFilter::animationPathHooks()
{
    // Built anew for each call, so the hooks match the present binding. They capture this and must
    // not outlive the call; the map's undo closures copy only the two member pointers.
    TPChildMapHooks<TPFilter, TPAnimationPath> hooks;
    hooks.key = "animationPaths";
    hooks.kind = TPChildKind::AnimationPath;
    hooks.hasParent = [](const TPAnimationPath& path) { return path.parent() != nullptr; };
    hooks.attach = [this](TPAnimationPath& path) { path.setParent(this); };
    // Unbound, bind and unbindKey stay empty, and the map tests for that before calling them.
    if (mModelFilter) {
        hooks.bind = [this](TPAnimationPath& path, const fnd::String& key) {
            mModelFilter->removeAnimationPathForKey(key);
            path.setAnimationPath(mModelFilter->animationPathForKey(key, true));
        };
        hooks.unbindKey = [this](const fnd::String& key) { mModelFilter->removeAnimationPathForKey(key); };
    }
    // Clearing the parent is what lets undo put a replaced path back: hasParent would otherwise
    // refuse it.
    hooks.detach = [](TPAnimationPath& path) {
        path.setAnimationPath(nullptr);
        path.setParent(nullptr);
    };
    // Undo goes through these public operations, which fetch fresh hooks, so a filter bound or
    // unbound since the edit is still handled by its current state.
    hooks.set = &TPFilter::setAnimationPathForKey;
    hooks.remove = &TPFilter::removeAnimationPathForKey;
    return hooks;
}

void TPFilter::setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key)
{
    mAnimationPaths.set(*this, animationPathHooks(), undoManager(), path, key);
}

void TPFilter::removeAnimationPathForKey(const fnd::String& key)
{
    mAnimationPaths.remove(*this, animationPathHooks(), undoManager(), key);
}

std::optional<TPPhaseDurations> TPFilter::animationPhaseDurations() const
{
    return mParent ? mParent->filterPhaseDurations() : std::nullopt;
}

fnd::Ref<fnd::scripting::IndexSpecifier> TPFilter::objectSpecifierIn(
    fnd::Ref<fnd::scripting::ObjectSpecifier> container, const fnd::String& containerClass) const
{
    const int64_t at = index();
    if (at < 0)
        return nullptr;
    return fnd::scripting::IndexSpecifier::create(containerClass, std::move(container), fnd::String("filters"), at, fnd::String("filter"));
}

fnd::Ref<fnd::Object> TPFilter::copy() const
{
    auto filter = fnd::make<TPFilter>();
    filter->mFilterID = mFilterID;
    filter->mPresetID = mPresetID;
    // The copy keeps the input values: a copied owner looks as the original.
    filter->mAttributes->setObject(fnd::Value(TPDeepCopy(filterAttributes().get())), fnd::Value(kFilterAttributesKey));
    // A path has one parent, so the originals cannot be shared and each is copied. The new filter
    // has neither parent nor model, so these calls register no undo and bind nothing.
    for (const auto& [key, path] : mAnimationPaths.items())
        filter->setAnimationPathForKey(fnd::dynamicRefCast<TPAnimationPath>(path->copy()), fnd::String(key));
    return filter;
}

void TPFilter::encodeWithCoder(fnd::Coder& coder) const
{
    // ID and preset are added to a copy, which keeps them out of the live table; a none leaves its
    // key out.
    auto attributes = fnd::dynamicRefCast<fnd::Dictionary>(mAttributes->mutableCopy());
    if (mFilterID)
        attributes->setObject(fnd::Value(*mFilterID), fnd::Value("filterID"));
    if (mPresetID)
        attributes->setObject(fnd::Value(*mPresetID), fnd::Value("presetID"));
    auto paths = fnd::Dictionary::createMutable();
    for (const auto& [key, path] : mAnimationPaths.items())
        paths->setObject(fnd::Value(path), fnd::Value(fnd::String(key)));
    // The singular key holds the whole table of paths; initWithCoder reads the same name.
    coder.encodeObject(fnd::Value(paths), "animationPath");
    coder.encodeObject(fnd::Value(attributes), "attributes");
}

bool TPFilter::initWithCoder(fnd::Coder& coder)
{
    auto decoded = coder.decodeObject("attributes").asDictionary();
    mAttributes = TPDecodedTable(decoded.get());
    mFilterID = TPArchivedString(mAttributes.get(), "filterID");
    mPresetID = TPArchivedString(mAttributes.get(), "presetID");
    // The members now hold both strings. Left in the table, they would be archived again even
    // after the ID or preset had been set to none.
    mAttributes->removeObjectForKey(fnd::Value("filterID"));
    mAttributes->removeObjectForKey(fnd::Value("presetID"));
    // An archive without a usable input table still gets one.
    if (!mAttributes->objectForKey(fnd::Value(kFilterAttributesKey)).asDictionary())
        mAttributes->setObject(fnd::Value(fnd::Dictionary::createMutable()), fnd::Value(kFilterAttributesKey));
    TPChildMap<TPFilter, TPAnimationPath>::Map paths;
    if (auto table = coder.decodeObject("animationPath").asDictionary())
        table->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            auto path = value.as<TPAnimationPath>();
            // Skips entries that are not a path under a text key, and paths that already have a
            // parent. That includes a path listed under a second key, since the first one made
            // this filter its parent.
            if (!key.isString() || !path || path->parent())
                return true;
            for (const auto& [name, held] : paths)
                if (held == path)
                    return true;
            path->setParent(this);
            paths.emplace(key.stringValue().str(), path);
            return true;
        });
    mAnimationPaths.replaceAll(std::move(paths));
    // Unusable entries are dropped instead of failing the load.
    return true;
}

fnd::String TPFilter::description() const
{
    std::string text = "==================================== Filter ====================================\n";
    text += fnd::String::format("\t                     Filter ID: %@\n", mFilterID.value_or(fnd::String("(null)"))).str();
    text += fnd::String::format("\t                     Preset ID: %@\n", mPresetID.value_or(fnd::String("(null)"))).str();
    text += fnd::String::format("\t                    Has Filter: %s\n", mModelFilter ? "YES" : "NO").str();
    return fnd::String(text);
}

void TPFilter::dump() const
{
    // The text is passed as an argument, so a percent sign in an ID is not read as a format.
    fnd::log("%@", fullDebugLog());
}
