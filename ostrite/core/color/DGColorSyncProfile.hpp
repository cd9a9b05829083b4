#pragma once
// The profile catalogue: DGColorSyncProfile, one installed ICC profile (or one
// of the two built-in linear RGB profiles) with its name, digest, header codes,
// location and the engine colour space made from it. The class side keeps the
// process-wide profile table (name -> profile), fills it lazily from the
// installed profile folders, finds profiles by name and by digest, knows the
// four common profiles, and groups profiles for menus.
// Ownership: the table keeps one reference to every profile and never drops
// one; lookups hand the caller a further reference (a Ref). A profile owns its
// colour space and the profile it has open; newCMProfileRef hands the caller a
// reference of its own, which stays usable after closeCMProfile.
// Threads: thread-safe. The table is guarded by one profile mutex (taken for
// every read and insertion, never around the folder scan itself); scans are
// serialised, and a lookup made during another thread's scan waits for it to
// end, so it never sees a partly filled table; a profile's
// open reference by a lock of its own, always taken after the profile mutex.
// Everything else of a profile is immutable once made.

#include "ostrite/core/color/DGColorSpace.hpp"

#include "cs/Profile.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace cs {
struct ProfileIterateRecord;
}

/// Group names of KMColorSyncProfilesGroupedBy.
extern const char* const DGColorSyncCommonProfilesName;   ///< "Common Profiles"
extern const char* const DGColorSyncRGBColorSpacesName;   ///< "RGB Profiles"
extern const char* const DGColorSyncCMYKColorSpacesName;  ///< "CMYK Profiles"
extern const char* const DGColorSyncGrayColorSpacesName;  ///< "Gray Profiles"
extern const char* const DGColorSyncOtherColorSpacesName; ///< "Other Color Space Profiles"
extern const char* const DGColorSyncInputDevicesName;     ///< "Input Profiles"
extern const char* const DGColorSyncOutputDevicesName;    ///< "Output Profiles"
extern const char* const DGColorSyncDisplayDevicesName;   ///< "Display Profiles"
extern const char* const DGColorSyncOtherDevicesName;     ///< "Other Device Profiles"

/// Set once by the profile class initialiser: the platform's profiles can copy
/// their data (always so here).
extern std::atomic<unsigned char> _runningOnSnowLeopardOrBetter;

/// Masks of KMColorSyncProfilesGroupedBy: data colour spaces and device classes.
enum : uint32_t {
    kDGColorSyncRGBSpaceMask = 1, ///< 'RGB ' and 'sRGB'
    kDGColorSyncCMYKSpaceMask = 2,
    kDGColorSyncGraySpaceMask = 4,
    kDGColorSyncOtherSpaceMask = 8,
    kDGColorSyncInputDeviceMask = 1,   ///< 'scnr'
    kDGColorSyncOutputDeviceMask = 2,  ///< 'prtr'
    kDGColorSyncDisplayDeviceMask = 4, ///< 'mntr'
    kDGColorSyncOtherDeviceMask = 8,
};

/// Groupings of KMColorSyncProfilesGroupedBy.
enum : int {
    kDGColorSyncGroupByColorSpace = 0,
    kDGColorSyncGroupByDeviceType = 1,
};

class DGColorSyncProfile final : public fnd::Object {
    FND_CLASS(DGColorSyncProfile, fnd::Object)

    // Class side. Every call first makes the class state (the table with the
    // two built-ins) when it does not exist yet.

    /// Scans the installed profiles into the table, unless the table already
    /// holds more than the built-ins or the profile folders are unchanged since
    /// the last scan that found nothing.
    static void synchronizeProfiles();
    /// synchronizeProfiles, for a host that wants the scan done early.
    static void backgroundInitialize();
    /// The scan's callback: enters the profile of `record` under its name unless
    /// the name is taken (0); kCMProfileError (-170) when the record is refused.
    static int32_t addProfile(const cs::ProfileIterateRecord* record);
    /// Every profile of the table, built-ins first, then in scan order.
    static std::vector<fnd::Ref<DGColorSyncProfile>> installedProfiles();
    static std::vector<fnd::String> availableColorSyncProfileNames();
    /// The profile of that name; null when there is none.
    static fnd::Ref<DGColorSyncProfile> newProfileWithName(const fnd::String& name);
    static fnd::Ref<DGColorSyncProfile> newsRGBProfile();
    static fnd::Ref<DGColorSyncProfile> newAdobeRGBLinearProfile();
    static fnd::Ref<DGColorSyncProfile> newAdobeRGBProfile();
    static fnd::Ref<DGColorSyncProfile> newMainColorSyncProfile();
    static fnd::Ref<DGColorSyncProfile> newWorkingColorSyncProfile();
    static fnd::Ref<DGColorSyncProfile> newGenericRGBColorSyncProfile();
    /// The digests of the four common profiles: sRGB, Adobe RGB (1998),
    /// generic gray, generic CMYK.
    static const std::array<cs::Digest, 4>& commonProfiles();
    /// profileWithMD5Digest of common digest `index` (0-3); null past 3.
    static fnd::Ref<DGColorSyncProfile> commonProfileWithDigestAtIndex(size_t index);
    /// The first profile of the table with that digest; null when none has it.
    static fnd::Ref<DGColorSyncProfile> profileWithMD5Digest(const cs::Digest& digest);
    /// closeCMProfile on every profile of the table.
    static void closeOpenProfiles();
    /// Group name -> mutable array of profiles, in the order of
    /// installedProfiles. A profile enters when its device bit is in `devices`
    /// and its colour-space bit in `colorSpaces`; it goes to "Common Profiles"
    /// when `separateCommonProfiles` is set and it is common, else to its
    /// colour-space group (grouping 0) or its device group (grouping 1). Any
    /// other grouping answers an empty dictionary.
    static fnd::Ref<fnd::Dictionary> KMColorSyncProfilesGroupedBy(int grouping, uint32_t colorSpaces,
        uint32_t devices, bool separateCommonProfiles);

