// TPAnimatedSet: creation, filling, timing, good positions, archiving and
// the observation of the shown containers.

#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"

#include "TavoloProducer/document/animatedsets/TPAnimatedSetDescriptions.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetEntry.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdlib>

namespace {

// Gives null for a null table, so lookups can be chained without a test at each step. Callers
// check the result.
fnd::Ref<fnd::Dictionary> dictionaryFor(const fnd::Dictionary* table, std::string_view key)
{
    return table ? table->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
}

// The fallback also replaces NaN and infinite values, because a single one would spoil every sum
// that entries() feeds.
double numberFor(const fnd::Dictionary* table, std::string_view key, double fallback)
{
    if (!table)
        return fallback;
    const fnd::Value value = table->objectForKey(fnd::Value(key));
    return value.isNumber() && std::isfinite(value.doubleValue()) ? value.doubleValue() : fallback;
}

} // namespace

// The set's state is a map from position to container plus two parallel lists, where
// mFeaturingAttributes[i] belongs to mFeaturedPositions[i]. Code that changes one list must change
// the other at the same index. entries() joins the lists with the defaults and the shared-slide
// flags, and both timing methods work from its result, so a rule for what counts belongs there.
FND_DEFINE_CLASS(TPAnimatedSet)

TPAnimatedSet::TPAnimatedSet() : mDescription(fnd::Dictionary::createMutable()), mAttributes(fnd::Dictionary::createMutable()) { }

// The containers can outlive the set, so each registration is withdrawn here, one for each shown
// position.
TPAnimatedSet::~TPAnimatedSet()
{
    for (const auto& [position, container] : mSlides)
        stopObserving(container);
}

fnd::Ref<TPAnimatedSet> TPAnimatedSet::animatedSetWithID(const fnd::String& animatedSetID)
{
    // The local reference keeps the shared table alive while the set copies what it needs from it.
    const auto descriptions = TPAnimatedSetDescriptions::shared();
    return animatedSetWithID(animatedSetID, descriptions.get());
}

fnd::Ref<TPAnimatedSet> TPAnimatedSet::animatedSetWithID(const fnd::String& animatedSetID, const fnd::Dictionary* descriptions)
{
    auto set = fnd::make<TPAnimatedSet>();
    set->adoptDescription(animatedSetID, descriptions);
    return set;
}

// Used for new sets and for decoded ones. An unknown identifier leaves an empty description, no
// formula and a distance of 0, so later lookups in mDescription need no null test.
void TPAnimatedSet::adoptDescription(const fnd::String& animatedSetID, const fnd::Dictionary* descriptions)
{
    mAnimatedSetID = animatedSetID;
    auto description = dictionaryFor(descriptions, animatedSetID.utf8());
    mDescription = description ? description : fnd::Dictionary::createMutable();
    // Cleared first, so that a formula from an earlier description does not survive when the new
    // one has none.
    mGoodPositionFormula = nullptr;
    const fnd::Value formula = mDescription->objectForKey(fnd::Value("timeForGoodPosition"));
    if (formula.isString()) {
        const fnd::String text = formula.stringValue();
        mGoodPositionFormula = TPMathematicalExpression::createWithString(&text);
    }
    // A deep copy, because the description table may serve other sets and must not share its
    // variables with this one.
    mAttributes = TPDeepCopy(dictionaryFor(mDescription.get(), "defaultAttributes").get());
    mDistance = numberFor(mDescription.get(), "typicalDistance", 0);
}

// Filling.

void TPAnimatedSet::stopObserving(const fnd::Ref<TPEffectContainer>& container)
{
    // Happens in normal use: showSlideAtPosition passes the empty slot of a position that was not
    // filled before.
    if (!container)
        return;
    // A container shown at several positions is observed once per showing.
    container->removeObserver(*this, "container");
}

