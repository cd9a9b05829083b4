// The similar-faces run: seed people registered in seed albums, candidate
// people's recent faces identified against them, the best face per photo
// reported and answered best first. Kit failures are logged with
// subcategory "Testing " (with its trailing blank).
#include "facerecognition/FaceRecognitionManager.hpp"

#include "facerecognition/FRMConsoleLog.hpp"
#include "fnd/AutoreleasePool.hpp"
#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Searches for people who resemble a set of seed faces. A run goes begin, one or more seed
// additions, searches, end; seedFaces_, seedCorrelationAlbums_ and excludedFaceKeys_ carry its
// state between the calls under the kit lock. A search asks the host for each key's recent faces,
// scores them against the seed albums and keeps one record per photo. Strong finds join the seeds,
// and weak ones exclude their key for the rest of the run.
constexpr int kSimilarFacesPhase = 5;

// Turns a missing list into an empty one and drops null entries, so the loops below can
// dereference each face unchecked.
FaceRecognitionInfoList presentFaces(std::optional<FaceRecognitionInfoList> faces)
{
    FaceRecognitionInfoList present;
    if (faces)
        for (auto& face : *faces)
            if (face)
                present.push_back(std::move(face));
    return present;
}

} // namespace

void FaceRecognitionManager::beginSimilarFacesWithDelegate(FaceRecognitionDelegate* delegate, void* context)
{
    {
        // The run's fields are replaced under the kit lock, so that a search
        // still running on another thread never sees them change under it.
        std::lock_guard guard(*OKAOLock_);
        seedFaces_.clear();
        seedCorrelationAlbums_.clear();
        excludedFaceKeys_.clear();
    }
    if (delegate)
        delegate->faceRecognitionDidStart(this, kSimilarFacesPhase, context);
}

void FaceRecognitionManager::endSimilarFacesWithDelegate(FaceRecognitionDelegate* delegate, void* context)
{
    // The host is told before the lock is taken and while the run's seeds are still in place.
    if (delegate)
        delegate->faceRecognitionDidEnd(this, kSimilarFacesPhase, context);
    std::lock_guard guard(*OKAOLock_);
    excludedFaceKeys_.clear();
    seedCorrelationAlbums_.clear();
    seedFaces_.clear();
}

void FaceRecognitionManager::similarFacesAddSeedFaceKey(uint64_t seedFaceKey, const FaceKeySet* excludeFaceKeys,
    FaceRecognitionDelegate* delegate, void* context)
{
    if (!delegate)
        return;
    // The host is asked before the kit lock is taken, so the lock covers only the registration
    // below.
    const FaceRecognitionInfoList recent = presentFaces(delegate->recentFacesWithFaceKey(seedFaceKey, 0, this, context));

    // One representative per initial face key: the first face carrying it.
    std::map<uint64_t, uint64_t> perInitialKey;
    FaceRecognitionInfoList representatives;
    // The map creates a count of 0 for a new key, so only the first face of each initial key
    // passes. The map's size is then the number of distinct initial keys.
    for (const auto& face : recent)
        if (perInitialKey[face->initialFaceKey()]++ == 0)
            representatives.push_back(face);
    const uint64_t m = perInitialKey.size();
    double threshold = similarFacesTestThreshold();
    // Each bound passed adds 25.0, so more varied seeds demand a higher score: 35 distinct keys
    // pass 10, 20 and 30 and add 75.0, while exactly 10 add nothing.
    for (uint64_t bound : { 10, 20, 30, 40, 50, 100 })
        if (m > bound)
            threshold += 25.0;

    std::lock_guard guard(*OKAOLock_);
    // Each call overwrites the value, so the seed key added last sets the threshold for the
    // searches that follow.
    similarFacesAdjustedTestThreshold_ = threshold;
    const FaceRecognitionInfoList& used = recent.size() > maxCorrelatedFacesPerPerson() ? representatives : recent;
    for (const auto& face : used) {
        if (std::any_of(seedFaces_.begin(), seedFaces_.end(), [&](const auto& s) { return s.get() == face.get(); }))
            continue;
        _addFace(face.get(), seedCorrelationAlbums_);
        // Inserting at the front keeps the first face ever added at the back, where the search
        // looks for the oldest seed.
        seedFaces_.insert(seedFaces_.begin(), face);
    }
    if (excludeFaceKeys)
        excludedFaceKeys_.insert(excludeFaceKeys->begin(), excludeFaceKeys->end());
}

