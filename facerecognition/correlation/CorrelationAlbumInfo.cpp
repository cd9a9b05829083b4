// The correlation album record: its kit album and its release.
#include "facerecognition/correlation/CorrelationAlbumInfo.hpp"

#include "fnd/Format.hpp"

// Ties a kit album to the life of its record: create stores whatever handle the kit returns, null
// included, and the destructor deletes it after dropping the face references.
fnd::Ref<CorrelationAlbumInfo> CorrelationAlbumInfo::create(const facekit::FaceKit& kit)
{
    auto album = fnd::Ref<CorrelationAlbumInfo>::adopt(new CorrelationAlbumInfo(kit));
    album->setHAlbum(kit.CreateAlbum(OKAO_MAX_USERS, OKAO_MAX_USER_DATA));
    return album;
}

CorrelationAlbumInfo::~CorrelationAlbumInfo()
{
    m_userIndexToFaceRecognitionInfoMap.clear();
    m_faceKeyToUserIndexMap.clear();
    // Uses the kit by reference, so the kit must outlive the record.
    if (m_hAlbum)
        kit_.DeleteAlbum(m_hAlbum);
    m_hAlbum = nullptr;
}

fnd::String CorrelationAlbumInfo::description() const
{
    return fnd::format("<%@: %08p>", fnd::String("CorrelationAlbumInfo"), static_cast<const void*>(this));
}
