// TCContainerSerializer: steps in sequence, their starts and the sequence's length.

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// The member keys whose changes move the sequence's timing.
constexpr const char* kSerializerTimingKeys[] = { "mainDuration", "transitionDuration", "phaseInDuration",
    "phaseOutDuration" };

// The dependencies form a chain: "plugs" leads to "orderedPlugs", which leads to "duration". One
// announcement of "plugs" therefore tells observers of all three, and breaking either link would
// leave "duration" observers unaware of insertions and removals.
void setUpTCContainerSerializerClass(fnd::ClassBuilder<TCContainerSerializer>& builder)
{
    builder
        .property("plugs", tc::detail::readOnlyProperty<TCContainerSerializer>([](const TCContainerSerializer& self) {
            auto plugs = self.plugs();
            return fnd::Set::create(std::vector<fnd::Value>(plugs.begin(), plugs.end()));
        }))
        .property("orderedPlugs", tc::detail::readOnlyProperty<TCContainerSerializer>([](const TCContainerSerializer& self) {
            auto ordered = self.orderedPlugs();
            return fnd::Array::create(std::vector<fnd::Value>(ordered->begin(), ordered->end()));
        }))
        .property("duration", &TCContainerSerializer::duration)
        .dependentKeys("orderedPlugs", { "plugs" })
        .dependentKeys("duration", { "orderedPlugs" });
}

} // namespace

FND_DEFINE_CLASS(TCContainerSerializer, setUpTCContainerSerializerClass)

TCContainerSerializer::~TCContainerSerializer() = default;

// The member set is given this object and the two keys it announces under. Its hook writes -1, the
// mark that makes the next duration() call compute afresh.
TCContainerSerializer::TCContainerSerializer()
    : mPlugs(*this, "plugs", "orderedPlugs")
{
    // Insertion, removal and moves change the timing too; their own
    // announcements reach "duration" through the derived keys.
    mPlugs.setChangeHook([this] { mCachedDuration.store(-1); });
}

std::vector<fnd::Ref<TCPlugSerial>> TCContainerSerializer::plugs() const { return mPlugs.members(); }
size_t TCContainerSerializer::countOfPlugs() const { return mPlugs.count(); }
TCContainerSerializer::PlugArray TCContainerSerializer::orderedPlugs() const { return mPlugs.ordered(); }
fnd::Ref<TCPlugSerial> TCContainerSerializer::plugAtIndex(size_t position) const { return mPlugs.memberAtIndex(position); }

// Adds one observation per timing key. Each call needs a matching unobservePlug, which walks the
// same table, so a key added there is covered on both sides.
void TCContainerSerializer::observePlug(TCPlugSerial& plug)
{
    for (const char* key : kSerializerTimingKeys)
        plug.addObserver(*this, key, fnd::ObservingOptions::None);
}

void TCContainerSerializer::unobservePlug(TCPlugSerial& plug)
{
    for (const char* key : kSerializerTimingKeys)
        plug.removeObserver(*this, key);
}

std::vector<fnd::Ref<TCPlugSerial>> TCContainerSerializer::insertPlugsForContainers(
    const std::vector<fnd::Ref<TCContainer>>& containers, size_t position)
{
    // A position equal to the count is allowed and appends; addPlugsForContainers relies on that.
    if (position > mPlugs.count()) {
        tc::detail::assertFailure("(inIndex <= countOfPlugs)");
        return {};
    }
    // Every container is checked before the first plug is built, so one bad entry refuses the
    // whole call with nothing to undo.
    for (const auto& container : containers)
        if (!container || container->montage() != montage()) {
            tc::detail::assertFailure("(inContainer.montage == mMontage)");
            return {};
        }
    std::vector<fnd::Ref<TCPlugSerial>> built;
    for (size_t i = 0; i < containers.size(); ++i) {
        fnd::Ref<TCPlugSerial> plug = tcMakeFromScratch<TCPlugSerial>(montage());
        plug->setSupercontainer(this);
        plug->setContainer(containers[i]);
        // Numbers the new steps consecutively from the insertion point: three containers at
        // position 2 get indexes 2, 3 and 4.
        plug->setIndex(static_cast<uint32_t>(position + i));
        observePlug(*plug);
        built.push_back(std::move(plug));
    }
    // The plugs are already observed and linked to their containers here, so a refused insertion
    // has to undo both before they are dropped.
    if (!mPlugs.insert(built, position)) {
        for (const auto& plug : built) {
            unobservePlug(*plug);
            plug->demolish();
        }
        return {};
    }
    return built;
}

