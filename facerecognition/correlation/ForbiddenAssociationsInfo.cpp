// The forbidden associations: adding, testing, re-keying and describing key sets.
#include "facerecognition/correlation/ForbiddenAssociationsInfo.hpp"

#include "fnd/Format.hpp"
#include <algorithm>

// Holds the key sets in a plain vector and answers by linear scan. Each method that touches the
// vector locks mutex_ itself, and std::mutex is not recursive, so none of them may call another
// locking method while it holds the lock; description() calls only the static text helper.
fnd::Ref<ForbiddenAssociationsInfo> ForbiddenAssociationsInfo::forbiddenAssociationsInfo()
{
    return fnd::Ref<ForbiddenAssociationsInfo>::adopt(new ForbiddenAssociationsInfo());
}

void ForbiddenAssociationsInfo::addAssociationWithFaceKeysFromFaces(const FaceRecognitionInfoList& faces)
{
    // Faces sharing a key collapse into one entry: keys 7, 7, 9 give {7, 9}. The faces are read
    // before the lock is taken, so the mutex covers only the vector.
    FaceKeySet keys;
    for (const auto& face : faces)
        if (face)
            keys.insert(face->faceKey());
    if (keys.empty())
        return;
    std::lock_guard guard(mutex_);
    if (std::find(forbiddenAssociations_.begin(), forbiddenAssociations_.end(), keys) == forbiddenAssociations_.end())
        forbiddenAssociations_.push_back(std::move(keys));
}

bool ForbiddenAssociationsInfo::testAssociationWithFaceKey(uint64_t faceKey, uint64_t andFaceKey) const
{
    std::lock_guard guard(mutex_);
    return std::any_of(forbiddenAssociations_.begin(), forbiddenAssociations_.end(),
        [&](const FaceKeySet& s) { return s.count(faceKey) && s.count(andFaceKey); });
}

uint64_t ForbiddenAssociationsInfo::changeFaceKey(uint64_t faceKey, uint64_t toFaceKey)
{
    std::lock_guard guard(mutex_);
    uint64_t changed = 0;
    // Counts sets, not keys. When a set already holds toFaceKey the insert adds nothing and the
    // set shrinks: {3, 5} with 3 changed to 5 becomes {5}.
    for (FaceKeySet& s : forbiddenAssociations_)
        if (s.erase(faceKey)) {
            s.insert(toFaceKey);
            ++changed;
        }
    return changed;
}

void ForbiddenAssociationsInfo::clear()
{
    std::lock_guard guard(mutex_);
    forbiddenAssociations_.clear();
}

std::optional<FaceKeySet> ForbiddenAssociationsInfo::_containsAssociation(const FaceKeySet& association) const
{
    std::lock_guard guard(mutex_);
    auto it = std::find(forbiddenAssociations_.begin(), forbiddenAssociations_.end(), association);
    if (it == forbiddenAssociations_.end())
        return std::nullopt;
    return *it;
}

fnd::String ForbiddenAssociationsInfo::_descriptionOfAssociation(const FaceKeySet& association)
{
    std::string text;
    // The still empty text marks the first key, so {3, 12} gives "3:12".
    for (uint64_t key : association)
        text += fnd::format(text.empty() ? "%lu" : ":%lu", key).str();
    return fnd::String(text);
}

std::vector<FaceKeySet> ForbiddenAssociationsInfo::associations() const
{
    std::lock_guard guard(mutex_);
    return forbiddenAssociations_;
}

fnd::String ForbiddenAssociationsInfo::description() const
{
    std::lock_guard guard(mutex_);
    // The new order stays in the vector, so associations() shows it afterwards. Sets with the same
    // lowest key keep their relative order.
    std::stable_sort(forbiddenAssociations_.begin(), forbiddenAssociations_.end(),
        [](const FaceKeySet& a, const FaceKeySet& b) { return SortByAscendingArrays(a, b, nullptr) < 0; });
    std::string list;
    for (const FaceKeySet& s : forbiddenAssociations_)
        list += _descriptionOfAssociation(s).str() + "\n";
    return fnd::format("<%@: %08p>\n%@", fnd::String("ForbiddenAssociationsInfo"), static_cast<const void*>(this),
        fnd::String(list));
}
