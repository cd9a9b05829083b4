#pragma once
// CorrelationAlbumInfo: one kit album (1000 users × 10 face data) with two
// indexes: face key → the kit users holding that person's faces, and kit
// user → the face records whose data were registered under it, both ordered
// by key and, among equal keys, by insertion (registration order, which is
// the kit's data-number order of a user). A user index is the kit's count of
// users when the user was opened. An album set is an ordered list of records,
// grown at its end and emptied or released as a whole; the manager's album
// operations work on sets in order.
// Ownership: the record owns its kit album (deleted with the record) and a
// reference to every face record in its user map; the face records are the
// host's, and re-keying changes their face keys.
// Threads: confined; the manager uses a run's albums under its kit lock.
#include "facekit/Okao.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include <cstdint>
#include <map>
#include <vector>

class CorrelationAlbumInfo : public fnd::Object {
public:
    using FaceKeyToUserIndexMap = std::multimap<uint64_t, uint64_t>;
    using UserIndexToFaceRecognitionInfoMap = std::multimap<uint64_t, fnd::Ref<FaceRecognitionInfo>>;

    /// A record over a new album of `kit` (1000 users, 10 data each); the
    /// album handle is null when the kit could not make one, and every kit
    /// call on it then fails.
    static fnd::Ref<CorrelationAlbumInfo> create(const facekit::FaceKit& kit);
    ~CorrelationAlbumInfo() override;

    HALBUM hAlbum() const noexcept { return m_hAlbum; }
    /// Only stores the handle.
    void setHAlbum(HALBUM v) noexcept { m_hAlbum = v; }
    FaceKeyToUserIndexMap& faceKeyToUserIndexMap() noexcept { return m_faceKeyToUserIndexMap; }
    const FaceKeyToUserIndexMap& faceKeyToUserIndexMap() const noexcept { return m_faceKeyToUserIndexMap; }
    UserIndexToFaceRecognitionInfoMap& userIndexToFaceRecognitionInfoMap() noexcept
    {
        return m_userIndexToFaceRecognitionInfoMap;
    }
    const UserIndexToFaceRecognitionInfoMap& userIndexToFaceRecognitionInfoMap() const noexcept
    {
        return m_userIndexToFaceRecognitionInfoMap;
    }
    /// "<CorrelationAlbumInfo: address>".
    fnd::String description() const override;

private:
    explicit CorrelationAlbumInfo(const facekit::FaceKit& kit) : kit_(kit) { }
    const facekit::FaceKit& kit_;
    HALBUM m_hAlbum = nullptr;
    FaceKeyToUserIndexMap m_faceKeyToUserIndexMap;
    UserIndexToFaceRecognitionInfoMap m_userIndexToFaceRecognitionInfoMap;
};

/// An album set, in creation order.
using CorrelationAlbumSet = std::vector<fnd::Ref<CorrelationAlbumInfo>>;