fnd::Ref<TCPlugSerial> TCContainerSerializer::insertPlugForContainer(const fnd::Ref<TCContainer>& container, size_t position)
{
    auto built = insertPlugsForContainers({ container }, position);
    // A refused insertion gives an empty list, on which front() would be undefined, hence the null
    // result.
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCPlugSerial>> TCContainerSerializer::addPlugsForContainers(
    const std::vector<fnd::Ref<TCContainer>>& containers)
{
    return insertPlugsForContainers(containers, mPlugs.count());
}

fnd::Ref<TCPlugSerial> TCContainerSerializer::addPlugForContainer(const fnd::Ref<TCContainer>& container)
{
    return insertPlugForContainer(container, mPlugs.count());
}

std::vector<fnd::Ref<TCPlugSerial>> TCContainerSerializer::removePlugsAtIndices(const fnd::IndexSet& positions)
{
    // Runs for the steps being removed. Once they are unobserved, later timing changes on them no
    // longer drop this sequence's cached duration.
    return mPlugs.remove(positions, [this](TCPlugSerial& plug) {
        plug.setContainer(nullptr);
        plug.setSupercontainer(nullptr);
        unobservePlug(plug);
    });
}

bool TCContainerSerializer::movePlugsAtIndices(const fnd::IndexSet& positions, size_t destination)
{
    if (!mPlugs.move(positions, destination)) {
        tc::detail::assertFailure("((inIndex + [inIndexes count]) <= countOfPlugs)");
        return false;
    }
    return true;
}

double TCContainerSerializer::duration() const
{
    // The usual path takes no lock. Zero counts as a computed value, so an empty sequence is
    // cached like any other; only a negative value leads on to the sum.
    double cached = mCachedDuration.load();
    if (cached >= 0)
        return cached;
    // The set's lock before the monitor (the model's order); the monitor
    // keeps a drop of the cache from passing this store.
    std::lock_guard guard(mPlugs.lock());
    std::lock_guard monitor(modelMonitor());
    auto members = mPlugs.members();
    // The empty case is split off because size() - 1 on an unsigned zero would wrap to a huge
    // number.
    size_t last = members.empty() ? 0 : members.size() - 1;
    double sum = 0;
    for (const auto& plug : members) {
        sum += plug->fullDuration();
        // members() has no defined order, so the last step is recognised by its index and not by
        // its place in the loop. Full durations 5, 4, 6 with transitions 1, 1, 2 give 15 - 1 - 1 =
        // 13; the last transition has no next step to overlap.
        if (plug->index() < last)
            sum -= plug->transitionDuration();
    }
    mCachedDuration.store(sum);
    return sum;
}

std::optional<TCPlugChildTiming> TCContainerSerializer::timingOfChild(const fnd::String& argument) const
{
    int32_t position = argument.intValue();
    // Tested before the cast below, which would turn -1 into a huge position.
    if (position < 0)
        return std::nullopt;
    fnd::Ref<TCPlugSerial> step = plugAtIndex(static_cast<size_t>(position));
    if (!step)
        return std::nullopt;
    return TCPlugChildTiming { timeInForPlug(*step), step->timingPhases() };
}

// Sums full duration less transition over the earlier steps. With durations 5, 4, 6 and
// transitions 1, 1, 2, the step at index 2 starts at (5 - 1) + (4 - 1) = 7; adding its own 6 gives
// 13, the same as duration(). The step at index 0 starts at 0.
double TCContainerSerializer::timeInForPlug(const TCPlugSerial& plug) const
{
    std::lock_guard guard(mPlugs.lock());
    double sum = 0;
    for (const auto& step : *mPlugs.ordered()) {
        // Stopping here relies on the steps being walked in ascending index order.
        if (step->index() >= plug.index())
            break;
        sum += step->fullDuration() - step->transitionDuration();
    }
    return sum;
}

// The value is dropped between the two announcements, and the monitor is released before the
// second, so an observer that reads "duration" then gets a freshly computed sum.
void TCContainerSerializer::dropCachedDuration()
{
    willChangeValueForKey("duration");
    {
        std::lock_guard monitor(modelMonitor());
        mCachedDuration.store(-1);
    }
    didChangeValueForKey("duration");
}

void TCContainerSerializer::observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    // Compares the text of the keys, not their addresses. Other keys are ignored; insertions,
    // removals and moves do not come this way but through the member set's hook.
    for (const char* key : kSerializerTimingKeys)
        if (keyPath == key) {
            dropCachedDuration();
            return;
        }
}

fnd::Ref<fnd::Dictionary> TCContainerSerializer::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCContainer::imprint();
    // The list is written in no defined order, so the sequence is restored from the steps'
    // indexes, not from their places in the list.
    result->setObject(fnd::Value(tc::detail::imprintsOf(plugs())), tc::detail::imprintKey(kTCObjectKeySerializerPlugs));
    return result;
}

bool TCContainerSerializer::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCContainer::initWithImprint(imprint, montage))
        return false;
    auto read = tc::detail::readChildImprints<TCPlugSerial>(imprint, kTCObjectKeySerializerPlugs, montage, className());
    // Closes gaps in the indexes read, for example 0, 2, 5 to 0, 1, 2. duration() takes size - 1
    // as the last index, so a gap would make it subtract the wrong transitions.
    tc::detail::renumberReadMembers(read);
    bool live = objectID().has_value();
    for (const auto& plug : read) {
        plug->setSupercontainer(this);
        if (live)
            observePlug(*plug);
    }
    mPlugs.insert(read, 0);
    return true;
}

void TCContainerSerializer::demolish()
{
    // Read before the teardown starts. Only an object with an id observed its steps in
    // initWithImprint, so only then are the observations removed.
    bool live = objectID().has_value();
    mPlugs.demolish([&](TCPlugSerial& plug) {
        if (live)
            unobservePlug(plug);
        plug.demolish();
    });
    TCContainer::demolish();
}
