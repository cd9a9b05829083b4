// TPEffectContainer: copying, keyed archiving, the scripting transition and
// specifier, and the debug output.

#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "fnd/Log.hpp"

#include <cmath>
#include <string>

namespace {

// Shared by encodeWithCoder and initWithCoder; a changed spelling would make colours already
// archived read as none.
constexpr std::string_view kBackgroundColorKey = "backgroundColor";

// A colour as the text "{{red, green}, {blue, alpha}}", the model's own form.
fnd::String colorText(const TCColor& color)
{
    // The four components travel in the rect's fields: x is red, y green, width blue, height
    // alpha. Opaque red (1, 0, 0, 1) becomes origin (1, 0) and size (0, 1).
    return fnd::stringFromRect(fnd::makeRect(color.red, color.green, color.blue, color.alpha));
}

// Undoes colorText, so both must keep the same field order.
std::optional<TCColor> colorFromText(const fnd::Value& value)
{
    // Anything but text, such as the value of an absent key, means no colour rather than black.
    if (!value.isString())
        return std::nullopt;
    const fnd::Rect rect = fnd::rectFromString(value.stringValue().utf8());
    return TCColor { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height };
}

} // namespace

fnd::Ref<fnd::Object> TPEffectContainer::copy() const
{
    auto container = fnd::make<TPEffectContainer>();
    // Asked through startTime() and not read from the field, because the layer may first have to
    // bring due start times up to date. The copy has no layer that could do so later.
    container->mStartTime = startTime();
    // Length and colour are written straight to the fields before any child goes in, so the adders
    // and setters below already meet a container with its final length and colour.
    container->mDuration = mDuration;
    container->mBackgroundColor = mBackgroundColor;
    std::vector<fnd::Ref<TPEffect>> effects;
    for (const auto& effect : mEffects.items())
        effects.push_back(fnd::dynamicRefCast<TPEffect>(effect->copy()));
    // Added in one call and in list order, since an effect's position is also its z index.
    container->addEffects(effects);
    std::vector<fnd::Ref<TPFilter>> filters;
    for (const auto& filter : mFilters.items())
        filters.push_back(fnd::dynamicRefCast<TPFilter>(filter->copy()));
    container->addFilters(filters);
    if (mTransition)
        container->setTransition(fnd::dynamicRefCast<TPTransition>(mTransition->copy()));
    if (mAudioPlaylist)
        container->setAudioPlaylist(fnd::dynamicRefCast<TPAudioPlaylist>(mAudioPlaylist->copy()));
    return container;
}

void TPEffectContainer::encodeWithCoder(fnd::Coder& coder) const
{
    // The method is const, yet it writes through the reference: the entries land in the
    // container's live attribute table, beside what it already holds, and stay there after
    // encoding.
    auto& table = *mAttributes;
    table.setObject(fnd::Value(startTime()), fnd::Value("startTime"));
    table.setObject(fnd::Value(mDuration), fnd::Value("duration"));
    // Because the table outlives one encoding, a colour cleared since the last one must be taken
    // out, or the old text would be archived again and come back on reading.
    if (mBackgroundColor)
        table.setObject(fnd::Value(colorText(*mBackgroundColor)), fnd::Value(kBackgroundColorKey));
    else
        table.removeObjectForKey(fnd::Value(kBackgroundColorKey));
    if (mTransition)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mTransition)), "transition");
    coder.encodeObject(TPArrayOfChildren(mEffects.items()), "effects");
    coder.encodeObject(TPArrayOfChildren(mFilters.items()), "filters");
    // Has to follow the table updates above, which reach the archive only through this object.
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAttributes)), "attributes");
    if (mAudioPlaylist)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAudioPlaylist)), "audioPlaylist");
}

bool TPEffectContainer::initWithCoder(fnd::Coder& coder)
{
    // Adopted by writing the field, not through setTransition, so the archived duration is taken
    // as it is. A transition that already has a parent stays with that one.
    if (auto transition = coder.decodeObject("transition").as<TPTransition>(); transition && !transition->parentContainer()) {
        transition->setParentContainer(this);
        mTransition = std::move(transition);
    }
    mAttributes = TPDecodedTable(coder.decodeObject("attributes").asDictionary().get());
    const auto* table = mAttributes.get();
    // The default is the start time of a newly made container.
    mStartTime = TPArchivedDouble(table, "startTime", -1.0);
    const double duration = TPArchivedDouble(table, "duration");
    // Only a finite positive length is kept: 4.5 stays 4.5, while -2, NaN and infinity become 0.
    mDuration = std::isfinite(duration) && duration > 0 ? duration : 0;
    mBackgroundColor = colorFromText(table->objectForKey(fnd::Value(kBackgroundColorKey)));
    auto effects = TPArchivedChildren<TPEffect>(coder, "effects", [](const TPEffect& e) { return e.parentContainer() != nullptr; });
    // The list is swapped in whole below instead of going through addEffects, so the parent links
    // are set here by hand. The filters are treated the same way.
    for (const auto& effect : effects)
        effect->setParentContainer(this);
    mEffects.replaceAll(std::move(effects));
    auto filters = TPArchivedChildren<TPFilter>(coder, "filters", [](const TPFilter& f) { return f.parent() != nullptr; });
    for (const auto& filter : filters)
        filter->setParent(this);
    mFilters.replaceAll(std::move(filters));
    // The playlist is kept as decoded, without a parent link.
    mAudioPlaylist = coder.decodeObject("audioPlaylist").as<TPAudioPlaylist>();
    // Reading does not fail on bad values; they have been replaced by defaults above.
    return true;
}

