// The scripted fake face kit.
#include "facekit/FakeKit.hpp"
#include "Handles.hpp"
#include <algorithm>
#include <mutex>
#include <new>
#include <optional>

namespace {

using namespace facekit;
using namespace facekit::detail;

// One mutex covers both script and record. It is not recursive, so code that holds it must not
// call fakeFailure, fakeNote or fakeRecord, which lock it themselves.
struct FakeState {
    std::mutex mutex;
    FakeScript script;
    FakeRecord record;
};

FakeState& fakeState()
{
    // Allocated once and never deleted, so handles can still be made and deleted while other
    // static objects are being destroyed.
    static FakeState* state = new FakeState;
    return *state;
}

// Stamps each handle with the fake kit and its kind, the two values that tell it from handles of
// the OpenCV kit and from the fake's other kinds.
template<OkaoKind K>
struct FakeHandle : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::Fake;
    static constexpr OkaoKind kKind = K;
    FakeHandle() : OkaoHandleRecord(kKit, kKind) { }
};
struct FakeDetection final : FakeHandle<OkaoKind::Detection> { };
// Holds its own copy of the scripted faces, so a script set later does not change a result already
// made. The faces count only while done is true.
struct FakeDtResult final : FakeHandle<OkaoKind::DtResult> {
    bool done = false;
    std::vector<FakeFace> faces;
};
struct FakePointer final : FakeHandle<OkaoKind::Pointer> {
    // Empty until fakeSetPtPosition succeeds; fakePointer answers OKAO_ERR_NOTREADY while it is.
    std::optional<FakeFace> face;
};
struct FakePtResult final : FakeHandle<OkaoKind::PtResult> {
    // The whole scripted face travels here, not just its points, because fakeSetFaceData later
    // takes the face data and the scripted failures from it.
    std::optional<FakeFace> face;
};
struct FakeFaceData final : FakeHandle<OkaoKind::FaceData> {
    std::vector<uint8_t> bytes;
    // Kept apart from bytes because empty face data is valid: a script may give a face no bytes,
    // and that still counts as ready.
    bool ready = false;
};
struct FakeAlbum final : FakeHandle<OkaoKind::Album> {
    // A user gets an entry only when data is registered, so the size of the outer map is the
    // number of registered users.
    std::map<OKAO_INT32, std::map<OKAO_INT32, std::vector<uint8_t>>> users; // user → slot → registered bytes
};

// The scripted failure of `op`, or 0.
OKAO_INT32 fakeFailure(const char* op, const FakeFace* face = nullptr)
{
    // The face's own entry wins over the script-wide one, even when its code is 0. With
    // OKAO_GetDtCorner set to -1 in the script and to 0 in one face, that face succeeds and the
    // others fail.
    if (face) {
        auto it = face->failures.find(op);
        if (it != face->failures.end())
            return it->second;
    }
    FakeState& s = fakeState();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto it = s.script.failures.find(op);
    return it == s.script.failures.end() ? 0 : it->second;
}

// A Create can only answer null, so the scripted code itself is lost to the caller. The counters
// rise only once a handle exists; neither a scripted failure nor a failed allocation touches them.
template<class T>
T* fakeCreate(const char* op)
{
    if (fakeFailure(op))
        return nullptr;
    T* handle = new (std::nothrow) T;
    if (handle) {
        FakeState& s = fakeState();
        std::lock_guard<std::mutex> hold(s.mutex);
        ++s.record.liveHandles;
        ++s.record.created;
    }
    return handle;
}

template<class T>
OKAO_INT32 fakeDelete(OkaoHandleRecord* h)
{
    OKAO_INT32 rc = deleteHandle<T>(h);
    // A refused delete leaves the count alone, so liveHandles falls once for each handle really
    // deleted and a test can compare it with 0 to find leaks.
    if (rc == OKAO_NORMAL) {
        FakeState& s = fakeState();
        std::lock_guard<std::mutex> hold(s.mutex);
        --s.record.liveHandles;
    }
    return rc;
}

