#pragma once
// Handle records shared by the kits: every handle carries a live marker, the
// kit that made it and its kind, so that each operation can refuse null,
// deleted-in-this-session, foreign or wrong-kind handles with a code.
// Ownership: the Create operations allocate records, the Delete operations
// free them. Threads: a handle is confined to one thread at a time.
#include "facekit/Okao.hpp"
#include <cstdint>

enum class OkaoKitId : uint32_t { OpenCV = 0x4F43564B, Fake = 0x46414B45 };
enum class OkaoKind : uint32_t { Detection = 1, DtResult, Pointer, PtResult, FaceData, Album };

struct OkaoHandleRecord {
    static constexpr uint32_t kLive = 0x4F4B414F;
    OkaoHandleRecord(OkaoKitId k, OkaoKind n) : kit(k), kind(n) { }
    virtual ~OkaoHandleRecord() { marker = 0; }
    OkaoHandleRecord(const OkaoHandleRecord&) = delete;
    OkaoHandleRecord& operator=(const OkaoHandleRecord&) = delete;
    uint32_t marker = kLive;
    OkaoKitId kit;
    OkaoKind kind;
};

namespace facekit::detail {

/// The record behind `handle` as a T, or null when the handle is null, not
/// live, of another kit or of another kind.
template<class T>
T* handleAs(OkaoHandleRecord* handle) noexcept
{
    if (!handle || handle->marker != OkaoHandleRecord::kLive || handle->kit != T::kKit || handle->kind != T::kKind)
        return nullptr;
    return static_cast<T*>(handle);
}

/// Deletes a handle of type T; OKAO_ERR_HANDLE when it is not one.
template<class T>
OKAO_INT32 deleteHandle(OkaoHandleRecord* handle) noexcept
{
    T* record = handleAs<T>(handle);
    if (!record)
        return OKAO_ERR_HANDLE;
    delete record;
    return OKAO_NORMAL;
}

} // namespace facekit::detail
