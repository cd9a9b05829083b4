#pragma once
// TPAnimatedSet: numbered slide positions that move together along formula
// paths while the set features one position after the other. The geometry
// of each kind ("Cube", "Sphere", ...) comes from a description table
// (TPAnimatedSetDescriptions); the positions show effect containers of an
// animated-set layer. The whole motion is written into the model once, as
// function keyframes the renderer evaluates (insertIntoContainer).
//
// Not a mirrored model object: no parent link, no undo, no notices. The set
// observes the "container" key of every container it shows and re-points the
// position's plug when the container changes form.
// Threads: one thread at a time (the authoring's, then the document's).

#include "TavoloProducer/document/animatedsets/TPAnimatedSetKeys.hpp"
#include "TavoloProducer/expression/TPMathematicalExpression.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Object.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

class TPRunGenerator;

class TPAnimatedSet final : public fnd::Object, public fnd::Coding, public fnd::Observer {
    FND_CLASS(TPAnimatedSet, fnd::Object)
public:
    /// The position number that stands for the set as a whole.
    static constexpr int64_t kWholeSet = std::numeric_limits<int64_t>::max();

    TPAnimatedSet();
    ~TPAnimatedSet() override;
    /// A new, empty set described by the shared description table.
    static fnd::Ref<TPAnimatedSet> animatedSetWithID(const fnd::String& animatedSetID);
    /// The same over a given table (null: an empty description).
    static fnd::Ref<TPAnimatedSet> animatedSetWithID(const fnd::String& animatedSetID, const fnd::Dictionary* descriptions);

    // Archiving. After decoding the positions hold container indexes; the
    // owner calls decodeFromSlides before anything else.
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    /// Replaces each stored index by the container at that index (an index
    /// out of range drops its position, logged), observes the containers and
    /// recomputes the durations.
    void decodeFromSlides(const std::vector<fnd::Ref<TPEffectContainer>>& containers);

    // Filling.
    /// The container fills the position (the replaced one is no longer
    /// observed); with attributes the position is appended to the featured
    /// lists, so the call order is the featuring order.
    void showSlideAtPosition(const fnd::Ref<TPEffectContainer>& container, uint64_t position,
        const fnd::Dictionary* featuringAttributes);
    void removeSlideAtPosition(uint64_t position);
    void removeAllSlides();
    /// What each position shows, by ascending position.
    const std::map<uint64_t, fnd::Ref<TPEffectContainer>>& slides() const noexcept { return mSlides; }
    const std::vector<uint64_t>& featuredSlidePositions() const noexcept { return mFeaturedPositions; }
    const std::vector<fnd::Ref<fnd::Dictionary>>& featuringAttributes() const noexcept { return mFeaturingAttributes; }

    // Timing. Setters only store: call updateContainer afterwards.
    /// Recomputes the three phase durations and the interval total (the model is not touched).
    void updateContainer();
    double fullDuration() const noexcept { return mIntroDuration + mMainDuration + mOutroDuration; }
    double introDuration() const noexcept { return mIntroDuration; }
    double mainDuration() const noexcept { return mMainDuration; }
    double outroDuration() const noexcept { return mOutroDuration; }
    double totalNumberOfIntervals() const noexcept { return mTotalIntervals; }
    /// Seconds from the set's start to the end of the position's featuring
    /// pause; -1 when the position is not featured.
    double featuringTimeForSlideAtPosition(uint64_t position) const;
    /// The formula time at which the position is best seen; 0 without a formula.
    double timeOfGoodPositionForPosition(int64_t position) const;
    /// Two coordinates of a position of a "Sphere" set; 0 for other kinds.
    double time1OfGoodPositionForPosition(int64_t position) const;
    double time2OfGoodPositionForPosition(int64_t position) const;

    // Model writing.
    /// Creates the set's parallelizer with one plug per position and adds
    /// the set's plug to the layer's parallelizer; the durations must be current.
    void insertIntoContainer(const fnd::Ref<TCContainerParallelizer>& layerContainer);
    /// Takes the set's plug out of the layer's parallelizer and forgets the
    /// set's own container, so the set no longer plays.
    void removeFromContainer(TCContainerParallelizer& layerContainer);
    /// Clears the plug's paths and writes intro, moves, featuring animations
    /// and outro (kWholeSet: the set plug).
    void setAnimationPathsForPlug(TCPlugParallel& plug, int64_t position);
    void applyIntroAnimationPathsToPlug(TCPlugParallel& plug, int64_t position);
    /// Writes one formula dictionary as function keyframes. Variables are
    /// replaced as whole identifiers by their values in parentheses.
    void setAnimationPaths(const fnd::Dictionary& formulas, TCPlugParallel& plug, int64_t position, double timeOffset,
        int32_t offsetKind, double duration, double functionTimeOffset, double functionTimeFactor, bool easeIn,
        bool easeOut, const fnd::Dictionary* otherAttributes);
    /// Evaluates parsed formulas (TPMathematicalExpression values by source
    /// key) at one time and adds scalar keyframes to the paths under the same keys.
    void computeAnimationPaths(double time, int64_t position, const fnd::Dictionary& formulas,
        const fnd::Dictionary* otherAttributes, double plugTimeOffset, int32_t plugTimeOffsetKind,
        const fnd::Dictionary& plugAnimationPaths);

