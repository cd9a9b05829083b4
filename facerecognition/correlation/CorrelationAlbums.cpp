// The manager's album-set operations: adding, counting, listing and re-keying
// faces, and the two one-shot queries (scratch identification and the
// reverse check). Log lines: category "Face", subcategory "Matching" (adding,
// the reverse check) or "Testing" (scratch identification).
#include "facerecognition/FaceRecognitionManager.hpp"

#include "facerecognition/FRMConsoleLog.hpp"
#include "fnd/AutoreleasePool.hpp"
#include <algorithm>
#include <limits>

namespace {

// Keeps each album's two indexes in step with what is registered in the kit. _addFace picks a user
// slot, registers the data and only then fills the indexes; the listing and counting calls go from
// face key to users and from users to faces. _changeFaceKey moves users to another key without
// touching the kit's registrations. The one-shot queries build a scratch set through _addFace,
// identify one face against it and drop the set on return.
constexpr uint64_t kAlbumNotFound = uint64_t(std::numeric_limits<int64_t>::max());

// The bytes of the face's data, or null when it has none.
const fnd::Data* faceDataBytesOf(const FaceRecognitionInfo& face)
{
    const auto& data = face.faceData();
    return data && data->length() > 0 ? data.get() : nullptr;
}

} // namespace

// Hands a new kit handle to the caller, who must release it with DeleteFaceData. On failure the
// handle is already deleted, the reason is logged and null is returned. A face without data is
// passed on as null with length 0, leaving the verdict to the kit. `which` only changes the log
// text.
HFEATURE FaceRecognitionManager::loadedFaceData(const FaceRecognitionInfo& face, std::string_view subcategory, int which)
{
    HFEATURE handle = kit_.CreateFaceData();
    if (!handle) {
        FRMConsoleLog("Face", subcategory, "OKAO_CreateFaceData() failed");
        return nullptr;
    }
    const fnd::Data* data = face.faceData().get();
    const uint8_t* bytes = data ? data->bytes() : nullptr;
    const uint64_t length = data ? uint64_t(data->length()) : 0;
    // Lengths past the kit's 32-bit size are refused without handing them over.
    OKAO_INT32 code = length > UINT32_MAX ? OKAO_ERR_PARAM : kit_.SetFaceDataBuffer(handle, bytes, uint32_t(length));
    if (code != OKAO_NORMAL) {
        const std::string format = "OKAO_SetFaceDataBuffer" + std::to_string(which) + "(%08p,%08p,%lu b) failed with %ld";
        FRMConsoleLog("Face", subcategory, format, static_cast<const void*>(handle), static_cast<const void*>(bytes),
            length, int64_t(code));
        kit_.DeleteFaceData(handle);
        return nullptr;
    }
    return handle;
}

// Asks for a single candidate and returns its raw kit score. A kit failure and an empty result
// both give -1, because 0 could be a real score.
OKAO_INT32 FaceRecognitionManager::identifyBest(HALBUM album, HFEATURE faceData, std::string_view subcategory)
{
    OKAO_INT32 user = 0, score = 0, count = 0;
    const OKAO_INT32 code = kit_.Identify(album, faceData, 1, &user, &score, &count);
    if (code != OKAO_NORMAL) {
        FRMConsoleLog("Face", subcategory, "OKAO_Identify(%08p) failed with %ld", static_cast<const void*>(album),
            int64_t(code));
        return -1;
    }
    return count >= 1 ? score : -1;
}