std::optional<MatchInfoList> FaceRecognitionManager::similarFacesWithKeys(const std::vector<uint64_t>& keys,
    const fnd::Object*, FaceRecognitionDelegate* delegate, void* context)
{
    std::lock_guard guard(*OKAOLock_);
    // No answer at all means that no search took place; a search without finds returns an empty
    // list.
    if (seedFaces_.empty() || !delegate)
        return std::nullopt;
    MatchInfoList found;
    const uint64_t n = keys.size();
    bool stop = false;
    for (uint64_t i = 0; i < n && !stop; ++i) {
        fnd::AutoreleasePool pool;
        const uint64_t key = keys[i];
        const FaceRecognitionInfoList recent
            = presentFaces(delegate->recentFacesWithFaceKey(key, maxCorrelatedFacesPerPerson(), this, context));
        // Five recent faces give four siblings.
        const int64_t siblings = int64_t(recent.size()) - 1;
        for (const auto& face : recent) {
            // Strong finds are put into seedFaces_ below, so other faces from their photos are
            // skipped here as well.
            if (_samePhotoAsFace(*face, seedFaces_) || excludedFaceKeys_.count(face->faceKey()) || !face->faceData()
                || face->faceData()->length() == 0)
                continue;
            HFEATURE handle = loadedFaceData(*face, "Testing ", 4);
            // Gives up this key's remaining faces only; progress is still reported and the next
            // key follows.
            if (!handle)
                break;
            OKAO_INT32 q = 0;
            for (const auto& album : seedCorrelationAlbums_)
                q = std::max(q, identifyBest(album->hAlbum(), handle, "Testing "));
            // Freed as soon as the scores are taken, ahead of the branches and the break below.
            kit_.DeleteFaceData(handle);
            const double score = q / 1000.0;
            // The run's last seed-added face is the oldest, named as the seed of every find.
            FaceRecognitionInfo* oldest = seedFaces_.back().get();
            // Thresholds are compared on the kit's scale and records hold the scaled value: q =
            // 640 is stored as 0.64.
            if (q >= similarFacesAdjustedTestThreshold_) {
                if (MatchInfo* earlier = _matchInfoWithSameFaceOwnerAsFace(*face, found)) {
                    // An equal score leaves the earlier face of the photo in place.
                    if (score > earlier->OKAOScore()) {
                        std::string debug;
                        // Called before the record changes, while earlier->face() is still the
                        // face being replaced.
                        delegate->replacedSimilarFace(earlier->face().get(), face.get(), oldest, score, debug, this,
                            context);
                        earlier->setFace(face);
                        earlier->setOKAOScore(score);
                        earlier->setNbSiblings(siblings);
                    }
                } else {
                    found.push_back(MatchInfo::matchInfoWithFace(face, score, 0.0, siblings));
                    std::string debug;
                    delegate->addedSimilarFace(face.get(), oldest, score, debug, this, context);
                }
            }
            if (q > maxCorrelationThreshold()) {
                // Registered under the oldest seed's person, then given its own key back.
                const uint64_t own = face->faceKey();
                face->setFaceKey(oldest->faceKey());
                _addFace(face.get(), seedCorrelationAlbums_);
                face->setFaceKey(own);
                seedFaces_.insert(seedFaces_.begin(), face);
            }
            // One face this weak rules out the whole person: the key stays excluded in later
            // searches of the run, though a record already found for it remains.
            if (q <= similarFacesDropThreshold()) {
                excludedFaceKeys_.insert(key);
                break;
            }
        }
        delegate->faceRecognitionProcessedItemAtIndex(i, n, kSimilarFacesPhase, &stop, this, context);
    }
    // Equal scores stay in the order in which they were found.
    std::stable_sort(found.begin(), found.end(),
        [](const auto& a, const auto& b) { return SortByDescendingScores(*a, *b, nullptr) < 0; });
    return found;
}
