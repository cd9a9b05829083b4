// The profile catalogue: the profile table, installed-profile scans, lookups
// by name and digest, grouping, open profiles and soft-proof lookups.

#include "ostrite/core/color/DGColorSyncProfile.hpp"

#include "cs/ProfileIteration.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Keeps one process-wide table of colour profiles and answers lookups by name, by digest and by
// group. Built-in profiles go in when the table is first touched; the rest come from a scan of the
// installed profiles, which passes each record through initWithProfileData into the table. Lookups
// run synchronizeProfiles first and only then take the table lock, because the scan takes that
// lock itself. Locks nest in one order: scan lock, table lock, then a profile's own lock. A
// profile opens its cs::Profile on demand, and closeOpenProfiles drops those handles while the
// profiles stay in the table.
FND_DEFINE_CLASS(DGColorSyncProfile)

const char* const DGColorSyncCommonProfilesName = "Common Profiles";
// These names double as the dictionary keys of KMColorSyncProfilesGroupedBy, so changing one
// changes the keys its callers look up.
const char* const DGColorSyncRGBColorSpacesName = "RGB Profiles";
const char* const DGColorSyncCMYKColorSpacesName = "CMYK Profiles";
const char* const DGColorSyncGrayColorSpacesName = "Gray Profiles";
const char* const DGColorSyncOtherColorSpacesName = "Other Color Space Profiles";
const char* const DGColorSyncInputDevicesName = "Input Profiles";
const char* const DGColorSyncOutputDevicesName = "Output Profiles";
const char* const DGColorSyncDisplayDevicesName = "Display Profiles";
const char* const DGColorSyncOtherDevicesName = "Other Device Profiles";

// Reads 0 until the profile table is first built, which stores 1.
std::atomic<unsigned char> _runningOnSnowLeopardOrBetter { 0 };

namespace {

constexpr cs::FourCharCode kProfileSRGBData = cs::fourCharCode("sRGB");
constexpr std::string_view kRefusedProfileName = "Web Safe Colors";

// The name of a record: the Unicode name without its terminator, else the
// ASCII name, else the length-prefixed name when its length is not zero.
fnd::String profileRecordName(const cs::ProfileIterateRecord& record)
{
    // Terminators are stripped in a loop, so a name made only of them becomes empty and the ASCII
    // name gets its turn.
    std::u16string_view unicode = record.unicodeName;
    while (!unicode.empty() && unicode.back() == u'\0')
        unicode.remove_suffix(1);
    if (!unicode.empty())
        return fnd::String::fromUTF16(unicode);
    std::string_view ascii = record.asciiName;
    while (!ascii.empty() && ascii.back() == '\0')
        ascii.remove_suffix(1);
    if (!ascii.empty())
        return fnd::String(ascii);
    std::string_view prefixed = record.lengthPrefixedName;
    if (!prefixed.empty() && uint8_t(prefixed[0]) != 0) {
        // The first byte is the length, clamped to the bytes that follow it: a length of 9 in a
        // view of 5 bytes gives min(9, 4) = 4 characters.
        const size_t length = std::min<size_t>(uint8_t(prefixed[0]), prefixed.size() - 1);
        return fnd::String(prefixed.substr(1, length));
    }
    // An empty name makes initWithProfileData refuse the record.
    return {};
}

// Answers exactly one bit, so a profile falls into one colour-space group; every code not tested
// here lands in the "other" group. Filtering and category names both go through this function and
// therefore agree.
uint32_t profileSpaceBit(cs::FourCharCode space)
{
    if (space == cs::kCMRGBData || space == kProfileSRGBData)
        return kDGColorSyncRGBSpaceMask;
    if (space == cs::kCMCMYKData)
        return kDGColorSyncCMYKSpaceMask;
    if (space == cs::kCMGrayData)
        return kDGColorSyncGraySpaceMask;
    return kDGColorSyncOtherSpaceMask;
}

uint32_t profileDeviceBit(cs::FourCharCode device)
{
    if (device == cs::kCMInputClass)
        return kDGColorSyncInputDeviceMask;
    if (device == cs::kCMOutputClass)
        return kDGColorSyncOutputDeviceMask;
    if (device == cs::kCMDisplayClass)
        return kDGColorSyncDisplayDeviceMask;
    return kDGColorSyncOtherDeviceMask;
}

// Whether the colour-management library is of version 4.5 or later, where a
// request for common digest 3 is served with the installed profile of common
// digest 2. The four common profiles of this platform are distinct profiles,
// so the substitution never applies.
bool colourManagementIsAtLeast45() { return false; }

} // namespace