// Returns true only once the kit has registered the data. The indexes are written last, so a
// failure on the way leaves them unchanged, though an empty album may have been appended to the
// set.
bool FaceRecognitionManager::_addFace(FaceRecognitionInfo* face, CorrelationAlbumSet& toCorrelationAlbums)
{
    if (!face || !faceDataBytesOf(*face))
        return false;
    if (toCorrelationAlbums.empty())
        toCorrelationAlbums.push_back(CorrelationAlbumInfo::create(kit_));
    const uint64_t key = face->faceKey();

    // A user of the face's person with room, else a new user.
    CorrelationAlbumInfo* chosen = nullptr;
    uint64_t user = 0, dataNumber = 0;
    for (const auto& album : toCorrelationAlbums) {
        auto [first, last] = album->faceKeyToUserIndexMap().equal_range(key);
        // Takes the first user of this key with a free slot. A person can own several users: once
        // one holds 10 data, the eleventh face opens another under the same key.
        for (auto it = first; it != last && !chosen; ++it) {
            OKAO_INT32 count = 0;
            const OKAO_INT32 code = kit_.QueryRegistUserDataNum(album->hAlbum(), OKAO_INT32(it->second), &count);
            if (code != OKAO_NORMAL || count < 0) {
                FRMConsoleLog("Face", "Matching", "OKAO_QueryRegistUserDataNum(%08p,#%lu) failed with %ld",
                    static_cast<const void*>(album->hAlbum()), it->second, int64_t(code));
                return false;
            }
            if (count < OKAO_MAX_USER_DATA) {
                chosen = album.get();
                user = it->second;
                // Data numbers run from 0 without gaps, so the present count is the next free
                // number: 3 data stored means number 3.
                dataNumber = uint64_t(count);
            }
        }
        if (chosen)
            break;
    }
    const bool newUser = !chosen;
    if (newUser) {
        for (const auto& album : toCorrelationAlbums) {
            OKAO_INT32 count = 0;
            const OKAO_INT32 code = kit_.QueryRegistUserNum(album->hAlbum(), &count);
            if (code != OKAO_NORMAL || count < 0) {
                FRMConsoleLog("Face", "Matching", "OKAO_QueryRegistUserNum(%08p) failed with %ld",
                    static_cast<const void*>(album->hAlbum()), int64_t(code));
                return false;
            }
            if (count < OKAO_MAX_USERS) {
                chosen = album.get();
                // User numbers follow the same rule: an album with 5 users opens number 5, and one
                // with 1000 is passed over.
                user = uint64_t(count);
                break;
            }
        }
        // Every album is full, so the set grows at its end and numbering starts again at 0.
        if (!chosen) {
            toCorrelationAlbums.push_back(CorrelationAlbumInfo::create(kit_));
            chosen = toCorrelationAlbums.back().get();
            user = 0;
        }
        dataNumber = 0;
    }

    HFEATURE handle = loadedFaceData(*face, "Matching", 1);
    if (!handle)
        return false;
    const OKAO_INT32 code = kit_.RegistAlbum(chosen->hAlbum(), handle, OKAO_INT32(user), OKAO_INT32(dataNumber));
    // Released before the result is tested, so both outcomes free it; the log line below prints
    // only its address.
    kit_.DeleteFaceData(handle);
    if (code != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Matching", "OKAO_RegistAlbum(%08p,%08p,#%lu,#%lu) failed with %ld",
            static_cast<const void*>(chosen->hAlbum()), static_cast<const void*>(handle), user, dataNumber,
            int64_t(code));
        return false;
    }
    // An existing user already has its key entry. A second one would make the counting call add
    // that user's faces twice.
    if (newUser)
        chosen->faceKeyToUserIndexMap().emplace(key, user);
    // Equal keys keep insertion order in a multimap, so a user's faces stay in data-number order.
    // The map holds its own reference to the face.
    chosen->userIndexToFaceRecognitionInfoMap().emplace(user, fnd::Ref<FaceRecognitionInfo>::retain(face));
    return true;
}

bool FaceRecognitionManager::_removeFace(FaceRecognitionInfo*, CorrelationAlbumSet&) const noexcept
{
    return false;
}

FaceRecognitionInfoList FaceRecognitionManager::_facesWithFaceKey(uint64_t faceKey,
    const CorrelationAlbumSet& inCorrelationAlbums) const
{
    FaceRecognitionInfoList faces;
    for (const auto& album : inCorrelationAlbums) {
        auto [first, last] = album->faceKeyToUserIndexMap().equal_range(faceKey);
        for (auto it = first; it != last; ++it) {
            auto [from, to] = album->userIndexToFaceRecognitionInfoMap().equal_range(it->second);
            // Compares by identity, so a face registered more than once is listed once, at its
            // first position.
            for (auto f = from; f != to; ++f)
                if (std::none_of(faces.begin(), faces.end(), [&](const auto& g) { return g.get() == f->second.get(); }))
                    faces.push_back(f->second);
        }
    }
    return faces;
}

// Counts registrations, not distinct faces: a person with one user of 10 faces and another of 3
// gives 13, and a face added twice counts twice.
uint64_t FaceRecognitionManager::_numberOfFacesWithFaceKey(uint64_t faceKey,
    const CorrelationAlbumSet& inCorrelationAlbums) const
{
    uint64_t count = 0;
    for (const auto& album : inCorrelationAlbums) {
        auto [first, last] = album->faceKeyToUserIndexMap().equal_range(faceKey);
        for (auto it = first; it != last; ++it)
            count += album->userIndexToFaceRecognitionInfoMap().count(it->second);
    }
    return count;
}

