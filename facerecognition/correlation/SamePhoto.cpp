// The manager's same-photo tests and match-record lookups.
#include "facerecognition/FaceRecognitionManager.hpp"

#include <algorithm>

// Decides whether two faces share an owner, and builds the photo and record searches on that one
// test. The test is not symmetric, so the searches pass the face asked about first and the list
// entry second. Lists are scanned in order, null entries are skipped, and records are returned as
// pointers borrowed from the list.
bool FaceRecognitionManager::_face(const FaceRecognitionInfo& face, const FaceRecognitionInfo& hasSameOwnerAsFace) noexcept
{
    // The first face's owner UUID decides; without one the owner numbers do,
    // whatever the second face holds.
    if (face.ownerUUID())
        return hasSameOwnerAsFace.ownerUUID() && *hasSameOwnerAsFace.ownerUUID() == *face.ownerUUID();
    return face.owner() == hasSameOwnerAsFace.owner();
}

bool FaceRecognitionManager::_samePhotoAsFace(const FaceRecognitionInfo& face, const FaceRecognitionInfoList& inFaces) noexcept
{
    return std::any_of(inFaces.begin(), inFaces.end(), [&](const auto& other) { return other && _face(face, *other); });
}

FaceRecognitionInfoList FaceRecognitionManager::_setWithSamePhotoAsFace(const FaceRecognitionInfo& face,
    const FaceRecognitionInfoList& inFaces)
{
    // Keeps the order of inFaces; the face itself is included when the list holds it.
    FaceRecognitionInfoList same;
    for (const auto& other : inFaces)
        if (other && _face(face, *other))
            same.push_back(other);
    return same;
}

MatchInfo* FaceRecognitionManager::_matchInfoWithFace(const FaceRecognitionInfo& face,
    const MatchInfoList& inMatchInfos, bool testFaceKey) noexcept
{
    for (const auto& record : inMatchInfos) {
        const FaceRecognitionInfo* candidate = record ? record->face().get() : nullptr;
        // The same object matches in either mode; an equal key counts only with testFaceKey. The
        // first record that passes wins, even if a later one is the very same face.
        if (candidate && (candidate == &face || (testFaceKey && candidate->faceKey() == face.faceKey())))
            return record.get();
    }
    return nullptr;
}

MatchInfo* FaceRecognitionManager::_matchInfoWithSameFaceOwnerAsFace(const FaceRecognitionInfo& face,
    const MatchInfoList& inMatchInfos) noexcept
{
    for (const auto& record : inMatchInfos)
        if (record && record->face() && _face(face, *record->face()))
            return record.get();
    return nullptr;
}
