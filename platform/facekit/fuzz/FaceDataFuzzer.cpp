// Fuzzes stored face-data bytes: load them, register them in a small album
// and identify them against it. Foreign bytes must give a code, never a crash.
#include "facekit/Okao.hpp"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HFEATURE fd = OKAO_CreateFaceData();
    HALBUM album = OKAO_CreateAlbum(4, 2);
    if (fd && album && OKAO_SetFaceDataBuffer(fd, data, uint32_t(size)) == OKAO_NORMAL) {
        OKAO_RegistAlbum(album, fd, 1, 0);
        OKAO_INT32 users[2], scores[2], count = 0;
        OKAO_Identify(album, fd, 2, users, scores, &count);
    }
    OKAO_DeleteAlbum(album);
    OKAO_DeleteFaceData(fd);
    return 0;
}
