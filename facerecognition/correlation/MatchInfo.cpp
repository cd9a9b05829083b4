// Match records: scores, the candidate-table lookup, the description and the orderings.
#include "facerecognition/correlation/MatchInfo.hpp"

#include "fnd/Format.hpp"
#include <algorithm>

// Builds match records, finds the photo face under which a record's face is listed, and supplies
// three-way orderings. The orderings return a sign, so a standard sort must test the result for
// being below 0.
fnd::Ref<MatchInfo> MatchInfo::matchInfoWithFace(fnd::Ref<FaceRecognitionInfo> face, double OKAOScore,
    double otherScore, int64_t nbSiblings)
{
    auto record = fnd::Ref<MatchInfo>::adopt(new MatchInfo());
    record->setFace(std::move(face));
    record->setOKAOScore(OKAOScore);
    record->setOtherScore(otherScore);
    record->setNbSiblings(nbSiblings);
    return record;
}

FaceRecognitionInfo* MatchInfo::keyForSameFaceInMapTable(const FaceMapTable& table) const noexcept
{
    if (!face_)
        return nullptr;
    // The table is scanned in its own order, so a face listed under two keys gives the earlier
    // one. The pointer returned is borrowed from the table.
    for (const auto& [key, faces] : table)
        if (std::any_of(faces.begin(), faces.end(), [&](const auto& f) { return f.get() == face_.get(); }))
            return key.get();
    return nullptr;
}

fnd::String MatchInfo::description() const
{
    return fnd::format("<%@: %08p, %@, scores=%01.02lf/%01.02lf>", fnd::String("MatchInfo"),
        static_cast<const void*>(this), face_.get(), OKAOScore_, otherScore_);
}

namespace {

template<class T>
int matchOrder(T a, T b) noexcept
{
    return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace

int SortByAscendingScores(const MatchInfo& a, const MatchInfo& b, void*) noexcept
{
    return matchOrder(a.score(), b.score());
}

int SortByDescendingScores(const MatchInfo& a, const MatchInfo& b, void*) noexcept
{
    // Swapping the arguments reverses the ascending order: 0.9 against 0.4 gives -1.
    return matchOrder(b.score(), a.score());
}

int SortByDescendingNbOfSiblings(const MatchInfo& a, const MatchInfo& b, void*) noexcept
{
    return matchOrder(b.nbSiblings(), a.nbSiblings());
}

int SortByAscendingArrays(const FaceKeySet& a, const FaceKeySet& b, void*) noexcept
{
    // Must come before the dereferences below, as begin() of an empty set points at no key. Past
    // it only the lowest keys count, so {2, 5} and {2, 9} compare as 0.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    return matchOrder(*a.begin(), *b.begin());
}
