// The correlation pass: opening and closing a run, matching each photo face
// against the run's albums with the adaptive threshold, arbitrating the faces
// of one photo, putting the accepted pairs to the host and registering the
// photo's faces. Kit failures are logged with subcategory "Matching".
#include "facerecognition/FaceRecognitionManager.hpp"

#include "facerecognition/FRMConsoleLog.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/Format.hpp"
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Joins the faces of each photo to people seen in earlier photos. For one photo, the pass finds
// matches for its faces, settles rival claims to the same earlier face, asks the delegate about
// each remaining pair, and only then registers the faces, so faces of one photo are not matched
// against each other. The run's albums outlive a pass and are emptied by
// endCorrelationWithDelegate. performCorrelationOfFacesInPhotos holds the kit lock while
// _newFacesMatchingSeedFace takes it again, so that lock must allow nesting on one thread.
constexpr int kCorrelationRunPhase = 2;
constexpr int kCorrelationPassPhase = 3;
// Both the size of the result arrays and the limit given to the kit; the two must agree.
constexpr OKAO_INT32 kMaxCandidates = 20;

// `v` truncated to an unsigned integer; 0 for NaN and negative values.
uint64_t truncatedThreshold(double v) noexcept
{
    if (!(v > 0))
        return 0;
    // This is 2 to the power 64, the first double too large for the conversion below, which would
    // be undefined from here on.
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(v);
}

// Whether threshold t exceeds the kit score s.
bool thresholdAbove(uint64_t t, OKAO_INT32 s) noexcept
{
    // The sign is tested first: cast to unsigned, -1 would become the largest score there is.
    return s < 0 || t > uint64_t(s);
}

} // namespace

// Raises the bar as a person gathers faces. With standard 700, maximum 800, nominal 10 and most
// 30, a count of 20 gives 700 + 10/20 * 100 = 750; counts up to 10 give 700 and counts from 30
// give 800.
double FaceRecognitionManager::correlationThresholdForFaceCount(uint64_t faceCount) const noexcept
{
    const double standard = standardCorrelationThreshold(), maximum = maxCorrelationThreshold();
    const uint64_t nominal = nominalCorrelatedFacesPerPerson(), most = maxCorrelatedFacesPerPerson();
    // With equal counts the ramp has no width: standard below the count, maximum from it on.
    if (most == nominal)
        return faceCount < nominal ? standard : maximum;
    const double excess = double(int64_t(faceCount - nominal)); // signed, as the count may be below nominal
    double T = standard + excess / (double(most) - double(nominal)) * (maximum - standard);
    T = std::fmin(T, maximum);
    // Applied last, so the standard wins should the maximum be set below it.
    return std::fmax(T, standard);
}

void FaceRecognitionManager::beginCorrelationWithDelegate(FaceRecognitionDelegate* delegate, void* context)
{
    if (delegate)
        delegate->faceRecognitionDidStart(this, kCorrelationRunPhase, context);
}

void FaceRecognitionManager::endCorrelationWithDelegate(FaceRecognitionDelegate* delegate, void* context)
{
    forbiddenAssociations_->clear();
    {
        // Emptying the set can delete kit albums, so it needs the kit lock. The inner scope frees
        // the lock before the delegate is called.
        std::lock_guard guard(*OKAOLock_);
        correlationAlbums_.clear();
    }
    if (delegate)
        delegate->faceRecognitionDidEnd(this, kCorrelationRunPhase, context);
}