// Returns the number of users moved, not faces. Equal keys return 0 at once, since there is
// nothing to move.
uint64_t FaceRecognitionManager::_changeFaceKey(uint64_t faceKey, uint64_t toFaceKey,
    CorrelationAlbumSet& inCorrelationAlbums)
{
    if (faceKey == toFaceKey)
        return 0;
    uint64_t moved = 0;
    for (const auto& album : inCorrelationAlbums) {
        auto& keys = album->faceKeyToUserIndexMap();
        auto [first, last] = keys.equal_range(faceKey);
        // The users are copied out first because the erase invalidates the iterators over them.
        std::vector<uint64_t> users;
        for (auto it = first; it != last; ++it)
            users.push_back(it->second);
        keys.erase(first, last);
        for (uint64_t user : users) {
            keys.emplace(toFaceKey, user); // after the new key's present users
            ++moved;
            auto [from, to] = album->userIndexToFaceRecognitionInfoMap().equal_range(user);
            // The faces carry the key too; it must match the index, because the correlation pass
            // reads a person's key from the face.
            for (auto f = from; f != to; ++f)
                f->second->setFaceKey(toFaceKey);
        }
    }
    return moved;
}

double FaceRecognitionManager::testCorrelateFace(FaceRecognitionInfo* face, const FaceRecognitionInfoList& toFaces,
    uint64_t* bestIndex)
{
    uint64_t localIndex = 0;
    // Gives the code below one place to write, whether or not the caller wants the index.
    uint64_t& index = bestIndex ? *bestIndex : localIndex;
    // Set before the first return, so the early exits that answer 0 report "not found".
    index = kAlbumNotFound;
    if (!face)
        return 0.0;
    // Identity is settled before any kit work: a face in the list scores 1 at its own position,
    // even when it has no data.
    auto self = std::find_if(toFaces.begin(), toFaces.end(), [&](const auto& f) { return f.get() == face; });
    if (self != toFaces.end()) {
        index = uint64_t(self - toFaces.begin());
        return 1.0;
    }
    if (toFaces.empty())
        return 0.0;
    CorrelationAlbumSet scratch;
    // Null faces and faces without data are refused by _addFace, so the set can still be empty
    // afterwards.
    for (const auto& f : toFaces)
        _addFace(f.get(), scratch);
    if (scratch.empty())
        return 0.0;
    HFEATURE handle = loadedFaceData(*face, "Testing", 2);
    if (!handle)
        return 0.0;
    double answer = 0.0;
    OKAO_INT32 user = 0, score = 0, count = 0;
    const OKAO_INT32 code = kit_.Identify(scratch.back()->hAlbum(), handle, 1, &user, &score, &count);
    if (code != OKAO_NORMAL)
        FRMConsoleLog("Face", "Testing", "OKAO_Identify(%08p) failed with %ld",
            static_cast<const void*>(scratch.back()->hAlbum()), int64_t(code));
    else if (count >= 1) {
        // Kit scores are in thousandths here: 870 becomes 0.87.
        answer = score / 1000.0;
        index = uint64_t(user);
    }
    kit_.DeleteFaceData(handle);
    return answer;
}

double FaceRecognitionManager::_matchFace(FaceRecognitionInfo* face, const FaceRecognitionInfoList& withSameFaces,
    FaceRecognitionDelegate* delegate, void* context)
{
    fnd::AutoreleasePool pool;
    if (!face)
        return 0.0;
    CorrelationAlbumSet scratch;
    // Leaves out the face itself and all faces that share its key, so a hit means a different key.
    for (const auto& f : withSameFaces)
        if (f && f.get() != face && f->faceKey() != face->faceKey())
            _addFace(f.get(), scratch);
    HFEATURE handle = loadedFaceData(*face, "Matching", 2);
    if (!handle)
        return 0.0;
    double answer = 0.0;
    bool found = false;
    for (const auto& album : scratch) {
        const OKAO_INT32 score = identifyBest(album->hAlbum(), handle, "Matching");
        // The first album to reach the standard threshold decides and later ones are not asked.
        // The test against 0 keeps the -1 of identifyBest from passing, whatever the threshold.
        if (score >= 0 && score >= standardCorrelationThreshold()) {
            answer = score / 1000.0;
            found = true;
            break;
        }
    }
    kit_.DeleteFaceData(handle);
    if (found && delegate) {
        // identifyBest reports no user, so the log names the first non-null face of the list,
        // which need not be the one that matched.
        FaceRecognitionInfo* seed = nullptr;
        for (const auto& f : withSameFaces)
            if ((seed = f.get()))
                break;
        std::string debug = " {reverse pass}";
        delegate->logCorrelateTestFace(face, seed, answer, debug, this, context);
    }
    return answer;
}