// The process-wide profile state.
struct DGColorSyncProfileTable {
    // Guards profiles, byName and seed. It is not recursive, so nothing that calls
    // synchronizeProfiles or addProfile may hold it.
    std::mutex mutex;
    // Held for a whole scan, before `mutex`: a caller that comes while another
    // thread scans waits for the full table instead of seeing part of it.
    std::mutex scanMutex;
    std::vector<fnd::Ref<DGColorSyncProfile>> profiles; // built-ins first, then scan order
    // Maps a UTF-8 name to an index into profiles. Entries must not be removed or reordered there,
    // or the stored indexes would point at the wrong profile.
    std::unordered_map<std::string, size_t> byName { 100 };
    // Written only while the table is being built, then constant; a larger profiles vector means a
    // scan has added something.
    size_t builtInCount = 0;
    uint32_t seed = 0; // the folders' seed at the last scan; 0 before the first

    static DGColorSyncProfileTable& shared()
    {
        // Made once and never freed, like the profiles it holds.
        static DGColorSyncProfileTable* table = [] {
            // The platform's profiles always copy their data.
            _runningOnSnowLeopardOrBetter.store(1);
            auto* made = new DGColorSyncProfileTable;
            made->profiles.reserve(100);
            // Built-ins go in before any scan, so they keep their names when an installed profile
            // has the same one.
            made->insert(DGColorSyncProfile::initWithAdobeRGBLinear());
            made->insert(DGColorSyncProfile::initWithGenericRGBLinear());
            // Counted rather than assumed to be 2, because insert skips a built-in that could not
            // be made.
            made->builtInCount = made->profiles.size();
            return made;
        }();
        return *table;
    }

    // Enters a profile unless its name is taken. Called with the mutex held
    // (or before the table is shared).
    void insert(fnd::Ref<DGColorSyncProfile> profile)
    {
        if (!profile)
            return;
        // The index is taken before the push, so it is the slot the profile is about to fill. For
        // a duplicate name emplace changes nothing, and the first profile stays.
        auto [entry, added] = byName.emplace(std::string(profile->name().utf8()), profiles.size());
        if (added)
            profiles.push_back(std::move(profile));
    }

    std::vector<fnd::Ref<DGColorSyncProfile>> snapshot()
    {
        // Copies the references under the lock, so callers can walk the list without holding it;
        // profiles entered later are not in their copy.
        std::lock_guard lock(mutex);
        return profiles;
    }
};

// Class side.

void DGColorSyncProfile::synchronizeProfiles()
{
    DGColorSyncProfileTable& table = DGColorSyncProfileTable::shared();
    std::lock_guard scanning(table.scanMutex);
    uint32_t lastSeed = 0;
    {
        std::lock_guard lock(table.mutex);
        // Any profile beyond the built-ins ends the matter: later calls return here without
        // looking at the folders again. A thread that waited for another's scan also leaves by
        // this path.
        if (table.profiles.size() > table.builtInCount)
            return;
        lastSeed = table.seed;
    }
    // A scan that found nothing is repeated only when the folders changed.
    if (lastSeed != 0 && cs::installedProfilesSeed() == lastSeed)
        return;
    uint32_t seed = 0;
    // The table lock is free during the scan because addProfile takes it for each record. The seed
    // is recorded only after the scan ends.
    cs::iterateInstalledProfiles([](const cs::ProfileIterateRecord& record) { return addProfile(&record); }, &seed);
    std::lock_guard lock(table.mutex);
    table.seed = seed;
}

// Scans on the calling thread; it starts no thread of its own.
void DGColorSyncProfile::backgroundInitialize() { synchronizeProfiles(); }

int32_t DGColorSyncProfile::addProfile(const cs::ProfileIterateRecord* record)
{
    // The profile is built, including any file reading, before the table lock is taken, so lookups
    // are held up only for the insertion. A refused record is reported as an error code.
    fnd::Ref<DGColorSyncProfile> profile = initWithProfileData(record);
    if (!profile)
        return cs::kCMProfileError;
    DGColorSyncProfileTable& table = DGColorSyncProfileTable::shared();
    std::lock_guard lock(table.mutex);
    table.insert(std::move(profile));
    // Success is also reported when the name was already taken and the new profile was dropped.
    return 0;
}