// Runs f on the record with the mutex held, so f should do no more than store values; a call from
// it back into fakeFailure or fakeNote would lock the mutex twice.
template<class F>
void fakeNote(F&& f)
{
    FakeState& s = fakeState();
    std::lock_guard<std::mutex> hold(s.mutex);
    f(s.record);
}

OKAO_INT32 fakeVersion(uint8_t* major, uint8_t* minor)
{
    if (!major || !minor)
        return OKAO_ERR_PARAM;
    *major = 9;
    *minor = 9;
    return OKAO_NORMAL;
}

// A detector setting: checks the handle, applies the scripted failure, notes the value.
OKAO_INT32 fakeSetting(HDETECTION h, const char* op, OKAO_INT32 FakeRecord::*field, OKAO_INT32 value)
{
    // The handle is checked before the script, so a bad handle gives OKAO_ERR_HANDLE even when a
    // failure is scripted. The value is noted last and without a range check: a failing call
    // leaves the record as it was.
    if (!handleAs<FakeDetection>(h))
        return OKAO_ERR_HANDLE;
    if (OKAO_INT32 rc = fakeFailure(op))
        return rc;
    fakeNote([&](FakeRecord& r) { r.*field = value; });
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetDtVersion(uint8_t* a, uint8_t* b) { return fakeVersion(a, b); }
OKAO_INT32 fakeGetPtVersion(uint8_t* a, uint8_t* b) { return fakeVersion(a, b); }
OKAO_INT32 fakeGetFrVersion(uint8_t* a, uint8_t* b) { return fakeVersion(a, b); }
HDETECTION fakeCreateDetection(OKAO_INT32) { return fakeCreate<FakeDetection>("OKAO_CreateDetection"); }
HDTRESULT fakeCreateDtResult() { return fakeCreate<FakeDtResult>("OKAO_CreateDtResult"); }
HPOINTER fakeCreatePointer() { return fakeCreate<FakePointer>("OKAO_CreatePointer"); }
HPTRESULT fakeCreatePtResult() { return fakeCreate<FakePtResult>("OKAO_CreatePtResult"); }
HFEATURE fakeCreateFaceData() { return fakeCreate<FakeFaceData>("OKAO_CreateFaceData"); }
OKAO_INT32 fakeDeleteDetection(HDETECTION h) { return fakeDelete<FakeDetection>(h); }
OKAO_INT32 fakeDeleteDtResult(HDTRESULT h) { return fakeDelete<FakeDtResult>(h); }
OKAO_INT32 fakeDeletePointer(HPOINTER h) { return fakeDelete<FakePointer>(h); }
OKAO_INT32 fakeDeletePtResult(HPTRESULT h) { return fakeDelete<FakePtResult>(h); }
OKAO_INT32 fakeDeleteFaceData(HFEATURE h) { return fakeDelete<FakeFaceData>(h); }

OKAO_INT32 fakeSetDtFaceSizeRange(HDETECTION h, OKAO_INT32 minSize, OKAO_INT32 maxSize)
{
    OKAO_INT32 rc = fakeSetting(h, "OKAO_SetDtFaceSizeRange", &FakeRecord::minFaceSize, minSize);
    // maxFaceSize follows only when the first note succeeded, so a failing call changes neither
    // bound.
    if (rc == OKAO_NORMAL)
        fakeNote([&](FakeRecord& r) { r.maxFaceSize = maxSize; });
    return rc;
}
OKAO_INT32 fakeSetDtDetectDirection(HDETECTION h, OKAO_INT32 v)
{
    return fakeSetting(h, "OKAO_SetDtDetectDirection", &FakeRecord::direction, v);
}
OKAO_INT32 fakeSetDtDetectAngle(HDETECTION h, OKAO_INT32 v)
{
    return fakeSetting(h, "OKAO_SetDtDetectAngle", &FakeRecord::angle, v);
}
OKAO_INT32 fakeSetDtThreshold(HDETECTION h, OKAO_INT32 v)
{
    return fakeSetting(h, "OKAO_SetDtThreshold", &FakeRecord::threshold, v);
}
OKAO_INT32 fakeSetDtPose(HDETECTION h, OKAO_INT32 v) { return fakeSetting(h, "OKAO_SetDtPose", &FakeRecord::pose, v); }
OKAO_INT32 fakeSetPtMode(HPOINTER h, OKAO_INT32 v)
{
    // The checks of fakeSetting are repeated here because that helper accepts detector handles
    // only.
    if (!handleAs<FakePointer>(h))
        return OKAO_ERR_HANDLE;
    if (OKAO_INT32 rc = fakeFailure("OKAO_SetPtMode"))
        return rc;
    fakeNote([&](FakeRecord& r) { r.ptMode = v; });
    return OKAO_NORMAL;
}

OKAO_INT32 fakeDetection(HDETECTION h, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HDTRESULT r)
{
    auto* res = handleAs<FakeDtResult>(r);
    if (!handleAs<FakeDetection>(h) || !res)
        return OKAO_ERR_HANDLE;
    if (!gray || width <= 0 || height <= 0)
        return OKAO_ERR_PARAM;
    // Cleared before the scripted failure is looked up, so a failed detection leaves the result
    // not ready instead of showing the faces of an earlier run. Bad arguments return sooner and
    // keep the earlier result.
    res->done = false;
    if (OKAO_INT32 rc = fakeFailure("OKAO_Detection"))
        return rc;
    // fakeFailure has released the mutex by now, so it can be locked again here. The pixels are
    // never read; only the image size reaches the record.
    FakeState& s = fakeState();
    std::lock_guard<std::mutex> hold(s.mutex);
    res->faces = s.script.faces;
    res->done = true;
    s.record.detectionWidth = width;
    s.record.detectionHeight = height;
    ++s.record.detections;
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetDtFaceCount(HDTRESULT r, OKAO_INT32* count)
{
    auto* res = handleAs<FakeDtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!count)
        return OKAO_ERR_PARAM;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    if (OKAO_INT32 rc = fakeFailure("OKAO_GetDtFaceCount"))
        return rc;
    *count = OKAO_INT32(res->faces.size());
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetDtCorner(HDTRESULT r, OKAO_INT32 index, OKAO_POINT* tl, OKAO_POINT* tr, OKAO_POINT* bl,
    OKAO_POINT* br, OKAO_INT32* confidence)
{
    auto* res = handleAs<FakeDtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    // The negative test comes first because size_t(index) would turn -1 into a huge number. The
    // done test above precedes both, as an index means nothing before a detection.
    if (index < 0 || size_t(index) >= res->faces.size() || !tl || !tr || !bl || !br || !confidence)
        return OKAO_ERR_PARAM;
    const FakeFace& f = res->faces[size_t(index)];
    // Passing the face lets a script fail the corners of one face while its neighbours succeed.
    // The outputs are written only after this, so a failing call leaves them untouched.
    if (OKAO_INT32 rc = fakeFailure("OKAO_GetDtCorner", &f))
        return rc;
    *tl = f.corners[0];
    *tr = f.corners[1];
    *bl = f.corners[2];
    *br = f.corners[3];
    *confidence = f.confidence;
    return OKAO_NORMAL;
}

OKAO_INT32 fakeSetPtPosition(HPOINTER p, HDTRESULT r, OKAO_INT32 index)
{
    auto* pt = handleAs<FakePointer>(p);
    auto* res = handleAs<FakeDtResult>(r);
    if (!pt || !res)
        return OKAO_ERR_HANDLE;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    if (index < 0 || size_t(index) >= res->faces.size())
        return OKAO_ERR_PARAM;
    if (OKAO_INT32 rc = fakeFailure("OKAO_SetPtPosition", &res->faces[size_t(index)]))
        return rc;
    // A copy, so the finder keeps its face even if the detection result is reused or deleted
    // before fakePointer runs. A failed call leaves the face set earlier in place.
    pt->face = res->faces[size_t(index)];
    return OKAO_NORMAL;
}

OKAO_INT32 fakePointer(HPOINTER p, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT r,
    OKAO_INT32* unused)
{
    auto* pt = handleAs<FakePointer>(p);
    auto* res = handleAs<FakePtResult>(r);
    if (!pt || !res)
        return OKAO_ERR_HANDLE;
    if (!gray || width <= 0 || height <= 0)
        return OKAO_ERR_PARAM;
    if (!pt->face)
        return OKAO_ERR_NOTREADY;
    // Emptied first, so that after a scripted failure fakeGetPtPoint answers OKAO_ERR_NOTREADY
    // rather than the points of an earlier face.
    res->face.reset();
    if (OKAO_INT32 rc = fakeFailure("OKAO_Pointer", &*pt->face))
        return rc;
    res->face = pt->face;
    // The last output is optional: null is accepted, and otherwise it gets 0.
    if (unused)
        *unused = 0;
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetPtPoint(HPTRESULT r, OKAO_POINT points[OKAO_POINT_COUNT], OKAO_INT32 confidences[OKAO_POINT_COUNT])
{
    auto* res = handleAs<FakePtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!points || !confidences)
        return OKAO_ERR_PARAM;
    if (!res->face)
        return OKAO_ERR_NOTREADY;
    if (OKAO_INT32 rc = fakeFailure("OKAO_GetPtPoint", &*res->face))
        return rc;
    // Both caller arrays need room for OKAO_POINT_COUNT entries; the fake writes all eleven.
    std::copy(res->face->points.begin(), res->face->points.end(), points);
    std::copy(res->face->pointConfidences.begin(), res->face->pointConfidences.end(), confidences);
    return OKAO_NORMAL;
}

OKAO_INT32 fakeSetFaceData(HFEATURE f, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT r)
{
    auto* fd = handleAs<FakeFaceData>(f);
    auto* res = handleAs<FakePtResult>(r);
    if (!fd || !res)
        return OKAO_ERR_HANDLE;
    if (!gray || width <= 0 || height <= 0)
        return OKAO_ERR_PARAM;
    if (!res->face)
        return OKAO_ERR_NOTREADY;
    // From here a failure leaves the handle not ready. The old bytes stay in it, but the readers
    // check the flag before they use them.
    fd->ready = false;
    if (OKAO_INT32 rc = fakeFailure("OKAO_SetFaceData", &*res->face))
        return rc;
    fd->bytes = res->face->faceData;
    fd->ready = true;
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetFaceDataSize(HFEATURE f, uint32_t* size)
{
    auto* fd = handleAs<FakeFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    if (!size)
        return OKAO_ERR_PARAM;
    if (!fd->ready)
        return OKAO_ERR_NOTREADY;
    if (OKAO_INT32 rc = fakeFailure("OKAO_GetFaceDataSize"))
        return rc;
    *size = uint32_t(fd->bytes.size());
    return OKAO_NORMAL;
}

OKAO_INT32 fakeGetFaceData(HFEATURE f, uint8_t* buffer, uint32_t size)
{
    auto* fd = handleAs<FakeFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    if (!fd->ready)
        return OKAO_ERR_NOTREADY;
    // The buffer may be larger than needed, and the excess is left alone: for the default four
    // bytes a size of 3 is refused and a size of 10 gets the first four written. Null passes only
    // when there is nothing to copy.
    if ((!buffer && !fd->bytes.empty()) || size < fd->bytes.size())
        return OKAO_ERR_PARAM;
    if (OKAO_INT32 rc = fakeFailure("OKAO_GetFaceData"))
        return rc;
    std::copy(fd->bytes.begin(), fd->bytes.end(), buffer);
    return OKAO_NORMAL;
}

OKAO_INT32 fakeSetFaceDataBuffer(HFEATURE f, const uint8_t* bytes, uint32_t size)
{
    auto* fd = handleAs<FakeFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    // Null with size 0 is accepted and stores empty, ready data. The bytes are not checked for the
    // OKFD layout, so tests can use short made-up values such as 1, 2, 3, 4.
    if (!bytes && size)
        return OKAO_ERR_PARAM;
    // Unlike in fakeSetFaceData, ready is not cleared beforehand, so a scripted failure here keeps
    // the data loaded earlier.
    if (OKAO_INT32 rc = fakeFailure("OKAO_SetFaceDataBuffer"))
        return rc;
    fd->bytes.assign(bytes, bytes + size);
    fd->ready = true;
    return OKAO_NORMAL;
}

HALBUM fakeCreateAlbum(OKAO_INT32 users, OKAO_INT32 perUser)
{
    // Limits out of range answer null before the script is consulted and are not counted as
    // created.
    if (users < 1 || users > OKAO_MAX_USERS || perUser < 1 || perUser > OKAO_MAX_USER_DATA)
        return nullptr;
    return fakeCreate<FakeAlbum>("OKAO_CreateAlbum");
}
OKAO_INT32 fakeDeleteAlbum(HALBUM h) { return fakeDelete<FakeAlbum>(h); }

OKAO_INT32 fakeRegistAlbum(HALBUM a, HFEATURE f, OKAO_INT32 user, OKAO_INT32 slot)
{
    auto* album = handleAs<FakeAlbum>(a);
    auto* fd = handleAs<FakeFaceData>(f);
    if (!album || !fd)
        return OKAO_ERR_HANDLE;
    // Users and slots count from 0, so the last valid ones are 999 and 9.
    if (user < 0 || user >= OKAO_MAX_USERS || slot < 0 || slot >= OKAO_MAX_USER_DATA)
        return OKAO_ERR_PARAM;
    if (!fd->ready)
        return OKAO_ERR_NOTREADY;
    if (OKAO_INT32 rc = fakeFailure("OKAO_RegistAlbum"))
        return rc;
    // Stores a copy, so the face-data handle may be refilled or deleted afterwards. Registering
    // the same user and slot again replaces the bytes, and the counts stay the same. Every check
    // comes before this line because the index operator creates the user's entry.
    album->users[user][slot] = fd->bytes;
    return OKAO_NORMAL;
}

OKAO_INT32 fakeQueryRegistUserNum(HALBUM a, OKAO_INT32* count)
{
    auto* album = handleAs<FakeAlbum>(a);
    if (!album)
        return OKAO_ERR_HANDLE;
    if (!count)
        return OKAO_ERR_PARAM;
    if (OKAO_INT32 rc = fakeFailure("OKAO_QueryRegistUserNum"))
        return rc;
    *count = OKAO_INT32(album->users.size());
    return OKAO_NORMAL;
}

OKAO_INT32 fakeQueryRegistUserDataNum(HALBUM a, OKAO_INT32 user, OKAO_INT32* count)
{
    auto* album = handleAs<FakeAlbum>(a);
    if (!album)
        return OKAO_ERR_HANDLE;
    if (!count)
        return OKAO_ERR_PARAM;
    if (OKAO_INT32 rc = fakeFailure("OKAO_QueryRegistUserDataNum"))
        return rc;
    // find rather than the index operator, so that asking about an unknown user does not register
    // one; the answer is then 0 with OKAO_NORMAL.
    auto it = album->users.find(user);
    *count = it == album->users.end() ? 0 : OKAO_INT32(it->second.size());
    return OKAO_NORMAL;
}

OKAO_INT32 fakeIdentify(HALBUM a, HFEATURE f, OKAO_INT32 maxResults, OKAO_INT32* users, OKAO_INT32* scores,
    OKAO_INT32* count)
{
    auto* album = handleAs<FakeAlbum>(a);
    auto* fd = handleAs<FakeFaceData>(f);
    if (!album || !fd)
        return OKAO_ERR_HANDLE;
    if (maxResults < 1 || !users || !scores || !count)
        return OKAO_ERR_PARAM;
    if (!fd->ready)
        return OKAO_ERR_NOTREADY;
    if (OKAO_INT32 rc = fakeFailure("OKAO_Identify"))
        return rc;
    std::vector<std::pair<OKAO_INT32, OKAO_INT32>> ranked;
    {
        // The mutex stays held for the whole loop because probe points into the script, which
        // setFakeScript may replace.
        FakeState& s = fakeState();
        std::lock_guard<std::mutex> hold(s.mutex);
        auto probe = s.script.faceDataScores.find(fd->bytes);
        for (const auto& [user, slots] : album->users) {
            // Starting at 0 gives 0 to a user none of whose registered bytes are listed for this
            // probe. With slots scored 300 and 700 the user gets 700.
            OKAO_INT32 score = 0;
            if (probe != s.script.faceDataScores.end()) {
                for (const auto& [slot, bytes] : slots) {
                    auto it = probe->second.find(bytes);
                    if (it != probe->second.end())
                        score = std::max(score, it->second);
                }
            } else {
                // A probe that faceDataScores does not list is scored by user alone, whatever
                // bytes the user's slots hold.
                auto it = s.script.identifyScores.find(user);
                score = it == s.script.identifyScores.end() ? 0 : it->second;
            }
            ranked.emplace_back(score, user);
        }
    }
    // Only scores are compared: the map yields users in rising order and a stable sort keeps that
    // order for ties. Users 1, 2 and 5 with 500, 800 and 500 come out as 2, 1, 5; with maxResults
    // 2 the caller gets 2 and 1.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    // Entries of the caller's arrays past n are not written. An empty album gives a count of 0 and
    // still OKAO_NORMAL.
    OKAO_INT32 n = OKAO_INT32(std::min(ranked.size(), size_t(maxResults)));
    for (OKAO_INT32 i = 0; i < n; ++i) {
        scores[i] = ranked[size_t(i)].first;
        users[i] = ranked[size_t(i)].second;
    }
    *count = n;
    return OKAO_NORMAL;
}

} // namespace

namespace facekit {

void setFakeScript(FakeScript script)
{
    FakeState& s = fakeState();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.script = std::move(script);
    // Handles made under the earlier script may still be open. If the count restarted at 0,
    // deleting two of them would bring it to -2. created does restart, so it can be lower than
    // liveHandles.
    int live = s.record.liveHandles;
    s.record = FakeRecord {};
    s.record.liveHandles = live;
}

FakeRecord fakeRecord()
{
    FakeState& s = fakeState();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Returned by value, so the caller holds a snapshot that later operations do not change.
    return s.record;
}

const FaceKit& fakeKit() noexcept
{
    // The entries are matched by position and must follow the member order of FaceKit. Many share
    // one signature, as the direction, angle, threshold and pose setters do, so swapping two of
    // them would still compile and send calls to the wrong operation.
    static const FaceKit kit { fakeGetDtVersion, fakeGetPtVersion, fakeGetFrVersion, fakeCreateDetection,
        fakeCreateDtResult, fakeCreatePointer, fakeCreatePtResult, fakeCreateFaceData, fakeDeleteDetection,
        fakeDeleteDtResult, fakeDeletePointer, fakeDeletePtResult, fakeDeleteFaceData, fakeSetDtFaceSizeRange,
        fakeSetDtDetectDirection, fakeSetDtDetectAngle, fakeSetDtThreshold, fakeSetDtPose, fakeSetPtMode,
        fakeDetection, fakeGetDtFaceCount, fakeGetDtCorner, fakeSetPtPosition, fakePointer, fakeGetPtPoint,
        fakeSetFaceData, fakeGetFaceDataSize, fakeGetFaceData, fakeSetFaceDataBuffer, fakeCreateAlbum,
        fakeDeleteAlbum, fakeRegistAlbum, fakeQueryRegistUserNum, fakeQueryRegistUserDataNum, fakeIdentify };
    return kit;
}

} // namespace facekit