// Returns false without a delegate or when the delegate asked to stop, and true otherwise, even
// for no photos. The delegate's calls during the pass run with the kit lock held.
bool FaceRecognitionManager::performCorrelationOfFacesInPhotos(void* photos, FaceRecognitionDelegate* delegate,
    void* context)
{
    if (!delegate)
        return false;
    fnd::AutoreleasePool pool;
    std::lock_guard guard(*OKAOLock_);
    const uint64_t count = delegate->numberOfPhotos(photos, this, kCorrelationPassPhase, context);
    bool stop = false;
    for (uint64_t i = 0; i < count && !stop; ++i) {
        // Drained after each photo, so temporaries do not pile up over a long pass.
        fnd::AutoreleasePool photoPool;
        void* userInfo = nullptr;
        if (void* photo = delegate->photoAtIndex(i, photos, &userInfo, this, kCorrelationPassPhase, context)) {
            FaceRecognitionInfoList faces;
            for (auto& face : delegate->facesOfPhoto(photo, true, this, context))
                if (face)
                    faces.push_back(std::move(face));
            if (!faces.empty()) {
                // Entered before any pair is decided, because the test before makeFace consults
                // these associations.
                forbiddenAssociations_->addAssociationWithFaceKeysFromFaces(faces);

                // Match and arbitrate: at most one earlier face per photo face,
                // and no earlier face claimed by two faces of the photo.
                FaceMapTable candidates;
                MatchInfoList accepted;
                for (const auto& face : faces) {
                    MatchInfoList records;
                    _newFacesMatchingSeedFace(face.get(), correlationAlbums_, &records, delegate, context);
                    FaceRecognitionInfoList matched;
                    if (!records.empty()) {
                        auto best = records.begin();
                        // The strict comparison keeps the earliest record among equal scores.
                        for (auto it = records.begin(); it != records.end(); ++it)
                            if ((*it)->score() > (*best)->score())
                                best = it;
                        fnd::Ref<MatchInfo> record = *best;
                        matched.push_back(record->face());
                        MatchInfo* earlier = _matchInfoWithFace(*record->face(), accepted, false);
                        if (!earlier) {
                            accepted.push_back(record);
                        } else if (record->hasBetterScoresThanMatchInfo(*earlier)) {
                            // The photo face that held this match loses it and is not given its
                            // next best one; with an empty set it proposes no join below.
                            if (FaceRecognitionInfo* holder = earlier->keyForSameFaceInMapTable(candidates))
                                for (auto& [photoFace, set] : candidates)
                                    if (photoFace.get() == holder)
                                        std::erase_if(set, [&](const auto& f) { return f.get() == record->face().get(); });
                            // Comes after the use of `earlier`, since this list may hold the last
                            // reference to it.
                            std::erase_if(accepted, [&](const auto& r) { return r.get() == earlier; });
                            accepted.push_back(record);
                        } else {
                            matched.clear(); // the face that came first keeps the earlier face
                        }
                    }
                    // Faces without a match are entered as well, because the loop below also
                    // completes and registers them.
                    candidates.emplace_back(face, std::move(matched));
                }

                // Decide, in the delegate's order of the photo's faces.
                for (const auto& [face, set] : candidates) {
                    if (!set.empty()) {
                        FaceRecognitionInfo* earlier = set.front().get();
                        // Read now rather than during matching: a join made for a previous face of
                        // this photo may have re-keyed the earlier face.
                        const uint64_t earlierKey = earlier->faceKey(), faceKey = face->faceKey();
                        if (earlierKey != faceKey
                            && !forbiddenAssociations_->testAssociationWithFaceKey(earlierKey, faceKey)) {
                            const uint64_t answer = delegate->makeFace(earlier, face.get(), this, context);
                            // Only a join the host made moves the keys: a refused
                            // join leaves both people's associations apart.
                            if (answer == faceKey) {
                                // The associations and the albums must move together. With keys 5
                                // and 9, the users of 5 pass to 9, so registering the photo face
                                // below finds that person's users.
                                forbiddenAssociations_->changeFaceKey(earlierKey, faceKey);
                                _changeFaceKey(earlierKey, faceKey, correlationAlbums_);
                            }
                        }
                    }
                    delegate->completedCorrelationOfFace(face.get(), this, context);
                    // Follows the join, so the face is filed under the key it ends up sharing.
                    _addFace(face.get(), correlationAlbums_);
                }
            }
            delegate->releasePhoto(photo, userInfo, this, kCorrelationPassPhase, context);
        }
        // Reported for skipped photos too. A stop takes effect between photos, after the current
        // one is fully handled and released.
        delegate->faceRecognitionProcessedItemAtIndex(i, count, kCorrelationPassPhase, &stop, this, context);
    }
    return !stop;
}