std::vector<fnd::Ref<DGColorSyncProfile>> DGColorSyncProfile::installedProfiles()
{
    synchronizeProfiles();
    return DGColorSyncProfileTable::shared().snapshot();
}

std::vector<fnd::String> DGColorSyncProfile::availableColorSyncProfileNames()
{
    std::vector<fnd::String> names;
    for (const auto& profile : installedProfiles())
        names.push_back(profile->name());
    return names;
}

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newProfileWithName(const fnd::String& name)
{
    synchronizeProfiles();
    DGColorSyncProfileTable& table = DGColorSyncProfileTable::shared();
    std::lock_guard lock(table.mutex);
    // The match is on the exact UTF-8 bytes, so case and spacing count; an unknown name answers
    // null.
    auto found = table.byName.find(std::string(name.utf8()));
    return found == table.byName.end() ? nullptr : table.profiles[found->second];
}

// These shortcuts are plain name lookups: each answers null when no profile in the table bears the
// name.
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newsRGBProfile() { return newProfileWithName(sRGBName); }
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newAdobeRGBLinearProfile() { return newProfileWithName(sAdobeRGBLinearName); }
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newAdobeRGBProfile() { return newProfileWithName(sAdobeRGB1998Name); }
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newMainColorSyncProfile() { return newProfileWithName("DGMainDisplayColorSpace"); }
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newWorkingColorSyncProfile() { return newProfileWithName("DGWorkingColorSpace"); }
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::newGenericRGBColorSyncProfile() { return newProfileWithName("Generic RGB Profile"); }

const std::array<cs::Digest, 4>& DGColorSyncProfile::commonProfiles() { return cs::commonProfileDigests(); }

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::commonProfileWithDigestAtIndex(size_t index)
{
    // With four common digests, indexes 0 to 3 are valid and 4 answers null. A valid index still
    // answers null when no profile in the table has that digest.
    if (index >= commonProfiles().size())
        return nullptr;
    return profileWithMD5Digest(commonProfiles()[index]);
}

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::profileWithMD5Digest(const cs::Digest& digest)
{
    const auto& common = commonProfiles();
    // Both arms are lvalues of the same type, so the reference binds to an existing digest and no
    // temporary is made.
    const cs::Digest& wanted = colourManagementIsAtLeast45() && digest == common[3] ? common[2] : digest;
    synchronizeProfiles();
    DGColorSyncProfileTable& table = DGColorSyncProfileTable::shared();
    std::lock_guard lock(table.mutex);
    // Compares digests in table order and stops at the first match. Built-ins carry no digest and
    // are passed over.
    for (const auto& profile : table.profiles)
        if (profile->hasDigest_ && profile->digest_ == wanted)
            return profile;
    return nullptr;
}

void DGColorSyncProfile::closeOpenProfiles()
{
    DGColorSyncProfileTable& table = DGColorSyncProfileTable::shared();
    std::lock_guard lock(table.mutex);
    // Takes each profile's own lock while the table lock is held, so code holding a profile lock
    // must not ask for the table lock.
    for (const auto& profile : table.profiles)
        profile->closeCMProfile();
}

fnd::Ref<fnd::Dictionary> DGColorSyncProfile::KMColorSyncProfilesGroupedBy(int grouping, uint32_t colorSpaces,
    uint32_t devices, bool separateCommonProfiles)
{
    fnd::Ref<fnd::Dictionary> groups = fnd::Dictionary::createMutable();
    // An unknown grouping gives an empty dictionary, not null.
    if (grouping != kDGColorSyncGroupByColorSpace && grouping != kDGColorSyncGroupByDeviceType)
        return groups;
    for (const auto& profile : installedProfiles()) {
        // A profile must match both masks; a zero mask for either one excludes everything.
        if (!(profileDeviceBit(profile->deviceType_) & devices) || !(profileSpaceBit(profile->csType_) & colorSpaces))
            continue;
        fnd::String group;
        // Common profiles are filtered by the masks like the others, but then appear only in their
        // own group: a common RGB profile goes under "Common Profiles" and not under "RGB
        // Profiles".
        if (separateCommonProfiles && profile->isCommonProfile())
            group = DGColorSyncCommonProfilesName;
        else if (grouping == kDGColorSyncGroupByColorSpace)
            group = profile->colorSpaceCategoryName();
        else
            group = profile->deviceTypeCategoryName();
        // A group is created with its first member, so categories without profiles have no key.
        fnd::Ref<fnd::Array> members = groups->objectForKey(group).as<fnd::Array>();
        if (!members) {
            members = fnd::Array::createMutable();
            groups->setObject(members, group);
        }
        members->addObject(profile);
    }
    return groups;
}

