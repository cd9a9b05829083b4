#pragma once
// ForbiddenAssociationsInfo: sets of face keys that must not be joined into
// one person, one set per photo (the keys of its faces). The correlation pass
// adds a set per photo, consults them before it proposes a join, re-keys them
// when the host joins two people, and the run's close clears them. Sets are
// never merged: equal sets are stored once, overlapping ones apart.
// Ownership: the manager owns one; the sets are values.
// Threads: thread-safe (one internal mutex, never held across a call out), so
// closing a run may clear it while another thread's pass holds the kit lock.
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/correlation/MatchInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class ForbiddenAssociationsInfo : public fnd::Object {
public:
    /// A new empty instance.
    static fnd::Ref<ForbiddenAssociationsInfo> forbiddenAssociationsInfo();

    /// Appends the set of the face keys of `faces` (null entries ignored),
    /// unless an equal set is stored already or no key was found.
    void addAssociationWithFaceKeysFromFaces(const FaceRecognitionInfoList& faces);
    /// YES when some stored set holds both keys.
    bool testAssociationWithFaceKey(uint64_t faceKey, uint64_t andFaceKey) const;
    /// In every set holding `faceKey`, replaces it by `toFaceKey`; the number of sets changed.
    uint64_t changeFaceKey(uint64_t faceKey, uint64_t toFaceKey);
    /// Removes every set.
    void clear();
    /// The stored set equal to `association`, if any.
    std::optional<FaceKeySet> _containsAssociation(const FaceKeySet& association) const;
    /// The keys ascending, "%lu" then ":%lu" for each further one.
    static fnd::String _descriptionOfAssociation(const FaceKeySet& association);
    /// A copy of the stored sets, in their order.
    std::vector<FaceKeySet> associations() const;
    /// Sorts the stored sets by their lowest key (in place), then
    /// "<ForbiddenAssociationsInfo: address>\n" and each set's text and "\n".
    fnd::String description() const override;

private:
    ForbiddenAssociationsInfo() = default;
    mutable std::mutex mutex_;
    mutable std::vector<FaceKeySet> forbiddenAssociations_; // sorted in place by description()
};