    // Intro and outro: a random key of "introOutroAnimationPresets".
    void chooseAnIntroAnimation(TPRunGenerator& random);
    void chooseAnOutroAnimation(TPRunGenerator& random);

    static constexpr int minimumNumberOfSlides() noexcept { return 5; }
    static constexpr int maximumNumberOfSlides() noexcept { return 15; }
    static constexpr bool needsEvenNumberOfSlides() noexcept { return false; }

    // Accessors.
    const fnd::String& animatedSetID() const noexcept { return mAnimatedSetID; }
    const fnd::Ref<fnd::Dictionary>& setDescription() const noexcept { return mDescription; }
    const fnd::Ref<TCContainerParallelizer>& container() const noexcept { return mContainer; }
    double speed() const noexcept { return mSpeed; }
    /// Motion intervals per second; a value that is not positive and finite is refused (logged).
    void setSpeed(double speed);
    double distance() const noexcept { return mDistance; }
    void setDistance(double distance) { mDistance = distance; }
    const std::optional<fnd::String>& introAnimationID() const noexcept { return mIntroAnimationID; }
    void setIntroAnimationID(const std::optional<fnd::String>& identifier) { mIntroAnimationID = identifier; }
    const std::optional<fnd::String>& outroAnimationID() const noexcept { return mOutroAnimationID; }
    void setOutroAnimationID(const std::optional<fnd::String>& identifier) { mOutroAnimationID = identifier; }
    bool firstSlideIsShared() const noexcept { return mFirstSlideIsShared; }
    void setFirstSlideIsShared(bool shared) { mFirstSlideIsShared = shared; }
    bool lastSlideIsShared() const noexcept { return mLastSlideIsShared; }
    void setLastSlideIsShared(bool shared) { mLastSlideIsShared = shared; }
    bool easeInEaseOutBetweenFeaturedSlides() const noexcept { return mEaseBetweenFeatured; }
    void setEaseInEaseOutBetweenFeaturedSlides(bool ease) { mEaseBetweenFeatured = ease; }
    /// A copy of the formula variables.
    fnd::Ref<fnd::Dictionary> attributes() const;
    void setAttributes(const fnd::Dictionary* attributes);
    double defaultFeaturingDuration() const noexcept { return mDefaultFeaturingDuration; }
    void setDefaultFeaturingDuration(double seconds) { mDefaultFeaturingDuration = seconds; }
    double defaultFeaturingAnimationDuration() const noexcept { return mDefaultFeaturingAnimationDuration; }
    void setDefaultFeaturingAnimationDuration(double seconds) { mDefaultFeaturingAnimationDuration = seconds; }
    double startTime() const noexcept { return mStartTime; }
    void setStartTime(double seconds) { mStartTime = seconds; }

    /// "container" of an observed effect container: the position plugs follow it.
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

    /// The plug identifier of a position, "Position %d".
    static fnd::String plugIDForPosition(uint64_t position);
    /// The identifier of the set's plug in the layer's parallelizer.
    fnd::String setPlugID() const;

private:
    struct Entry; // one featured position's quantities
    std::vector<Entry> entries() const;
    void adoptDescription(const fnd::String& animatedSetID, const fnd::Dictionary* descriptions);
    fnd::Ref<fnd::Dictionary> formulaVariables(int64_t position, const fnd::Dictionary* otherAttributes) const;
    void writePresetPhase(TCPlugParallel& plug, int64_t position, const std::optional<fnd::String>& presetID,
        int64_t startPosition, bool outro);
    void writeDefaultZTravel(TCPlugParallel& plug, bool wholeSet, double timeOffset, double duration,
        bool backwards, uint32_t flags);
    void stopObserving(const fnd::Ref<TPEffectContainer>& container);

    fnd::String mAnimatedSetID;
    fnd::Ref<fnd::Dictionary> mDescription;
    fnd::Ref<TPMathematicalExpression> mGoodPositionFormula;
    std::map<uint64_t, fnd::Ref<TPEffectContainer>> mSlides;
    std::map<uint64_t, int64_t> mDecodedIndexes; // between initWithCoder and decodeFromSlides
    std::vector<uint64_t> mFeaturedPositions;
    std::vector<fnd::Ref<fnd::Dictionary>> mFeaturingAttributes;
    double mStartTime = 0;
    double mIntroDuration = 0;
    double mMainDuration = 0;
    double mOutroDuration = 0;
    double mTotalIntervals = 0;
    double mDefaultFeaturingDuration = 0;
    double mDefaultFeaturingAnimationDuration = 0;
    fnd::Ref<fnd::Dictionary> mAttributes;
    bool mEaseBetweenFeatured = false;
    bool mFirstSlideIsShared = false;
    bool mLastSlideIsShared = false;
    std::optional<fnd::String> mIntroAnimationID;
    std::optional<fnd::String> mOutroAnimationID;
    double mDistance = 0;
    double mSpeed = 1.0;
    fnd::Ref<TCContainerParallelizer> mContainer;
};