    /// A profile of an installed-profile record; null for no record, a record
    /// without a name and the "Web Safe Colors" profile. The colour space is
    /// made from the profile's file when it can be read (else none).
    static fnd::Ref<DGColorSyncProfile> initWithProfileData(const cs::ProfileIterateRecord* record);
    /// The built-in linear Adobe RGB (1998) and generic linear RGB profiles,
    /// held in memory ("Adobe RGB Linear", "Generic RGB Linear"); no digest
    /// and no colour space. Null when the built-in profile does not open.
    static fnd::Ref<DGColorSyncProfile> initWithAdobeRGBLinear();
    static fnd::Ref<DGColorSyncProfile> initWithGenericRGBLinear();

    // Instance side.
    const fnd::String& name() const noexcept { return name_; }
    /// The 16-byte digest; null for the built-ins, which have none.
    fnd::Ref<fnd::Data> md5Digest() const;
    bool hasDigest() const noexcept { return hasDigest_; }
    const cs::Digest& digest() const noexcept { return digest_; }
    /// Profile class ('mntr', 'scnr', 'prtr', ...) and data colour space
    /// ('RGB ', 'sRGB', 'CMYK', 'GRAY', ...).
    cs::FourCharCode deviceType() const noexcept { return deviceType_; }
    cs::FourCharCode colorSpaceType() const noexcept { return csType_; }
    /// The profile's file; null for a profile held in memory.
    fnd::URL* locationURL() const noexcept { return locationURL_.get(); }
    /// The graphics space of the colour space (borrowed); null without one.
    cg::ColorSpace* CGColorSpaceRef() const noexcept;
    fnd::Ref<DGColorSpace> copyColorSpace() const { return colorSpace_; }
    fnd::String colorSpaceCategoryName() const;
    fnd::String deviceTypeCategoryName() const;
    /// Equal digests; a profile without a digest equals only itself.
    bool isEqualToColorSyncProfile(const DGColorSyncProfile* other) const;
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    bool isCommonProfile() const;
    /// A new render-intent colour space of the profile's colour space with the
    /// flag set; null when the profile has no colour space.
    fnd::Ref<DGRenderIntentColorSpace> newColorSpaceWithBlackPointCompensation(bool flag) const;
    /// The open profile, opened from the file or the bytes in memory when none
    /// is open (and kept open); null when it cannot be opened.
    fnd::Ref<cs::Profile> newCMProfileRef();
    /// Forgets the open profile (a caller's reference stays valid).
    void closeCMProfile();
    fnd::String description() const override;
    /// The soft-proof lookup of grid n for the main display (n^3 entries of
    /// four floats in 0-1, red fastest); null when it cannot be made.
    fnd::Ref<fnd::Data> dataForCISoftproofTextureWithGridSize(size_t gridSize);
    /// Immutable apart from the open profile: the same object.
    fnd::Ref<fnd::Object> copy() const override;

    ~DGColorSyncProfile() override;

private:
    DGColorSyncProfile();
    static fnd::Ref<DGColorSyncProfile> initWithBuiltin(cs::BuiltinProfile which, const char* name);

    fnd::String name_;
    cs::Digest digest_ {};
    bool hasDigest_ = false;
    fnd::Ref<DGColorSpace> colorSpace_;
    cs::FourCharCode deviceType_ = 0;
    cs::FourCharCode csType_ = 0;
    fnd::Ref<fnd::URL> locationURL_;
    fnd::Ref<fnd::Data> location_; ///< the profile bytes of a profile held in memory
    mutable std::mutex profileLock_;
    fnd::Ref<cs::Profile> profileRef_; ///< guarded by profileLock_
};
