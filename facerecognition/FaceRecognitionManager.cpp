// The face manager's set-up: the shared instance, the settings' defaults, the
// colour spaces, the kit lock and the kit handles, and their release.
#include "facerecognition/FaceRecognitionManager.hpp"

#include "facerecognition/FRMConsoleLog.hpp"
#include <mutex>

namespace {

// A function-local static is built on first use and its initialisation is thread-safe, so the lock
// also works for callers that run during static initialisation.
std::mutex& sharedInstanceLock()
{
    static std::mutex lock;
    return lock;
}

FaceRecognitionManager* sharedManager = nullptr; // guarded by sharedInstanceLock(); never released

// The class set-up: the kit's version numbers are asked for (and not used).
void askKitVersions()
{
    const facekit::FaceKit& kit = facekit::openCVKit();
    uint8_t major = 0, minor = 0;
    kit.GetDtVersion(&major, &minor);
    kit.GetPtVersion(&major, &minor);
    kit.GetFrVersion(&major, &minor);
}

} // namespace

FaceRecognitionManager* FaceRecognitionManager::sharedInstance()
{
    // The lock stays held while the manager is built, so threads racing on the first call get one
    // instance. The mutex is not recursive: nothing reached from the constructor may call
    // sharedInstance() or initialize().
    std::lock_guard guard(sharedInstanceLock());
    if (!sharedManager) {
        askKitVersions();
        // release() gives up the unique_ptr's ownership, so the destructor does not run for the
        // shared instance.
        sharedManager = createWithKit(facekit::openCVKit()).release();
    }
    return sharedManager;
}

// Makes no instance, so each call before the first sharedInstance() asks the kit again.
void FaceRecognitionManager::initialize()
{
    std::lock_guard guard(sharedInstanceLock());
    if (!sharedManager)
        askKitVersions();
}

std::unique_ptr<FaceRecognitionManager> FaceRecognitionManager::createWithKit(const facekit::FaceKit& kit)
{
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<FaceRecognitionManager>(new FaceRecognitionManager(kit));
}

FaceRecognitionManager::FaceRecognitionManager(const facekit::FaceKit& kit)
    : kit_(kit)
{
    setDetectionThreshold(500);
    setMinCorrelationThreshold(600);
    setStandardCorrelationThreshold(700);
    setMaxCorrelationThreshold(800);
    setNominalCorrelatedFacesPerPerson(50);
    setMaxCorrelatedFacesPerPerson(250);
    setSimilarFacesTestThreshold(400);
    setSimilarFacesDropThreshold(50);
    setCorrelationTimeSpan(120.0);
    setExposureValueTolerance(1.0);
    setSingleFaceColorTolerance(0.2);
    setMultiFaceColorTolerance(0.3);
    setMinHistogramValue(0.0005);
    // The three weights add up to 1.
    setRedChannelWeight(0.299);
    setGreenChannelWeight(0.587);
    setBlueChannelWeight(0.114);
    setMultiFaceMinOKAOScore(0.4);
    // With base + slope × score, a score of 0.4 gives a factor of 0.92 and a score of 1.0 gives
    // 1.1.
    setPostCorrelationFactorBase(0.8);
    setPostCorrelationFactorSlope(0.30000000000000004);
    forbiddenAssociations_ = ForbiddenAssociationsInfo::forbiddenAssociationsInfo();
    sRGBColorSpace_ = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    deviceRGBColorSpace_ = cg::ColorSpace::createDeviceRGB();
    grayColorSpace_ = cg::ColorSpace::createDeviceGray();
    // Must come before createKitHandles(), which dereferences the lock.
    OKAOLock_ = fnd::make<fnd::RecursiveLock>();
    createKitHandles();
}

// Stops at the first failure, and construction still succeeds. If CreatePointer() fails, hDT_ and
// hDtResult_ are set, the other three handles stay null and hasAllKitHandles() answers false.
// Handles that already exist are kept.
void FaceRecognitionManager::createKitHandles()
{
    std::lock_guard guard(*OKAOLock_);
    if (!hDT_ && !(hDT_ = kit_.CreateDetection(0))) {
        FRMConsoleLog("Face", "Detecting", "OKAO_CreateDetection() failed");
        return;
    }
    if (!hDtResult_ && !(hDtResult_ = kit_.CreateDtResult())) {
        FRMConsoleLog("Face", "Detecting", "OKAO_CreateDtResult() failed");
        return;
    }
    if (!hPT_ && !(hPT_ = kit_.CreatePointer())) {
        FRMConsoleLog("Face", "Detecting", "OKAO_CreatePointer() failed");
        return;
    }
    if (!hPtResult_ && !(hPtResult_ = kit_.CreatePtResult())) {
        FRMConsoleLog("Face", "Detecting", "OKAO_CreatePtResult() failed");
        return;
    }
    if (!hFR_ && !(hFR_ = kit_.CreateFaceData()))
        FRMConsoleLog("Face", "Detecting", "OKAO_CreateFaceData() failed");
}

FaceRecognitionManager::~FaceRecognitionManager()
{
    // The albums delete their kit albums through the kit, before the handles go.
    correlationAlbums_.clear();
    seedCorrelationAlbums_.clear();
    // Handles go in the reverse order of their creation; the null tests cover a set-up that
    // stopped part way. The kit is held by reference, so it must outlive the manager.
    if (hFR_)
        kit_.DeleteFaceData(hFR_);
    if (hPtResult_)
        kit_.DeletePtResult(hPtResult_);
    if (hPT_)
        kit_.DeletePointer(hPT_);
    if (hDtResult_)
        kit_.DeleteDtResult(hDtResult_);
    if (hDT_)
        kit_.DeleteDetection(hDT_);
}
