#pragma once
// MatchInfo: one candidate match of the face library's passes, a face record
// with its kit score (divided by 1000, 0.0 to 1.0), a second score and a
// sibling count; the orderings of match records; and the candidate table the
// correlation pass keeps per photo (each photo face with the earlier faces it
// matched, in the order the faces were put in). The similar-faces pass hands
// its records to the host, which reads them through the inline accessors.
// Ownership: a record holds a reference to its face.
// Threads: confined (one thread at a time).
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

/// Photo face → the earlier faces it matched, in insertion order.
using FaceMapTable = std::vector<std::pair<fnd::Ref<FaceRecognitionInfo>, FaceRecognitionInfoList>>;

/// A set of face keys, ascending (any 64-bit value, 0 included).
using FaceKeySet = std::set<uint64_t>;

class MatchInfo : public fnd::Object {
public:
    /// A record with the four fields set.
    static fnd::Ref<MatchInfo> matchInfoWithFace(fnd::Ref<FaceRecognitionInfo> face, double OKAOScore,
        double otherScore, int64_t nbSiblings);

    const fnd::Ref<FaceRecognitionInfo>& face() const noexcept { return face_; }
    void setFace(fnd::Ref<FaceRecognitionInfo> v) noexcept { face_ = std::move(v); }
    /// The kit's score divided by 1000.
    double OKAOScore() const noexcept { return OKAOScore_; }
    void setOKAOScore(double v) noexcept { OKAOScore_ = v; }
    /// A second score; both passes store 0.0.
    double otherScore() const noexcept { return otherScore_; }
    void setOtherScore(double v) noexcept { otherScore_ = v; }
    /// The candidate person's other recent faces (similar faces); −1 in the correlation pass.
    int64_t nbSiblings() const noexcept { return nbSiblings_; }
    void setNbSiblings(int64_t v) noexcept { nbSiblings_ = v; }

    /// The OKAO score when above 0.0, otherwise the other score.
    double score() const noexcept { return OKAOScore_ > 0.0 ? OKAOScore_ : otherScore_; }
    /// YES when this record's OKAO score is higher than `other`'s, or its other
    /// score is (whatever the OKAO scores); NO on equal scores.
    bool hasBetterScoresThanMatchInfo(const MatchInfo& other) const noexcept
    {
        return OKAOScore_ > other.OKAOScore_ || otherScore_ > other.otherScore_;
    }
    /// The first photo face of `table` whose earlier faces hold this record's
    /// face (by identity); null when there is none or the record has no face.
    FaceRecognitionInfo* keyForSameFaceInMapTable(const FaceMapTable& table) const noexcept;

    /// "<MatchInfo: address, face description, scores=o/t>".
    fnd::String description() const override;

private:
    MatchInfo() = default;
    fnd::Ref<FaceRecognitionInfo> face_;
    double OKAOScore_ = 0, otherScore_ = 0;
    int64_t nbSiblings_ = 0;
};

/// A list of match records.
using MatchInfoList = std::vector<fnd::Ref<MatchInfo>>;

// Orderings of the form (first, second, context), the context ignored: −1
// when the first goes before the second, +1 when after, 0 when neither.
/// By score, lowest first.
int SortByAscendingScores(const MatchInfo& a, const MatchInfo& b, void* context) noexcept;
/// By score, highest first.
int SortByDescendingScores(const MatchInfo& a, const MatchInfo& b, void* context) noexcept;
/// By sibling count, largest first.
int SortByDescendingNbOfSiblings(const MatchInfo& a, const MatchInfo& b, void* context) noexcept;
/// Key sets by their lowest key, lowest first (an empty set goes last).
int SortByAscendingArrays(const FaceKeySet& a, const FaceKeySet& b, void* context) noexcept;
