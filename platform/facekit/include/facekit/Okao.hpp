#pragma once
// The face kit: face detection, eleven facial points, recognition features,
// albums and identification on 8-bit grey images (one byte a pixel, rows top
// to bottom without gaps). Every operation returns a 32-bit code: OKAO_NORMAL
// (0) on success, one of the OKAO_ERR_ codes below otherwise. Coordinates are
// pixels of the grey image; confidences and scores are 0-1000.
//
// Two kits offer the same operations through a FaceKit table: the OpenCV kit
// (openCVKit(), also callable as the plain OKAO_ functions) and a scripted
// fake for tests (fakeKit(), FakeKit.hpp). A handle belongs to the kit that
// made it; every operation checks its handles and answers OKAO_ERR_HANDLE for
// null, foreign or wrong-kind ones.
//
// Facial points, in this order (left and right as the image is viewed with
// the face upright):
//   0 left eye centre      1 right eye centre
//   2 left eye outer corner  3 left eye inner corner
//   4 right eye inner corner 5 right eye outer corner
//   6 nose tip   7 mouth left corner   8 mouth right corner
//   9 mouth centre   10 chin
//
// Face data: bytes starting "OKFD", version, grid and length, then uniform
// LBP counts of an eye-aligned, equalised face crop (FaceData.hpp).
//
// The OpenCV kit finds the points with the 68-point landmark model of Debian's
// libdlib-data, loaded once per process on the first points search; without
// it the points are estimated from the eyes, with low confidences.
//
// Ownership: each Create gives a handle the caller deletes with the matching
// Delete. Threads: a handle is used by one thread at a time; different
// handles may be used on different threads. The detection cascades and the
// landmark model are loaded once per process and shared.
#include <cstdint>

using OKAO_INT32 = int32_t;

struct OkaoHandleRecord;
using HDETECTION = OkaoHandleRecord*; ///< detector
using HDTRESULT = OkaoHandleRecord*; ///< detection result
using HPOINTER = OkaoHandleRecord*; ///< facial-points finder
using HPTRESULT = OkaoHandleRecord*; ///< facial-points result
using HFEATURE = OkaoHandleRecord*; ///< face data (recognition features)
using HALBUM = OkaoHandleRecord*; ///< album of registered face data

struct OKAO_POINT {
    OKAO_INT32 x;
    OKAO_INT32 y;
};

/// Success.
constexpr OKAO_INT32 OKAO_NORMAL = 0;
/// An internal failure of the detector library.
constexpr OKAO_INT32 OKAO_ERR_INTERNAL = -1;
/// A bad argument: null output, size out of range, index past the count.
constexpr OKAO_INT32 OKAO_ERR_PARAM = -3;
/// Memory could not be had.
constexpr OKAO_INT32 OKAO_ERR_MEMORY = -5;
/// A null handle, a handle of another kit or of another kind.
constexpr OKAO_INT32 OKAO_ERR_HANDLE = -7;
/// Face-data bytes this kit did not write (magic, version, length or counts).
constexpr OKAO_INT32 OKAO_ERR_DATA = -8;
/// The input has not been computed yet (no detection, no points, no features).
constexpr OKAO_INT32 OKAO_ERR_NOTREADY = -9;
/// The detection cascades could not be loaded.
constexpr OKAO_INT32 OKAO_ERR_NOCASCADE = -10;

/// Number of facial points.
constexpr int OKAO_POINT_COUNT = 11;
/// Album limits.
constexpr int OKAO_MAX_USERS = 1000;
constexpr int OKAO_MAX_USER_DATA = 10;