void TPAnimatedSet::showSlideAtPosition(const fnd::Ref<TPEffectContainer>& container, uint64_t position,
    const fnd::Dictionary* featuringAttributes)
{
    if (!container)
        return;
    // Indexing the map creates an empty slot for a new position, so filling and replacing take the
    // same path.
    auto& slot = mSlides[position];
    // The old registration goes before the slot is overwritten. Showing the same container again
    // at its position removes one registration and adds one, so the count stays right.
    stopObserving(slot);
    slot = container;
    container->addObserver(*this, "container", fnd::ObservingOptions::None);
    // Replacing a container without attributes leaves an existing featuring entry of the position
    // as it is.
    if (featuringAttributes) {
        mFeaturedPositions.push_back(position);
        mFeaturingAttributes.push_back(TPDeepCopy(featuringAttributes));
    }
}

void TPAnimatedSet::removeSlideAtPosition(uint64_t position)
{
    for (size_t i = 0; i < mFeaturedPositions.size(); ++i) {
        // Both lists lose the same index, or the attributes behind it would slide to the wrong
        // positions.
        if (mFeaturedPositions[i] == position) {
            mFeaturedPositions.erase(mFeaturedPositions.begin() + static_cast<std::ptrdiff_t>(i));
            mFeaturingAttributes.erase(mFeaturingAttributes.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (auto found = mSlides.find(position); found != mSlides.end()) {
        stopObserving(found->second);
        mSlides.erase(found);
    }
    // The set has a container of its own only while it is written into a layer. Before that there
    // is no plug to remove.
    if (mContainer)
        mContainer->removePlugForID(plugIDForPosition(position));
}

void TPAnimatedSet::removeAllSlides()
{
    // Walks a copy, because removeSlideAtPosition erases from mSlides and would invalidate the
    // iterator of this loop.
    const auto positions = mSlides;
    for (const auto& [position, container] : positions)
        removeSlideAtPosition(position);
}

// Timing.

std::vector<TPAnimatedSet::Entry> TPAnimatedSet::entries() const
{
    std::vector<Entry> list;
    list.reserve(mFeaturedPositions.size());
    const size_t n = mFeaturedPositions.size();
    for (size_t i = 0; i < n; ++i) {
        const fnd::Dictionary* attributes = mFeaturingAttributes[i].get();
        Entry e;
        e.position = static_cast<int64_t>(mFeaturedPositions[i]);
        e.flags = static_cast<uint32_t>(numberFor(attributes, kTPAnimatedSetFeaturingAttributesFlags, 0));
        // The featured position's own value wins. The set's default applies when the attributes
        // lack the key or hold no finite number.
        e.featuring = numberFor(attributes, kTPAnimatedSetFeaturingAttributesDuration, mDefaultFeaturingDuration);
        e.animation = numberFor(attributes, kTPAnimatedSetFeaturingAttributesAnimationDuration, mDefaultFeaturingAnimationDuration);
        // A shared first slide adds neither its pause nor its in animation, but its out animation
        // can still count.
        e.counted = !(mFirstSlideIsShared && i == 0);
        e.in = (e.flags & kTPAnimatedSetFeaturingIn) && e.counted;
        // A shared last slide loses only its out animation, and its pause still counts. When a
        // single entry is both first and last, both flags apply to it.
        e.out = (e.flags & kTPAnimatedSetFeaturingOut) && !(mLastSlideIsShared && i == n - 1);
        // Steps from the previously featured position, in either direction. Featuring 2, 7 and 4
        // gives moves of 0, 5 and 3. The current entry is not in the list yet, so back() is the
        // previous one.
        e.move = i == 0 ? 0 : std::llabs(e.position - list.back().position);
        if (attributes) {
            const fnd::Value preset = attributes->objectForKey(fnd::Value(kTPAnimatedSetFeaturingAttributesAnimationPresetID));
            if (preset.isString())
                e.presetID = preset.stringValue();
        }
        list.push_back(std::move(e));
    }
    return list;
}

// Travel is counted in intervals and divided by the speed, while pauses and animations are already
// seconds. With 6 intervals, speed 2, two pauses of 3 s and one animation of 1 s, the main phase
// lasts 6 / 2 + 6 + 1 = 10 s.
void TPAnimatedSet::updateContainer()
{
    double travel = 0, featuring = 0, animation = 0;
    for (const auto& e : entries()) {
        travel += TPAnimatedSetIntervals(e.move);
        if (e.counted)
            featuring += e.featuring;
        if (e.in)
            animation += e.animation;
        if (e.out)
            animation += e.animation;
    }
    mMainDuration = travel / mSpeed + (featuring + animation);
    // An intro or outro lasts one second when it is chosen and takes no time otherwise.
    mIntroDuration = mIntroAnimationID ? 1.0 : 0.0;
    mOutroDuration = mOutroAnimationID ? 1.0 : 0.0;
    // The whole main phase expressed in intervals, pauses included: 20 in the example above, not
    // the 6 of travel alone.
    mTotalIntervals = mSpeed * mMainDuration;
}

double TPAnimatedSet::featuringTimeForSlideAtPosition(uint64_t position) const
{
    double travel = 0, featuring = 0, animation = 0;
    bool found = false;
    for (const auto& e : entries()) {
        // The running travel is cut to whole intervals after each move: 2 plus a step of 1.5 gives
        // 3.
        travel = std::trunc(travel + TPAnimatedSetIntervals(e.move));
        if (e.counted)
            featuring += e.featuring;
        if (e.in)
            animation += e.animation;
        // The loop stops after the position's own pause and in animation have been added and
        // before its out animation. If a position is featured twice, the first showing answers.
        if (static_cast<uint64_t>(e.position) == position) {
            found = true;
            break;
        }
        if (e.out && static_cast<uint64_t>(e.position) < position)
            animation += e.animation;
    }
    if (!found)
        return -1;
    return mIntroDuration + featuring + animation + travel / mSpeed;
}

// Both timing methods divide by the speed, so a refused value leaves the old one in force.
void TPAnimatedSet::setSpeed(double speed)
{
    if (!std::isfinite(speed) || speed <= 0) {
        fnd::log("Assert failure: animated set speed %f refused", speed);
        return;
    }
    mSpeed = speed;
}

fnd::Ref<fnd::Dictionary> TPAnimatedSet::attributes() const { return TPDeepCopy(mAttributes.get()); }

// Stores a copy, so later changes to the caller's dictionary do not reach the formulas.
void TPAnimatedSet::setAttributes(const fnd::Dictionary* attributes) { mAttributes = TPDeepCopy(attributes); }

double TPAnimatedSet::timeOfGoodPositionForPosition(int64_t position) const
{
    if (!mGoodPositionFormula)
        return 0;
    // Works on a copy, so the two variables added below do not end up in the set's own attributes.
    // They are set last and therefore replace attributes of the same name.
    auto variables = TPDeepCopy(mAttributes.get());
    variables->setObject(fnd::Value(static_cast<double>(position)), fnd::Value("positionIndex"));
    // Counts all shown positions, not only the featured ones.
    variables->setObject(fnd::Value(static_cast<double>(mSlides.size())), fnd::Value("numberOfSlides"));
    // The values are stored in the expression object that all calls share, so this const method
    // still changes state and must not run on two threads at once.
    mGoodPositionFormula->setVariableValues(*variables);
    return mGoodPositionFormula->evaluate();
}

// Positions fall into groups that share one value of time2OfGoodPositionForPosition. This method
// spreads the members of a group evenly over 0 to 1. The group limits are written into both
// methods, so a change to one needs the same change in the other.
double TPAnimatedSet::time1OfGoodPositionForPosition(int64_t p) const
{
    if (mAnimatedSetID != "Sphere")
        return 0;
    const size_t c = mSlides.size();
    // The place of a position within its group, as a fraction. With 20 slides, position 15 gives
    // (15 - 14) % 3 / 3 = 1/3. One start value serves two neighbouring groups of equal size,
    // because the remainder begins again at 0.
    auto part = [](int64_t value, int64_t from, int64_t modulo) { return double((value - from) % modulo) / double(modulo); };
    // The slide count selects the smallest layout that holds it: 12, 20, 32, 44 or 60 places, and
    // 78 in the last case.
    if (c <= 12)
        return p <= 5 ? p / 6.0 : part(p, 0, 3);
    if (c <= 20)
        return p <= 13 ? part(p, 0, 7) : part(p, 14, 3);
    if (c <= 32)
        return p <= 9 ? p / 10.0 : p <= 25 ? part(p, 10, 8) : part(p, 26, 3);
    if (c <= 44)
        return p <= 21 ? part(p, 0, 11) : p <= 37 ? part(p, 22, 8) : part(p, 38, 3);
    if (c <= 60)
        return p <= 13 ? p / 14.0 : p <= 37 ? part(p, 14, 12) : p <= 53 ? part(p, 38, 8) : part(p, 54, 3);
    return p <= 29 ? part(p, 0, 15) : p <= 55 ? part(p, 30, 13) : p <= 71 ? part(p, 56, 8) : part(p, 72, 3);
}

// Gives the group's level, the middle of one of n equal slices of 0 to 1. Up to 12 slides there
// are three levels, 1/6, 1/2 and 5/6, and the largest layout has eight, from 1/16 to 15/16. The
// groups near the middle come first and hold the most positions.
double TPAnimatedSet::time2OfGoodPositionForPosition(int64_t p) const
{
    if (mAnimatedSetID != "Sphere")
        return 0;
    const size_t c = mSlides.size();
    if (c <= 12)
        return p <= 5 ? 0.5 : p <= 8 ? 1.0 / 6 : 5.0 / 6;
    if (c <= 20)
        return p <= 6 ? 0.375 : p <= 13 ? 0.625 : p <= 16 ? 0.125 : 0.875;
    if (c <= 32)
        return p <= 9 ? 0.5 : p <= 17 ? 0.3 : p <= 25 ? 0.7 : p <= 28 ? 0.1 : 0.9;
    if (c <= 44)
        return p <= 10 ? 5.0 / 12 : p <= 21 ? 7.0 / 12 : p <= 29 ? 0.25 : p <= 37 ? 0.75 : p <= 40 ? 1.0 / 12 : 11.0 / 12;
    if (c <= 60)
        return p <= 13 ? 0.5 : p <= 25 ? 5.0 / 14 : p <= 37 ? 9.0 / 14 : p <= 45 ? 3.0 / 14 : p <= 53 ? 11.0 / 14
            : p <= 56 ? 1.0 / 14 : 13.0 / 14;
    return p <= 14 ? 7.0 / 16 : p <= 29 ? 9.0 / 16 : p <= 42 ? 5.0 / 16 : p <= 55 ? 11.0 / 16 : p <= 63 ? 3.0 / 16
        : p <= 71 ? 13.0 / 16 : p <= 74 ? 1.0 / 16 : 15.0 / 16;
}

// Observation: a container that changed form re-points the plugs of every
// position that shows it.

void TPAnimatedSet::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change, void*)
{
    // A prior notice arrives before the change, when the plugs would only be given the old form
    // again. Without the set's own container there are no plugs to update.
    if (keyPath != "container" || (change && change->isPrior) || !mContainer)
        return;
    for (const auto& [position, container] : mSlides) {
        if (container.get() != &object)
            continue;
        if (auto plug = mContainer->plugForID(plugIDForPosition(position)))
            plug->setContainer(container->container());
    }
}

fnd::String TPAnimatedSet::plugIDForPosition(uint64_t position)
{
    // Plugs are found again by this text alone, so all code that looks up a position's plug must
    // build the name here.
    return fnd::String("Position " + std::to_string(position));
}

fnd::String TPAnimatedSet::setPlugID() const
{
    // The identifier is the object's address in hexadecimal. It is unique while the set lives but
    // differs from run to run, so it is not archived.
    char text[32];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    return fnd::String(std::string_view(text));
}

// Archiving.

void TPAnimatedSet::encodeWithCoder(fnd::Coder& coder) const
{
    // Only the identifier of the description is stored. Distance and formula variables are taken
    // from the description again on decoding, and the phase durations are recomputed.
    coder.encodeObject(fnd::Value(mAnimatedSetID), "animatedSetID");
    auto slides = fnd::Dictionary::createMutable();
    // Containers are stored by index and not as objects, so decoding needs a second step with the
    // list of containers.
    for (const auto& [position, container] : mSlides)
        slides->setObject(fnd::Value(container->index()), fnd::Value(std::to_string(position)));
    coder.encodeObject(fnd::Value(slides), "encodedSlides");
    auto positions = fnd::Array::createMutable();
    // This array and the attributes array must keep the same order and length, because the reader
    // pairs them by index and ignores both if the counts differ.
    for (const uint64_t position : mFeaturedPositions)
        positions->addObject(fnd::Value(position));
    coder.encodeObject(fnd::Value(positions), "featuringSlidePositions");
    auto attributes = fnd::Array::createMutable();
    for (const auto& entry : mFeaturingAttributes)
        attributes->addObject(fnd::Value(entry));
    coder.encodeObject(fnd::Value(attributes), "featuringAttributes");
    coder.encodeDouble(mStartTime, "startTime");
    coder.encodeDouble(mDefaultFeaturingDuration, "defaultFeaturingDuration");
    coder.encodeDouble(mDefaultFeaturingAnimationDuration, "defaultFeaturingAnimationDuration");
    coder.encodeBool(mEaseBetweenFeatured, "easeInEaseOutBetweenFeaturedSlides");
    coder.encodeBool(mFirstSlideIsShared, "firstSlideIsShared");
    coder.encodeBool(mLastSlideIsShared, "lastSlideIsShared");
    // A missing key stands for no animation.
    if (mIntroAnimationID)
        coder.encodeObject(fnd::Value(*mIntroAnimationID), "introAnimationID");
    if (mOutroAnimationID)
        coder.encodeObject(fnd::Value(*mOutroAnimationID), "outroAnimationID");
    coder.encodeDouble(mSpeed, "speed");
}

bool TPAnimatedSet::initWithCoder(fnd::Coder& coder)
{
    const fnd::Value identifier = coder.decodeObject("animatedSetID");
    const auto descriptions = TPAnimatedSetDescriptions::shared();
    // A missing or damaged identifier becomes an empty one and does not fail the decoding.
    adoptDescription(identifier.isString() ? identifier.stringValue() : fnd::String(), descriptions.get());

    // Positions are decimal texts; a damaged entry is dropped, never guessed.
    if (auto slides = coder.decodeObject("encodedSlides").asDictionary()) {
        slides->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            if (!key.isString() || !value.isInteger())
                return true;
            char* end = nullptr;
            const std::string text = key.stringValue().str();
            const unsigned long long position = std::strtoull(text.c_str(), &end, 10);
            // The whole text must be a number: "12" is kept, while "12a" and an empty text are
            // dropped. The minus sign needs its own test because strtoull accepts it and wraps
            // "-3" to a huge position.
            if (!text.empty() && text[0] != '-' && end && *end == '\0' && value.integerValue() >= 0)
                mDecodedIndexes[position] = value.integerValue();
            return true;
        });
    }
    const auto positions = coder.decodeObject("featuringSlidePositions").asArray();
    const auto attributes = coder.decodeObject("featuringAttributes").asArray();
    if (positions && attributes && positions->count() == attributes->count()) {
        for (size_t i = 0; i < positions->count(); ++i) {
            const fnd::Value position = positions->objectAtIndex(i);
            const auto table = attributes->objectAtIndex(i).asDictionary();
            // A position can be featured only if it also shows a slide, which is why the slides
            // are decoded before these lists.
            if (!position.isInteger() || position.integerValue() < 0 || !table
                || !mDecodedIndexes.count(position.unsignedIntegerValue()))
                continue;
            mFeaturedPositions.push_back(position.unsignedIntegerValue());
            mFeaturingAttributes.push_back(TPDecodedTable(table.get()));
        }
    }
    auto finite = [&](std::string_view key, double fallback) {
        const double value = coder.decodeDouble(key);
        return std::isfinite(value) ? value : fallback;
    };
    mStartTime = finite("startTime", 0);
    mDefaultFeaturingDuration = finite("defaultFeaturingDuration", 0);
    mDefaultFeaturingAnimationDuration = finite("defaultFeaturingAnimationDuration", 0);
    mEaseBetweenFeatured = coder.decodeBool("easeInEaseOutBetweenFeaturedSlides");
    mFirstSlideIsShared = coder.decodeBool("firstSlideIsShared");
    mLastSlideIsShared = coder.decodeBool("lastSlideIsShared");
    for (auto [key, field] : { std::pair { "introAnimationID", &mIntroAnimationID }, { "outroAnimationID", &mOutroAnimationID } }) {
        const fnd::Value value = coder.decodeObject(key);
        *field = value.isString() ? std::optional(value.stringValue()) : std::nullopt;
    }
    // The key is tested first because an archive without a speed must give 1.0.
    const double speed = coder.containsValueForKey("speed") ? coder.decodeDouble("speed") : 1.0;
    // The same condition as in setSpeed. A new set has no earlier value worth keeping, so a bad
    // one becomes 1.0.
    mSpeed = std::isfinite(speed) && speed > 0 ? speed : 1.0;
    return true;
}

