// The slide's copying, keyed archiving, scripting accessors and debug output.

#include "TavoloProducer/model/effects/TPSlide.hpp"

#include "TavoloProducer/model/base/TPScriptingAnimations.hpp"
#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"

#include "fnd/Log.hpp"

namespace {

// Passed to both the reading and the writing of scripted animations, so the two directions agree
// on which key is handled as points. Changing it for one direction alone would break the round
// trip.
bool usesPoints(std::string_view key)
{
    return key == kTPSlideAnimatedCropCenterKey;
}

} // namespace

// Makes a deep copy of the children: filters, animation paths and frame are copied, then attached
// through the normal mutators, which make the new slide their parent. Sharing the originals would
// not work, because a child has a single parent. The model slide is not handed over; the copy has
// to be bound by its own setSlide().
fnd::Ref<fnd::Object> TPSlide::copy() const
{
    auto slide = fnd::make<TPSlide>(mPath);
    slide->mStartTime = mStartTime;
    slide->mDuration = mDuration;
    slide->mVolume = mVolume;
    slide->mFadeIn = mFadeIn;
    slide->mFadeOut = mFadeOut;
    slide->mDuckIn = mDuckIn;
    slide->mDuckOut = mDuckOut;
    slide->mDuckLevel = mDuckLevel;
    slide->mSizingMode = mSizingMode;
    // The copies are gathered first and added in one call, which keeps their order and makes a
    // single insertion.
    std::vector<fnd::Ref<TPFilter>> filters;
    for (const auto& filter : mFilters.items())
        filters.push_back(fnd::dynamicRefCast<TPFilter>(filter->copy()));
    slide->addFilters(filters);
    for (const auto& [key, path] : mAnimationPaths.items())
        slide->setAnimationPathForKey(fnd::dynamicRefCast<TPAnimationPath>(path->copy()), fnd::String(key));
    // The copy keeps its frame (as a copy): a copied slide looks as the original.
    if (mFrame)
        slide->setFrame(fnd::dynamicRefCast<TPFrame>(mFrame->copy()));
    return slide;
}

// Writes the slide in the shape that initWithCoder reads. Scalars go into one "attributes" table,
// while the path, animation paths, filters and frame have keys of their own.
void TPSlide::encodeWithCoder(fnd::Coder& coder) const
{
    // Starting from the table kept at decoding carries along entries this class doesn't use.
    // Working on a copy leaves mAttributes untouched, and the current fields then replace any
    // older values.
    auto attributes = fnd::dynamicRefCast<fnd::Dictionary>(mAttributes->mutableCopy());
    attributes->setObject(fnd::Value(mDuration), fnd::Value("duration"));
    attributes->setObject(fnd::Value(mStartTime), fnd::Value("startTime"));
    attributes->setObject(fnd::Value(mVolume), fnd::Value("audioVolume"));
    attributes->setObject(fnd::Value(mFadeIn), fnd::Value("audioFadeInDuration"));
    attributes->setObject(fnd::Value(mFadeOut), fnd::Value("audioFadeOutDuration"));
    attributes->setObject(fnd::Value(mDuckIn), fnd::Value("audioDuckInDuration"));
    attributes->setObject(fnd::Value(mDuckOut), fnd::Value("audioDuckOutDuration"));
    // Stored as a 32-bit float, so a level such as 0.1 comes back as the nearest float and not as
    // the same double.
    attributes->setObject(fnd::Value(static_cast<float>(mDuckLevel)), fnd::Value("audioDuckLevel"));
    // The removal matters: the copied table may still hold a mode from an earlier archive, and
    // leaving it would bring that mode back on the next decode.
    if (mSizingMode)
        attributes->setObject(fnd::Value(*mSizingMode), fnd::Value("sizingMode"));
    else
        attributes->removeObjectForKey(fnd::Value("sizingMode"));
    // No path means no entry, which the decoder reads back as an absent path.
    if (mPath)
        coder.encodeObject(fnd::Value(*mPath), "path");
    auto paths = fnd::Dictionary::createMutable();
    for (const auto& [key, path] : mAnimationPaths.items())
        paths->setObject(fnd::Value(path), fnd::Value(fnd::String(key)));
    coder.encodeObject(fnd::Value(paths), "animationPaths");
    coder.encodeObject(TPArrayOfChildren(mFilters.items()), "filters");
    if (mFrame)
        coder.encodeObject(fnd::Value(mFrame), "frame");
    coder.encodeObject(fnd::Value(attributes), "attributes");
}