namespace facekit {

/// The operations of a kit, one entry each.
struct FaceKit {
    OKAO_INT32 (*GetDtVersion)(uint8_t* major, uint8_t* minor);
    OKAO_INT32 (*GetPtVersion)(uint8_t* major, uint8_t* minor);
    OKAO_INT32 (*GetFrVersion)(uint8_t* major, uint8_t* minor);
    HDETECTION (*CreateDetection)(OKAO_INT32 mode);
    HDTRESULT (*CreateDtResult)();
    HPOINTER (*CreatePointer)();
    HPTRESULT (*CreatePtResult)();
    HFEATURE (*CreateFaceData)();
    OKAO_INT32 (*DeleteDetection)(HDETECTION);
    OKAO_INT32 (*DeleteDtResult)(HDTRESULT);
    OKAO_INT32 (*DeletePointer)(HPOINTER);
    OKAO_INT32 (*DeletePtResult)(HPTRESULT);
    OKAO_INT32 (*DeleteFaceData)(HFEATURE);
    OKAO_INT32 (*SetDtFaceSizeRange)(HDETECTION, OKAO_INT32 minSize, OKAO_INT32 maxSize);
    OKAO_INT32 (*SetDtDetectDirection)(HDETECTION, OKAO_INT32 direction);
    OKAO_INT32 (*SetDtDetectAngle)(HDETECTION, OKAO_INT32 angle);
    OKAO_INT32 (*SetDtThreshold)(HDETECTION, OKAO_INT32 threshold);
    OKAO_INT32 (*SetDtPose)(HDETECTION, OKAO_INT32 pose);
    OKAO_INT32 (*SetPtMode)(HPOINTER, OKAO_INT32 mode);
    OKAO_INT32 (*Detection)(HDETECTION, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HDTRESULT);
    OKAO_INT32 (*GetDtFaceCount)(HDTRESULT, OKAO_INT32* count);
    OKAO_INT32 (*GetDtCorner)(HDTRESULT, OKAO_INT32 index, OKAO_POINT* topLeft, OKAO_POINT* topRight,
        OKAO_POINT* bottomLeft, OKAO_POINT* bottomRight, OKAO_INT32* confidence);
    OKAO_INT32 (*SetPtPosition)(HPOINTER, HDTRESULT, OKAO_INT32 index);
    OKAO_INT32 (*Pointer)(HPOINTER, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT,
        OKAO_INT32* unused);
    OKAO_INT32 (*GetPtPoint)(HPTRESULT, OKAO_POINT points[OKAO_POINT_COUNT],
        OKAO_INT32 confidences[OKAO_POINT_COUNT]);
    OKAO_INT32 (*SetFaceData)(HFEATURE, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT);
    OKAO_INT32 (*GetFaceDataSize)(HFEATURE, uint32_t* size);
    OKAO_INT32 (*GetFaceData)(HFEATURE, uint8_t* buffer, uint32_t size);
    OKAO_INT32 (*SetFaceDataBuffer)(HFEATURE, const uint8_t* bytes, uint32_t size);
    HALBUM (*CreateAlbum)(OKAO_INT32 maxUsers, OKAO_INT32 maxDataPerUser);
    OKAO_INT32 (*DeleteAlbum)(HALBUM);
    OKAO_INT32 (*RegistAlbum)(HALBUM, HFEATURE, OKAO_INT32 user, OKAO_INT32 slot);
    OKAO_INT32 (*QueryRegistUserNum)(HALBUM, OKAO_INT32* count);
    OKAO_INT32 (*QueryRegistUserDataNum)(HALBUM, OKAO_INT32 user, OKAO_INT32* count);
    OKAO_INT32 (*Identify)(HALBUM, HFEATURE, OKAO_INT32 maxResults, OKAO_INT32* users, OKAO_INT32* scores,
        OKAO_INT32* count);
};

/// The OpenCV kit.
const FaceKit& openCVKit() noexcept;

/// Identification score (0-1000) of a chi-square distance between two face
/// data: 1000 ÷ (1 + (distance ÷ 45)^4), rounded; never rising with the distance, 500 at
/// distance 45 (the same photograph re-encoded, rescaled or brightened lies
/// near 20, another person's face beyond 60).
int32_t scoreForDistance(double distance) noexcept;

} // namespace facekit