void TPAnimatedSet::decodeFromSlides(const std::vector<fnd::Ref<TPEffectContainer>>& containers)
{
    // The decoded data moves into locals so that the members can be rebuilt with only what proves
    // valid. The members are cleared explicitly because a moved-from container need not be empty.
    const auto indexes = std::move(mDecodedIndexes);
    mDecodedIndexes.clear();
    std::vector<uint64_t> positions = std::move(mFeaturedPositions);
    std::vector<fnd::Ref<fnd::Dictionary>> attributes = std::move(mFeaturingAttributes);
    mFeaturedPositions.clear();
    mFeaturingAttributes.clear();
    for (const auto& [position, index] : indexes) {
        // The index comes from the archive and may not fit the given list: with 3 containers,
        // index 3 is dropped. The sign is tested before the cast, which would turn a negative
        // index into a large one.
        if (index < 0 || static_cast<size_t>(index) >= containers.size() || !containers[static_cast<size_t>(index)]) {
            fnd::log("Animated set '%@': position %d names container %d of %d, dropped", mAnimatedSetID,
                static_cast<long long>(position), static_cast<long long>(index), static_cast<long long>(containers.size()));
            continue;
        }
        // Passes no attributes, because this loop runs by ascending position and would lose the
        // archived featuring order.
        showSlideAtPosition(containers[static_cast<size_t>(index)], position, nullptr);
    }
    // Restores the featured lists in their archived order. A position whose container was dropped
    // above loses its featuring too, so both lists stay in step with mSlides.
    for (size_t i = 0; i < positions.size(); ++i) {
        if (mSlides.count(positions[i])) {
            mFeaturedPositions.push_back(positions[i]);
            mFeaturingAttributes.push_back(attributes[i]);
        }
    }
    // Comes last, because the durations depend on the rebuilt lists.
    updateContainer();
}
