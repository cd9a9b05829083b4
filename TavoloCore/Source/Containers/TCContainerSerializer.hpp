#pragma once
// TCContainerSerializer: plays its containers one after the other. Each step
// is a TCPlugSerial in an indexed member set; a step lasts its plug's full
// duration and hands over to the next through its transition, during which
// the two overlap. The serializer gives each step's start and the length of
// the whole sequence (the sum of the full durations less every transition but
// the last one), kept until the plugs, their order or a member's phases or
// transition change; each such change is announced as "duration".
// Ownership: the steps are held by Ref and point back without owning.
// Threads: the step set follows TCIndexedMemberSet's rule; duration takes the
// monitor and then the set's lock (no path takes them the other way round).
// Editing happens under the montage's lock.

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Objects/TCIndexedMemberSet.hpp"

#include <atomic>
#include <vector>

class TCPlugSerial;

class TCContainerSerializer : public TCContainer {
    FND_CLASS(TCContainerSerializer, TCContainer)
public:
    using PlugArray = TCIndexedMemberSet<TCPlugSerial>::Ordered;

    TCContainerSerializer();
    ~TCContainerSerializer() override;

    /// A copy of the step set, in no defined order.
    std::vector<fnd::Ref<TCPlugSerial>> plugs() const;
    size_t countOfPlugs() const;
    /// The steps by index; one shared array until the next change.
    PlugArray orderedPlugs() const;
    fnd::Ref<TCPlugSerial> plugAtIndex(size_t position) const;
    /// One new step per container, in order, at `position` (at most the count).
    /// Empty (nothing changed, one log line) when a container is null or of
    /// another montage or the position is past the end.
    std::vector<fnd::Ref<TCPlugSerial>> insertPlugsForContainers(const std::vector<fnd::Ref<TCContainer>>& containers,
        size_t position);
    fnd::Ref<TCPlugSerial> insertPlugForContainer(const fnd::Ref<TCContainer>& container, size_t position);
    std::vector<fnd::Ref<TCPlugSerial>> addPlugsForContainers(const std::vector<fnd::Ref<TCContainer>>& containers);
    fnd::Ref<TCPlugSerial> addPlugForContainer(const fnd::Ref<TCContainer>& container);
    /// Removes the steps at the positions, clearing their container and supercontainer.
    std::vector<fnd::Ref<TCPlugSerial>> removePlugsAtIndices(const fnd::IndexSet& positions);
    /// False (nothing changed, one log line) when a position names no step or
    /// destination + count passes the end.
    bool movePlugsAtIndices(const fnd::IndexSet& positions, size_t destination);

    /// Seconds: the length of the whole sequence; 0 without steps.
    double duration() const;
    /// Seconds from the sequence's start to the step at the plug's index.
    double timeInForPlug(const TCPlugSerial& plug) const;
    /// The step at the index `argument` reads as, with its start.
    std::optional<TCPlugChildTiming> timingOfChild(const fnd::String& argument) const override;

    void demolish() override;
    /// "plugs"; the reader numbers the steps 0 to n - 1 in the order of their indexes.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

private:
    void observePlug(TCPlugSerial& plug);
    void unobservePlug(TCPlugSerial& plug);
    // Announces "duration" around dropping the cached value.
    void dropCachedDuration();

    TCIndexedMemberSet<TCPlugSerial> mPlugs;
    mutable std::atomic<double> mCachedDuration { -1 }; // below 0: to be computed
};