// Creation.

DGColorSyncProfile::DGColorSyncProfile() = default;
DGColorSyncProfile::~DGColorSyncProfile() = default;

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::initWithProfileData(const cs::ProfileIterateRecord* record)
{
    if (!record)
        return nullptr;
    fnd::String name = profileRecordName(*record);
    // A profile without a name cannot be listed or looked up.
    if (name.isEmpty() || name.utf8() == kRefusedProfileName)
        return nullptr;
    auto made = fnd::Ref<DGColorSyncProfile>::adopt(new DGColorSyncProfile);
    made->name_ = name;
    made->digest_ = record->md5Digest;
    made->hasDigest_ = true;
    made->deviceType_ = record->profileClass;
    made->csType_ = record->dataColorSpace;
    // A record without a path still makes a listed profile, but one with neither colour space nor
    // source, so newCMProfileRef answers null for it.
    if (!record->path.isEmpty())
        made->locationURL_ = fnd::URL::fileURLWithPath(record->path, false);
    if (made->locationURL_) {
        // The colour space is made from the file as it is now; a file that no
        // longer reads leaves the profile without one.
        if (fnd::Ref<cs::Profile> opened = cs::Profile::openFile(made->locationURL_->path()))
            if (fnd::Ref<cg::ColorSpace> space = opened->createColorSpace())
                made->colorSpace_ = DGColorSpace::newColorSpaceWithName(name, std::move(space));
    }
    return made;
}

// Makes a profile from data held in memory. It gets no digest, URL or colour space, so md5Digest
// and CGColorSpaceRef answer null and isCommonProfile answers false.
fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::initWithBuiltin(cs::BuiltinProfile which, const char* name)
{
    fnd::Ref<cs::Profile> opened = cs::Profile::builtin(which);
    fnd::Ref<fnd::Data> bytes = opened ? opened->copyData() : nullptr;
    if (!bytes)
        return nullptr;
    auto made = fnd::Ref<DGColorSyncProfile>::adopt(new DGColorSyncProfile);
    made->name_ = name;
    made->deviceType_ = opened->profileClass();
    made->csType_ = opened->dataColorSpace();
    // The bytes are kept so that newCMProfileRef can reopen the profile after closeCMProfile has
    // dropped the handle.
    made->location_ = std::move(bytes);
    made->profileRef_ = std::move(opened);
    return made;
}

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::initWithAdobeRGBLinear()
{
    return initWithBuiltin(cs::BuiltinProfile::AdobeRGBLinearNamed, sAdobeRGBLinearName);
}

fnd::Ref<DGColorSyncProfile> DGColorSyncProfile::initWithGenericRGBLinear()
{
    return initWithBuiltin(cs::BuiltinProfile::GenericRGBLinear, "Generic RGB Linear");
}

// Instance side.

fnd::Ref<fnd::Data> DGColorSyncProfile::md5Digest() const
{
    return hasDigest_ ? fnd::Data::create(digest_.data(), digest_.size()) : nullptr;
}

cg::ColorSpace* DGColorSyncProfile::CGColorSpaceRef() const noexcept
{
    // The pointer is borrowed from colorSpace_; a profile without a colour space answers null.
    return colorSpace_ ? colorSpace_->CGColorSpaceRef() : nullptr;
}

fnd::String DGColorSyncProfile::colorSpaceCategoryName() const
{
    switch (profileSpaceBit(csType_)) {
    case kDGColorSyncGraySpaceMask: return DGColorSyncGrayColorSpacesName;
    case kDGColorSyncCMYKSpaceMask: return DGColorSyncCMYKColorSpacesName;
    case kDGColorSyncRGBSpaceMask: return DGColorSyncRGBColorSpacesName;
    default: return DGColorSyncOtherColorSpacesName;
    }
}