// Returns at most one matching face per album, in album order, with the records in the same order.
// When the seed has no data or cannot be loaded, matchInfos is left as the caller passed it.
FaceRecognitionInfoList FaceRecognitionManager::_newFacesMatchingSeedFace(FaceRecognitionInfo* seedFace,
    CorrelationAlbumSet& inCorrelationAlbums, MatchInfoList* matchInfos, FaceRecognitionDelegate* delegate,
    void* context)
{
    FaceRecognitionInfoList matched;
    MatchInfoList records;
    if (!seedFace || !seedFace->faceData() || seedFace->faceData()->length() == 0)
        return matched;
    std::lock_guard guard(*OKAOLock_);
    HFEATURE handle = loadedFaceData(*seedFace, "Matching", 3);
    if (!handle)
        return matched;
    const double minimum = minCorrelationThreshold();
    OKAO_INT32 best = 0;
    for (const auto& album : inCorrelationAlbums) {
        OKAO_INT32 users[kMaxCandidates] = {}, scores[kMaxCandidates] = {}, count = 0;
        const OKAO_INT32 code = kit_.Identify(album->hAlbum(), handle, kMaxCandidates, users, scores, &count);
        if (code != OKAO_NORMAL) {
            FRMConsoleLog("Face", "Matching", "OKAO_Identify(%08p) failed with %ld",
                static_cast<const void*>(album->hAlbum()), int64_t(code));
            // A failing album is skipped; the others are still searched.
            continue;
        }
        // Keeps the loop inside the arrays whatever count comes back.
        count = std::clamp<OKAO_INT32>(count, 0, kMaxCandidates);
        bool acceptedHere = false;
        for (OKAO_INT32 c = 0; c < count && !acceptedHere; ++c) {
            const uint64_t user = uint64_t(users[c]);
            const OKAO_INT32 s = scores[c];
            double T = standardCorrelationThreshold();
            bool first = true;
            auto [from, to] = album->userIndexToFaceRecognitionInfoMap().equal_range(user);
            for (auto it = from; it != to; ++it) {
                FaceRecognitionInfo* record = it->second.get();
                if (first) {
                    // Worked out once per user, as a user's faces share one key. The count spans
                    // all albums, since a person's users may be spread over several.
                    T = correlationThresholdForFaceCount(_numberOfFacesWithFaceKey(record->faceKey(), inCorrelationAlbums));
                    first = false;
                }
                // Noted before the filters below, so the seed's best score may belong to a face
                // that is then rejected.
                if (s > best) {
                    best = s;
                    seedFace->setFaceBestCorrelationScore(s / 1000.0);
                    seedFace->setBestCorrelatedFace(record);
                }
                // `break` gives up the whole user and goes on to the next candidate, since score
                // and key are the same for its other faces.
                if (s < minimum || record->faceKey() == seedFace->faceKey())
                    break;
                if (_face(*record, *seedFace) && record->faceIndex() != seedFace->faceIndex())
                    break;
                std::string debug;
                const double p = _preCorrelateBaseFace(*seedFace, *record, &debug);
                uint64_t t = truncatedThreshold(T);
                // A likelihood p above 0.5 lowers the bar linearly from T towards the minimum.
                // With T 750, minimum 600 and p 0.75 it drops to 750 - 150 * 0.5 = 675, so a score
                // of 690 passes; p 1 gives 600.
                if (thresholdAbove(t, s) && p > 0.5)
                    t = truncatedThreshold(T - (T - minimum) * (2 * p - 1));
                if (std::any_of(matched.begin(), matched.end(), [&](const auto& m) {
                        return _face(*m, *record) && m->faceIndex() != record->faceIndex();
                    }))
                    break;
                // Goes on to the user's next face, because p, and with it the bar, depends on the
                // face compared.
                if (thresholdAbove(t, s))
                    continue;
                debug += fnd::format(" {OKAO match ≥ %lu}", t).str();
                if (delegate)
                    delegate->logCorrelateTestFace(record, seedFace, s / 1000.0, debug, this, context);
                matched.push_back(it->second);
                records.push_back(MatchInfo::matchInfoWithFace(it->second, s / 1000.0, 0.0, -1));
                // Ends the candidate loop, so the album yields this one match and the search moves
                // to the next album.
                acceptedHere = true;
                break;
            }
        }
    }
    kit_.DeleteFaceData(handle);
    if (matchInfos)
        *matchInfos = std::move(records);
    return matched;
}