// The OpenCV kit's operations under their own names.
OKAO_INT32 OKAO_GetDtVersion(uint8_t* major, uint8_t* minor);
OKAO_INT32 OKAO_GetPtVersion(uint8_t* major, uint8_t* minor);
OKAO_INT32 OKAO_GetFrVersion(uint8_t* major, uint8_t* minor);
HDETECTION OKAO_CreateDetection(OKAO_INT32 mode);
HDTRESULT OKAO_CreateDtResult();
HPOINTER OKAO_CreatePointer();
HPTRESULT OKAO_CreatePtResult();
HFEATURE OKAO_CreateFaceData();
OKAO_INT32 OKAO_DeleteDetection(HDETECTION);
OKAO_INT32 OKAO_DeleteDtResult(HDTRESULT);
OKAO_INT32 OKAO_DeletePointer(HPOINTER);
OKAO_INT32 OKAO_DeletePtResult(HPTRESULT);
OKAO_INT32 OKAO_DeleteFaceData(HFEATURE);
OKAO_INT32 OKAO_SetDtFaceSizeRange(HDETECTION, OKAO_INT32 minSize, OKAO_INT32 maxSize);
OKAO_INT32 OKAO_SetDtDetectDirection(HDETECTION, OKAO_INT32 direction);
OKAO_INT32 OKAO_SetDtDetectAngle(HDETECTION, OKAO_INT32 angle);
OKAO_INT32 OKAO_SetDtThreshold(HDETECTION, OKAO_INT32 threshold);
OKAO_INT32 OKAO_SetDtPose(HDETECTION, OKAO_INT32 pose);
OKAO_INT32 OKAO_SetPtMode(HPOINTER, OKAO_INT32 mode);
OKAO_INT32 OKAO_Detection(HDETECTION, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HDTRESULT);
OKAO_INT32 OKAO_GetDtFaceCount(HDTRESULT, OKAO_INT32* count);
OKAO_INT32 OKAO_GetDtCorner(HDTRESULT, OKAO_INT32 index, OKAO_POINT* topLeft, OKAO_POINT* topRight,
    OKAO_POINT* bottomLeft, OKAO_POINT* bottomRight, OKAO_INT32* confidence);
OKAO_INT32 OKAO_SetPtPosition(HPOINTER, HDTRESULT, OKAO_INT32 index);
OKAO_INT32 OKAO_Pointer(HPOINTER, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT,
    OKAO_INT32* unused);
OKAO_INT32 OKAO_GetPtPoint(HPTRESULT, OKAO_POINT points[OKAO_POINT_COUNT], OKAO_INT32 confidences[OKAO_POINT_COUNT]);
OKAO_INT32 OKAO_SetFaceData(HFEATURE, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT);
OKAO_INT32 OKAO_GetFaceDataSize(HFEATURE, uint32_t* size);
OKAO_INT32 OKAO_GetFaceData(HFEATURE, uint8_t* buffer, uint32_t size);
OKAO_INT32 OKAO_SetFaceDataBuffer(HFEATURE, const uint8_t* bytes, uint32_t size);
HALBUM OKAO_CreateAlbum(OKAO_INT32 maxUsers, OKAO_INT32 maxDataPerUser);
OKAO_INT32 OKAO_DeleteAlbum(HALBUM);
OKAO_INT32 OKAO_RegistAlbum(HALBUM, HFEATURE, OKAO_INT32 user, OKAO_INT32 slot);
OKAO_INT32 OKAO_QueryRegistUserNum(HALBUM, OKAO_INT32* count);
OKAO_INT32 OKAO_QueryRegistUserDataNum(HALBUM, OKAO_INT32 user, OKAO_INT32* count);
OKAO_INT32 OKAO_Identify(HALBUM, HFEATURE, OKAO_INT32 maxResults, OKAO_INT32* users, OKAO_INT32* scores,
    OKAO_INT32* count);