fnd::Ref<fnd::Dictionary> TPEffectContainer::scriptingTransition() const
{
    auto map = fnd::Dictionary::createMutable();
    if (!mTransition)
        return map;
    // Either ID may be absent and then has no entry, whereas the duration is present whenever
    // there is a transition.
    if (const auto& id = mTransition->transitionID())
        map->setObject(fnd::Value(*id), fnd::Value("transitionID"));
    if (const auto& preset = mTransition->presetID())
        map->setObject(fnd::Value(*preset), fnd::Value("presetID"));
    map->setObject(fnd::Value(mTransition->duration()), fnd::Value("duration"));
    return map;
}

void TPEffectContainer::setScriptingTransition(const fnd::Dictionary* map)
{
    if (!map)
        return;
    const fnd::Value id = map->objectForKey(fnd::Value("transitionID"));
    // This also covers the empty map that scriptingTransition gives for a container without a
    // transition: handing it back changes nothing and does not remove a transition.
    if (!id.isString())
        return;
    if (id.stringValue().utf8().empty()) {
        setTransition(nullptr);
        return;
    }
    // Preset and duration are filled in while the transition is still unattached, so setTransition
    // sees the final values at once and can fit the requested duration.
    auto transition = TPTransition::transitionWithTransitionID(id.stringValue());
    if (const fnd::Value preset = map->objectForKey(fnd::Value("presetID")); preset.isString())
        transition->setPresetID(preset.stringValue());
    if (const fnd::Value duration = map->objectForKey(fnd::Value("duration")); duration.isNumber())
        transition->setDuration(duration.doubleValue());
    setTransition(transition);
}

fnd::Ref<fnd::scripting::IndexSpecifier> TPEffectContainer::objectSpecifier() const
{
    const int64_t position = index();
    if (position < 0 || !mParentLayer)
        return nullptr;
    return fnd::scripting::IndexSpecifier::create(fnd::String("layer"), mParentLayer->objectSpecifier(),
        fnd::String("effectContainers"), position, fnd::String("effect container"));
}

fnd::String TPEffectContainer::description() const
{
    auto yesNo = [](bool value) { return fnd::String(value ? "YES" : "NO"); };
    // The casts are needed because %d takes an int, while index() is 64 bits wide and the counts
    // are size_t.
    return fnd::String::format("======================== Effect Container %d Description =======================\n"
                               "\t               Effect Count: %d\n"
                               "\t               Filter Count: %d\n"
                               "\t                   Duration: %f\n"
                               "\t             Has Transition: %@\n"
                               "\t         Has Container Plug: %@\n"
                               "\t Has Container Parallelizer: %@\n",
        static_cast<int>(index()), static_cast<int>(mEffects.count()), static_cast<int>(mFilters.count()), mDuration,
        yesNo(mTransition != nullptr), yesNo(mPlug != nullptr), yesNo(mParallelizer != nullptr));
}

fnd::String TPEffectContainer::fullDebugLog() const
{
    const int position = static_cast<int>(index());
    std::string text = fnd::String::format("\n%@\n", description()).str();
    if (mTransition)
        text += fnd::String::format("%@\n", mTransition->fullDebugLog()).str();
    text += fnd::String::format("========================= Effect Container %d Effects =========================\n", position).str();
    for (const auto& effect : mEffects.items())
        text += fnd::String::format("%@\n", effect->fullDebugLog()).str();
    text += fnd::String::format("========================= Effect Container %d Filters =========================\n", position).str();
    for (const auto& filter : mFilters.items())
        text += fnd::String::format("%@\n", filter->description()).str();
    return fnd::String(text);
}

void TPEffectContainer::dump() const
{
    // Passed as an argument and not as the format, so percent signs inside the text are printed as
    // they are.
    fnd::log("%@", fullDebugLog());
}