// Restores the fields and children directly, without the mutators, so nothing here registers undo.
// Each child's parent must therefore be set by hand. Unusable children are skipped and do not fail
// the decode: the result is true in every case.
bool TPSlide::initWithCoder(fnd::Coder& coder)
{
    const fnd::Value path = coder.decodeObject("path");
    mPath = path.isString() ? std::optional<fnd::String>(path.stringValue()) : std::nullopt;
    // The dictionary returned by asDictionary() lives until the end of this statement, long enough
    // for the plain pointer passed on. Later reads go through mAttributes, which must be set
    // first.
    mAttributes = TPDecodedTable(coder.decodeObject("attributes").asDictionary().get());
    const fnd::Dictionary* table = mAttributes.get();
    mStartTime = TPArchivedDouble(table, "startTime");
    mDuration = TPArchivedDouble(table, "duration");
    mVolume = TPArchivedDouble(table, "audioVolume");
    mFadeIn = TPArchivedDouble(table, "audioFadeInDuration");
    mFadeOut = TPArchivedDouble(table, "audioFadeOutDuration");
    mDuckIn = TPArchivedDouble(table, "audioDuckInDuration");
    mDuckOut = TPArchivedDouble(table, "audioDuckOutDuration");
    mDuckLevel = TPArchivedDouble(table, "audioDuckLevel", 1.0);
    mSizingMode = TPArchivedString(table, "sizingMode");

    // Collected in a local map and handed over whole once the enumeration is done.
    TPChildMap<TPSlide, TPAnimationPath>::Map paths;
    if (auto decoded = coder.decodeObject("animationPaths").asDictionary())
        decoded->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            auto animation = value.as<TPAnimationPath>();
            // Entries with a key that isn't text, a value of another class or a path that already
            // has a parent are passed over. Returning true goes on to the next entry.
            if (!key.isString() || !animation || animation->parent())
                return true;
            // If one path object is stored under two keys, it stays under the key met first, so no
            // object appears twice in the map.
            for (const auto& [name, held] : paths)
                if (held == animation)
                    return true;
            animation->setParent(this);
            paths.emplace(key.stringValue().str(), animation);
            return true;
        });
    mAnimationPaths.replaceAll(std::move(paths));
    // The predicate points out filters that already belong to something, the same single-parent
    // rule as for the paths above.
    auto filters = TPArchivedChildren<TPFilter>(coder, "filters", [](const TPFilter& filter) { return filter.parent() != nullptr; });
    for (const auto& filter : filters)
        filter->setParent(this);
    mFilters.replaceAll(std::move(filters));
    // A frame that already belongs to a slide is not taken from it. The field is set directly, as
    // setFrame() would register undo and announce a change.
    if (auto frame = coder.decodeObject("frame").as<TPFrame>(); frame && !frame->parentSlide()) {
        mFrame = frame;
        frame->setParentSlide(this);
    }
    return true;
}

fnd::Ref<fnd::Dictionary> TPSlide::scriptingAnimations() const
{
    return TPScriptingAnimationsOf(mAnimationPaths.items(), usesPoints);
}

// Sets the paths named in the map through the normal setter, so undo and a bound model slide are
// kept up to date. Paths under keys the map doesn't mention stay as they are.
void TPSlide::setScriptingAnimations(const fnd::Dictionary* map)
{
    for (const auto& [key, path] : TPAnimationPathsFromScripting(map, usesPoints))
        setAnimationPathForKey(path, key);
}

fnd::Ref<fnd::Dictionary> TPSlide::scriptingFrame() const
{
    // A slide without a frame answers with an empty dictionary, not null.
    if (!mFrame)
        return fnd::Dictionary::create();
    auto table = fnd::Dictionary::createMutable();
    if (mFrame->frameID())
        table->setObject(fnd::Value(*mFrame->frameID()), fnd::Value("frameID"));
    table->setObject(fnd::Value(mFrame->presetID()), fnd::Value("presetID"));
    return table;
}

// Distinguishes three cases: no textual "frameID" changes nothing, an empty one removes the frame,
// and any other text installs a new frame. The empty dictionary that scriptingFrame() gives for a
// frameless slide therefore falls under the first case and does not clear a frame when passed in.
void TPSlide::setScriptingFrame(const fnd::Dictionary* table)
{
    const fnd::Value frameID = table ? table->objectForKey(fnd::Value("frameID")) : fnd::Value();
    if (!frameID.isString())
        return;
    if (frameID.stringValue().utf8().empty()) {
        setFrame(nullptr);
        return;
    }
    auto frame = TPFrame::frameWithFrameID(frameID.stringValue());
    // The table can't be null here, because a null table gives no "frameID" text and has already
    // returned. The preset is set before the frame is attached, so the frame is complete when
    // setFrame() passes it to a bound model slide.
    const fnd::Value preset = table->objectForKey(fnd::Value("presetID"));
    if (preset.isString())
        frame->setPresetID(preset.stringValue());
    setFrame(frame);
}

// Names the slide by its position within the parent effect, whose own specifier is the container.
// Without a parent or a valid position there is nothing to name it by, and the result is null.
fnd::Ref<fnd::scripting::IndexSpecifier> TPSlide::objectSpecifier() const
{
    const int64_t at = index();
    if (at < 0 || !mParentEffect)
        return nullptr;
    return fnd::scripting::IndexSpecifier::create(fnd::String("effect"), mParentEffect->objectSpecifier(), fnd::String("slides"), at,
        fnd::String("slide"));
}

fnd::String TPSlide::description() const
{
    // The index is narrowed to int to match %d; a wider argument would not fit the format.
    std::string text = fnd::String::format(
        "============================= Slide %d Description =============================\n", static_cast<int>(index()))
                           .str();
    text += fnd::String::format("\t                          Path: %@\n", mPath.value_or(fnd::String("(null)"))).str();
    text += fnd::String::format("\t                 Absolute Path: %@\n", absolutePath().value_or(fnd::String("(null)"))).str();
    text += fnd::String::format("\t                  Filter Count: %d\n", static_cast<int>(mFilters.count())).str();
    text += fnd::String::format("\t                     Has Frame: %s\n", mFrame ? "YES" : "NO").str();
    text += fnd::String::format("\t                     Has Slide: %s\n", mModelSlide ? "YES" : "NO").str();
    return fnd::String(text);
}

// Puts the slide's own description first, then the frame's log, then each filter's in list order.
// Animation paths are not included.
fnd::String TPSlide::fullDebugLog() const
{
    std::string text = fnd::String::format("\n%@\n", description()).str();
    if (mFrame)
        text += mFrame->fullDebugLog().str();
    for (const auto& filter : mFilters.items())
        text += filter->fullDebugLog().str();
    return fnd::String(text);
}

void TPSlide::dump() const
{
    // The log text is passed as an argument and not as the format, so a percent sign in a file
    // path is printed as it is.
    fnd::log("%@", fullDebugLog());
}