fnd::String DGColorSyncProfile::deviceTypeCategoryName() const
{
    switch (profileDeviceBit(deviceType_)) {
    case kDGColorSyncOutputDeviceMask: return DGColorSyncOutputDevicesName;
    case kDGColorSyncInputDeviceMask: return DGColorSyncInputDevicesName;
    case kDGColorSyncDisplayDeviceMask: return DGColorSyncDisplayDevicesName;
    default: return DGColorSyncOtherDevicesName;
    }
}

bool DGColorSyncProfile::isEqualToColorSyncProfile(const DGColorSyncProfile* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    // Two profiles without digests are not the same profile for that.
    return hasDigest_ && other->hasDigest_ && digest_ == other->digest_;
}

bool DGColorSyncProfile::isEqual(const fnd::Object& other) const
{
    auto* profile = dynamic_cast<const DGColorSyncProfile*>(&other);
    return profile ? isEqualToColorSyncProfile(profile) : &other == this;
}

size_t DGColorSyncProfile::hash() const
{
    // Without a digest there is no content to hash, and such a profile equals only itself.
    if (!hasDigest_)
        return fnd::Object::hash();
    size_t value = 0;
    // Equal digests give equal hashes, as isEqual requires. Bytes 1 and 2 give 0 * 131 + 1 = 1,
    // then 1 * 131 + 2 = 133; overflow simply wraps.
    for (uint8_t byte : digest_)
        value = value * 131 + byte;
    return value;
}

bool DGColorSyncProfile::isCommonProfile() const
{
    if (!hasDigest_)
        return false;
    const auto& common = commonProfiles();
    return std::find(common.begin(), common.end(), digest_) != common.end();
}

fnd::Ref<DGRenderIntentColorSpace> DGColorSyncProfile::newColorSpaceWithBlackPointCompensation(bool flag) const
{
    // The intent and flag live in a fresh object, so the shared, interned colour space stays
    // untouched. Without a colour space the result is null.
    fnd::Ref<DGRenderIntentColorSpace> space = DGRenderIntentColorSpace::initWithColorSpace(colorSpace_.get());
    if (space)
        space->setBlackPointCompensation(flag);
    return space;
}

fnd::Ref<cs::Profile> DGColorSyncProfile::newCMProfileRef()
{
    std::lock_guard lock(profileLock_);
    // Opens on first use and keeps the handle for later calls. A failed open leaves it null, so
    // the next call tries again. The file is preferred to the bytes in memory.
    if (!profileRef_) {
        if (locationURL_)
            profileRef_ = cs::Profile::openFile(locationURL_->path());
        else if (location_)
            profileRef_ = cs::Profile::openData(*location_);
    }
    return profileRef_;
}

void DGColorSyncProfile::closeCMProfile()
{
    // Declared outside the locked block so that the reference is released after the lock is given
    // up. Callers that got the handle from newCMProfileRef keep their own reference to it.
    fnd::Ref<cs::Profile> closing;
    {
        std::lock_guard lock(profileLock_);
        closing = std::move(profileRef_);
    }
}

fnd::String DGColorSyncProfile::description() const
{
    return fnd::String::format("<%@: %p \"%@\" DT: %@, CS: %@, %@ URL: %@>", fnd::String(className()),
        static_cast<const void*>(this), name_, deviceTypeCategoryName(), colorSpaceCategoryName(),
        colorSpace_ ? colorSpace_->description() : fnd::String("(null)"),
        locationURL_ ? locationURL_->absoluteString() : fnd::String("(null)"));
}

fnd::Ref<fnd::Data> DGColorSyncProfile::dataForCISoftproofTextureWithGridSize(size_t gridSize)
{
    // Leaves the profile open afterwards, until closeCMProfile is called on it.
    fnd::Ref<cs::Profile> profile = newCMProfileRef();
    return profile ? profile->dataForSoftproofTexture(gridSize) : nullptr;
}

fnd::Ref<fnd::Object> DGColorSyncProfile::copy() const
{
    // Answers the same object with another reference, so closing the handle through the copy
    // closes it for the original too.
    return fnd::Ref<fnd::Object>::retain(const_cast<DGColorSyncProfile*>(this));
}
