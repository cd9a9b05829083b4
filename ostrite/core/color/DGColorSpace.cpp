// Colour spaces: the intern table, the named spaces and the standard names.

#include "ostrite/core/color/DGColorSpace.hpp"

#include "cs/Profile.hpp"

#include "fnd/ClassInfo.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Keeps one process-wide set of named colour spaces and hands out shared objects for them. On
// first use the tables build the named spaces and list them under their standard names. A request
// by name searches that list; a request that also brings a platform space falls back to the intern
// table, which finds an equal space by its profile, or else to a new object. One mutex guards both
// tables, and helpers marked as locked expect the caller to hold it. The default rendering intent
// is a separate atomic.
FND_DEFINE_CLASS(DGColorSpace)
FND_DEFINE_CLASS(DGRenderIntentColorSpace)
FND_DEFINE_CLASS(DGColorSpaceKey)

const char* const kOstriteUnknownColorSpaceName = "Unknown";
// These strings serve both as the names of the spaces and as entries in the standard list built
// below, so changing one changes what callers can look up.
const char* const sRGBName = "sRGB IEC61966-2.1";
const char* const sGenericGrayName = "Generic Gray";
const char* const sGenericCMYKName = "Generic CMYK";
const char* const sAdobeRGB1998Name = "Adobe RGB (1998)";
const char* const sGenericHDRName = "kCGColorSpaceGenericHDR";
const char* const sAdobeRGBLinearName = "Adobe RGB Linear";

namespace {

// Hashes and compares through the key objects, not their addresses, so a fresh key made for a
// lookup finds an equal one stored earlier. Keys must not be null.
struct ColorSpaceKeyHash {
    size_t operator()(const fnd::Ref<DGColorSpaceKey>& key) const noexcept { return key->hash(); }
};
struct ColorSpaceKeyEqual {
    bool operator()(const fnd::Ref<DGColorSpaceKey>& a, const fnd::Ref<DGColorSpaceKey>& b) const
    {
        return a->isEqual(*b);
    }
};

// Unnamed and unknown spaces stay out of the intern table. Otherwise a later caller with a proper
// name could be handed an object called "Unknown".
bool isInternableName(const fnd::String& name)
{
    return !name.isEmpty() && !(name == kOstriteUnknownColorSpaceName);
}

// A default profile with linear tone curves: the device-link, naming and
// calibration tags go, 'rTRC' becomes a single gamma of 1.0 that 'gTRC' and
// 'bTRC' share, and the ASCII description is replaced.
fnd::Ref<cg::ColorSpace> linearisedDefaultSpace(cs::DefaultProfile which, std::string_view description)
{
    // Each call edits the profile it gets here, and a missing one yields null, which named()
    // passes on.
    fnd::Ref<cs::Profile> profile = cs::Profile::defaultProfile(which);
    if (!profile)
        return nullptr;
    // ICC lookup tables such as A2B0 take precedence over tone curves, so left in place they would
    // hide the linear curve.
    static const char* const removed[] = { "A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "ndin", "vcgt", "dscm",
        "mmod" };
    // Packs four characters into a tag with the first one highest: 'v', 'c', 'g', 't' gives
    // 0x76636774. Going through uint8_t stops a negative char from spreading its sign into the
    // higher bytes.
    for (const char* tag : removed)
        profile->removeTag((uint32_t(uint8_t(tag[0])) << 24) | (uint32_t(uint8_t(tag[1])) << 16)
            | (uint32_t(uint8_t(tag[2])) << 8) | uint32_t(uint8_t(tag[3])));
    // 'curv', four reserved bytes, count 1, gamma 1.0 in 8.8 fixed.
    static const uint8_t curve[14] = { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x00 };
    const cs::FourCharCode rTRC = cs::fourCharCode("rTRC");
    // The curve must be stored under rTRC before the other two tags can link to it. The first step
    // that fails ends the chain and gives null instead of a half-edited profile.
    if (!profile->setRawTag(rTRC, curve, sizeof curve) || !profile->linkTag(cs::fourCharCode("gTRC"), rTRC)
        || !profile->linkTag(cs::fourCharCode("bTRC"), rTRC) || !profile->setDescription(description))
        return nullptr;
    return profile->createColorSpace();
}

fnd::Ref<cg::ColorSpace> builtinSpace(cs::BuiltinProfile which)
{
    fnd::Ref<cs::Profile> profile = cs::Profile::builtin(which);
    return profile ? profile->createColorSpace() : nullptr;
}

} // namespace

// The process-wide colour-space state.
struct DGColorSpaceTables {
    // Guards interned and standard. The named references below are set during build() and only
    // read afterwards, so their accessors take no lock.
    std::mutex mutex;
    // Holds strong references to keys and spaces, and nothing here erases entries, so an interned
    // space lives as long as the process.
    std::unordered_map<fnd::Ref<DGColorSpaceKey>, fnd::Ref<DGColorSpace>, ColorSpaceKeyHash, ColorSpaceKeyEqual>
        interned { 10 };
    // Kept in insertion order: the name search answers the first match.
    std::vector<std::pair<std::string, fnd::Ref<DGColorSpace>>> standard;
    // Any of these may be null when the platform could not supply the space or its profile.
    fnd::Ref<DGColorSpace> main, genericRGB, genericRGBLinear, sRGB, sRGBLinear, genericGray, genericGrayLinear,
        adobeRGB1998, adobeRGBLinear, proPhotoRGB, proPhotoRGBLinear, genericHDR, genericCMYK, genericCMYKLinear;
    // Lies outside the mutex because it is a single number that no other state depends on.
    std::atomic<int> defaultIntent { 0 };

    static DGColorSpaceTables& shared()
    {
        // Made once and never freed: the named spaces live for the process.
        static DGColorSpaceTables* tables = [] {
            auto* made = new DGColorSpaceTables;
            // Runs inside the initialiser of the static, so other threads wait until the tables
            // are complete. build() must not call shared(), directly or through the class methods,
            // since it would enter the same initialiser again.
            made->build();
            return made;
        }();
        return *tables;
    }

    // Stores a new colour space; internable names enter the intern table
    // (the first entry for a space stays). Called with the mutex held.
    fnd::Ref<DGColorSpace> makeLocked(const fnd::String& name, fnd::Ref<cg::ColorSpace> space)
    {
        auto made = fnd::Ref<DGColorSpace>::adopt(new DGColorSpace(name, std::move(space)));
        if (isInternableName(name)) {
            // The parameter has been moved into the new object, so the key takes its own reference
            // from there.
            fnd::Ref<DGColorSpaceKey> key = DGColorSpaceKey::create(fnd::Ref<cg::ColorSpace>::retain(made->CGColorSpaceRef()));
            // emplace does not overwrite. If an equal space is already present, the caller still
            // gets the new object, but later lookups answer the earlier one.
            interned.emplace(std::move(key), made);
        }
        return made;
    }

    // Takes the mutex itself, so callers must not hold it. A null space gives null and leaves the
    // tables as they were.
    fnd::Ref<DGColorSpace> named(const char* name, fnd::Ref<cg::ColorSpace> space)
    {
        if (!space)
            return nullptr;
        std::lock_guard lock(mutex);
        return makeLocked(name, std::move(space));
    }

    // The order of creation matters to the intern table, where the first of several equal spaces
    // stays. If the main display's space equals sRGB, for instance, the entry belongs to main.
    void build()
    {
        using cg::ColorSpace;
        main = named("DGMainDisplayColorSpace", ColorSpace::createWithName(cg::kCGColorSpaceMainDisplay));
        genericRGB = named("Generic RGB", ColorSpace::createWithName(cg::kCGColorSpaceGenericRGB));
        genericRGBLinear = named("Generic RGB Linear", linearisedDefaultSpace(cs::DefaultProfile::RGB, "Generic RGB Linear"));
        sRGB = named(sRGBName, ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
        // The first string names the object and the second is written into the profile as its
        // description, so the two may differ.
        sRGBLinear = named("sRGB IEC61966-2.1 Linear", linearisedDefaultSpace(cs::DefaultProfile::SRGB, "sRGB RGB Linear"));
        genericGray = named(sGenericGrayName, ColorSpace::createWithName(cg::kCGColorSpaceGenericGray));
        genericGrayLinear = named("Generic Gray Linear", linearisedDefaultSpace(cs::DefaultProfile::Gray, "Gray Linear"));
        adobeRGB1998 = named(sAdobeRGB1998Name, ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998));
        adobeRGBLinear = named(sAdobeRGBLinearName, builtinSpace(cs::BuiltinProfile::AdobeRGBLinear));
        proPhotoRGB = named("ProPhoto RGB", builtinSpace(cs::BuiltinProfile::ProPhotoRGB));
        proPhotoRGBLinear = named("ProPhoto RGB Linear", builtinSpace(cs::BuiltinProfile::ProPhotoRGBLinear));
        genericHDR = named(sGenericHDRName, ColorSpace::createWithName(cg::kCGColorSpaceGenericHDR));
        genericCMYK = named(sGenericCMYKName, ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK));
        genericCMYKLinear = named("Generic CMYK Linear", linearisedDefaultSpace(cs::DefaultProfile::CMYK, "CMYK Linear"));

        // Several names may lead to one space. The order decides which name a reverse search
        // gives: the linear Adobe space is found as "DGWorkingColorSpace" before its own name. The
        // ProPhoto spaces and linear CMYK have no entry, so they are reached neither by name nor
        // by the reverse search.
        const std::pair<std::string_view, fnd::Ref<DGColorSpace>*> entries[] = {
            { "DGMainDisplayColorSpace", &main },
            { "DGWorkingColorSpace", &adobeRGBLinear },
            { sAdobeRGBLinearName, &adobeRGBLinear },
            { sAdobeRGB1998Name, &adobeRGB1998 },
            { cg::kCGColorSpaceAdobeRGB1998, &adobeRGB1998 },
            { "Generic RGB Linear", &genericRGBLinear },
            { cg::kCGColorSpaceGenericRGBLinear, &genericRGBLinear },
            { "Generic RGB", &genericRGB },
            { cg::kCGColorSpaceGenericRGB, &genericRGB },
            { sRGBName, &sRGB },
            { cg::kCGColorSpaceSRGB, &sRGB },
            { "sRGB IEC61966-2.1 Linear", &sRGBLinear },
            { sGenericGrayName, &genericGray },
            { cg::kCGColorSpaceGenericGray, &genericGray },
            { "Generic Gray Linear", &genericGrayLinear },
            { sGenericHDRName, &genericHDR },
            { sGenericCMYKName, &genericCMYK },
            { cg::kCGColorSpaceGenericCMYK, &genericCMYK },
        };
        // Locked only now, because named() locks the same non-recursive mutex for each space
        // above.
        std::lock_guard lock(mutex);
        // Leaves out spaces that could not be made, so the searches can use each entry without a
        // null test.
        for (const auto& [name, space] : entries)
            if (*space)
                standard.emplace_back(std::string(name), *space);
    }

    // Matches the exact UTF-8 text, so a difference in case or spacing finds nothing. A null
    // result means that the name is not standard.
    fnd::Ref<DGColorSpace> standardNamed(const fnd::String& name)
    {
        std::lock_guard lock(mutex);
        for (const auto& [entry, space] : standard)
            if (name.utf8() == entry)
                return space;
        return nullptr;
    }
};

// Class side.

fnd::Ref<DGColorSpace> DGColorSpace::initWithName(const fnd::String& name, fnd::Ref<cg::ColorSpace> space)
{
    if (!space)
        return nullptr;
    DGColorSpaceTables& tables = DGColorSpaceTables::shared();
    // Held across both the lookup and the insertion. Otherwise two threads could each miss and
    // create separate objects for equal spaces.
    std::lock_guard lock(tables.mutex);
    if (isInternableName(name)) {
        fnd::Ref<DGColorSpaceKey> key = DGColorSpaceKey::create(space);
        auto found = tables.interned.find(key);
        // The stored object keeps the name it was first given, so the name passed in is ignored
        // when an equal space is already known.
        if (found != tables.interned.end())
            return found->second;
    }
    return tables.makeLocked(name, std::move(space));
}

fnd::Ref<DGColorSpace> DGColorSpace::newColorSpaceWithName(const fnd::String& name)
{
    return DGColorSpaceTables::shared().standardNamed(name);
}

fnd::Ref<DGColorSpace> DGColorSpace::newColorSpaceWithName(const fnd::String& name, fnd::Ref<cg::ColorSpace> space)
{
    // A standard name wins over the space passed with it: "Generic RGB" returns the shared generic
    // space even if the argument is a different one.
    if (fnd::Ref<DGColorSpace> standard = newColorSpaceWithName(name))
        return standard;
    return initWithName(name, std::move(space));
}

// Names the space by searching the standard list, then fetches the shared object by that name. A
// space with no match becomes "Unknown" and is not interned, so two calls give two objects that
// compare equal. Null finds no name either and ends as null in initWithName.
fnd::Ref<DGColorSpace> DGColorSpace::newColorSpaceWithColorSpaceRef(fnd::Ref<cg::ColorSpace> space)
{
    fnd::String name = colorSpaceNameForRef(space.get());
    if (!name.isEmpty())
        return newColorSpaceWithName(name);
    return newColorSpaceWithName(kOstriteUnknownColorSpaceName, std::move(space));
}

fnd::String DGColorSpace::colorSpaceNameForRef(const cg::ColorSpace* space)
{
    if (!space)
        return {};
    DGColorSpaceTables& tables = DGColorSpaceTables::shared();
    std::lock_guard lock(tables.mutex);
    // The first equal entry answers. As the main display comes first, a display space equal to
    // sRGB is reported as "DGMainDisplayColorSpace".
    for (const auto& [name, entry] : tables.standard)
        if (entry->CGColorSpaceRef()->isEqual(*space))
            return fnd::String(name);
    return {};
}

bool DGColorSpace::isStandardColorSpaceName(const fnd::String& name)
{
    return bool(DGColorSpaceTables::shared().standardNamed(name));
}

// Gives the name of the object, "Adobe RGB Linear", not the "DGWorkingColorSpace" alias from the
// list.
fnd::String DGColorSpace::defaultWorkingColorSpaceName() { return privateWorkingSpace()->name(); }

// Despite their names, these accessors create nothing: each returns another reference to the
// shared object, or null if it could not be built.
fnd::Ref<DGColorSpace> DGColorSpace::newMainColorSpace() { return DGColorSpaceTables::shared().main; }
fnd::Ref<DGColorSpace> DGColorSpace::newGenericRGBColorSpace() { return DGColorSpaceTables::shared().genericRGB; }
fnd::Ref<DGColorSpace> DGColorSpace::newGenericRGBLinearColorSpace() { return DGColorSpaceTables::shared().genericRGBLinear; }
fnd::Ref<DGColorSpace> DGColorSpace::newGenericGrayColorSpace() { return DGColorSpaceTables::shared().genericGray; }
fnd::Ref<DGColorSpace> DGColorSpace::newAdobeRGB1998ColorSpace() { return DGColorSpaceTables::shared().adobeRGB1998; }
fnd::Ref<DGColorSpace> DGColorSpace::newAdobeRGBLinearColorSpace() { return DGColorSpaceTables::shared().adobeRGBLinear; }
fnd::Ref<DGColorSpace> DGColorSpace::newProPhotoRGBColorSpace() { return DGColorSpaceTables::shared().proPhotoRGB; }
fnd::Ref<DGColorSpace> DGColorSpace::newProPhotoRGBLinearColorSpace() { return DGColorSpaceTables::shared().proPhotoRGBLinear; }
fnd::Ref<DGColorSpace> DGColorSpace::newGenericHDRColorSpace() { return DGColorSpaceTables::shared().genericHDR; }
fnd::Ref<DGColorSpace> DGColorSpace::newsRGBColorSpace() { return DGColorSpaceTables::shared().sRGB; }
fnd::Ref<DGColorSpace> DGColorSpace::newCMYKColorSpace() { return DGColorSpaceTables::shared().genericCMYK; }
// Answers the generic HDR space, while the "DGWorkingColorSpace" entry and privateWorkingSpace
// lead to linear Adobe RGB, so the two routes are not interchangeable.
fnd::Ref<DGColorSpace> DGColorSpace::newWorkingColorSpace() { return newGenericHDRColorSpace(); }
fnd::Ref<DGColorSpace> DGColorSpace::newWorkingColorSpaceIsRAW(bool) { return newGenericHDRColorSpace(); }
// The private accessors return borrowed pointers without adding a reference. They stay valid
// because the tables are never freed.
DGColorSpace* DGColorSpace::privateWorkingSpace() { return DGColorSpaceTables::shared().adobeRGBLinear.get(); }
DGColorSpace* DGColorSpace::privateMainSpace() { return DGColorSpaceTables::shared().main.get(); }
DGColorSpace* DGColorSpace::privateGenericRGBSpace() { return DGColorSpaceTables::shared().genericRGB.get(); }

void DGColorSpace::setDefaultRenderingIntent(int intent)
{
    DGColorSpaceTables::shared().defaultIntent.store(intent, std::memory_order_relaxed);
}

int DGColorSpace::defaultRenderingIntent()
{
    return DGColorSpaceTables::shared().defaultIntent.load(std::memory_order_relaxed);
}

// Instance side.

DGColorSpace::DGColorSpace(const fnd::String& name, fnd::Ref<cg::ColorSpace> space)
    : name_(name.isEmpty() ? fnd::String(kOstriteUnknownColorSpaceName) : name), space_(std::move(space))
{
}

DGColorSpace::~DGColorSpace() = default;

// Reads the process default on each call, so setDefaultRenderingIntent also affects objects that
// already exist.
int DGColorSpace::intent() const { return defaultRenderingIntent(); }
bool DGColorSpace::blackPointCompensation() const { return false; }
cg::ColorSpaceModel DGColorSpace::model() const { return space_->model(); }
size_t DGColorSpace::componentCount() const { return space_->numberOfComponents(); }
fnd::Ref<fnd::Data> DGColorSpace::copyICCProfileData() const { return space_->copyICCData(); }

// Translates between two numberings of the same intents: relative colorimetric is 2 in Core
// Graphics and 1 here. The default intent has no counterpart and gives -1.
int DGColorSpace::colorSyncIntent() const
{
    switch (intent()) {
    case cg::kCGRenderingIntentRelativeColorimetric: return 1;
    case cg::kCGRenderingIntentAbsoluteColorimetric: return 3;
    case cg::kCGRenderingIntentPerceptual: return 0;
    case cg::kCGRenderingIntentSaturation: return 2;
    default: return -1;
    }
}

// The framework's strings table is not loaded here: the key is its own text.
fnd::String DGColorSpace::intentDescription() const
{
    // The numbers are the Core Graphics values of the constants named in the strings; 0 and
    // unknown values both read as the default.
    switch (intent()) {
    case 1: return "kCGRenderingIntentAbsoluteColorimetric";
    case 2: return "kCGRenderingIntentRelativeColorimetric";
    case 3: return "kCGRenderingIntentPerceptual";
    case 4: return "kCGRenderingIntentSaturation";
    default: return "kCGRenderingIntentDefault";
    }
}

fnd::String DGColorSpace::modelDescription() const
{
    switch (model()) {
    case cg::kCGColorSpaceModelMonochrome: return "kCGColorSpaceModelMonochrome";
    case cg::kCGColorSpaceModelRGB: return "kCGColorSpaceModelRGB";
    case cg::kCGColorSpaceModelCMYK: return "kCGColorSpaceModelCMYK";
    case cg::kCGColorSpaceModelLab: return "kCGColorSpaceModelLab";
    case cg::kCGColorSpaceModelDeviceN: return "kCGColorSpaceModelDeviceN";
    case cg::kCGColorSpaceModelIndexed: return "kCGColorSpaceModelIndexed";
    case cg::kCGColorSpaceModelPattern: return "kCGColorSpaceModelPattern";
    default: return "kCGColorSpaceModelUnknown";
    }
}

// For a generic RGB space under the default intent, the part after the address reads "Generic RGB"
// (kCGColorSpaceModelRGB, kCGRenderingIntentDefault).
fnd::String DGColorSpace::description() const
{
    return fnd::String::format("<%@: %p \"%@\" (%@, %@)>", fnd::String(className()), static_cast<const void*>(this),
        name_, modelDescription(), intentDescription());
}

// Only the underlying spaces are compared: objects with different names or intents can be equal,
// and null equals nothing.
bool DGColorSpace::isEqualToColorSpace(const DGColorSpace* other) const
{
    return other && space_->isEqual(*other->space_);
}

bool DGColorSpace::isEqual(const fnd::Object& other) const
{
    // A DGRenderIntentColorSpace passes this cast too, so it can equal a plain space in spite of
    // its own intent. Other kinds of object give null and compare unequal.
    auto* space = dynamic_cast<const DGColorSpace*>(&other);
    return space && isEqualToColorSpace(space);
}

// Equal spaces hash alike, as the caches' key tables need.
size_t DGColorSpace::hash() const { return space_->hash(); }

// Returns the same object with one more reference; the const_cast is there because the reference
// type holds a non-const pointer.
fnd::Ref<fnd::Object> DGColorSpace::copy() const
{
    return fnd::Ref<fnd::Object>::retain(const_cast<DGColorSpace*>(this));
}

// DGRenderIntentColorSpace

DGRenderIntentColorSpace::DGRenderIntentColorSpace(const fnd::String& name, fnd::Ref<cg::ColorSpace> space,
    int intent, bool blackPoint)
    : DGColorSpace(name, std::move(space)), intent_(intent), blackPoint_(blackPoint)
{
}

// Wraps the same platform space in a new object, past the intern table. The default intent is read
// once here, so later changes to the default do not alter the stored value.
fnd::Ref<DGRenderIntentColorSpace> DGRenderIntentColorSpace::initWithColorSpace(const DGColorSpace* space)
{
    if (!space)
        return nullptr;
    return fnd::Ref<DGRenderIntentColorSpace>::adopt(new DGRenderIntentColorSpace(space->name(),
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), defaultRenderingIntent(), false));
}

// Makes a real second object, unlike the base class, and carries the intent and black-point
// setting over. The platform space itself is shared.
fnd::Ref<fnd::Object> DGRenderIntentColorSpace::copy() const
{
    return fnd::Ref<fnd::Object>::adopt(new DGRenderIntentColorSpace(name(),
        fnd::Ref<cg::ColorSpace>::retain(CGColorSpaceRef()), intent_, blackPoint_));
}

// DGColorSpaceKey

uint32_t DGColorSpaceKey::hashOfProfileData(const fnd::Data* icc, size_t componentCount)
{
    // Without profile data the component count is the hash, so such spaces with 3 components all
    // share the value 3.
    if (!icc || icc->length() == 0)
        return uint32_t(componentCount);
    // Adds up the bytes, wrapping at 32 bits: 1, 2, 3 gives 6, and so does 3, 2, 1. Such
    // collisions are harmless because isEqual makes the final decision.
    uint32_t sum = 0;
    const uint8_t* bytes = icc->bytes();
    for (size_t i = 0, n = icc->length(); i < n; ++i)
        sum += bytes[i];
    return sum;
}

DGColorSpaceKey::DGColorSpaceKey(fnd::Ref<cg::ColorSpace> space) : space_(std::move(space))
{
    // Worked out once, so table lookups do not walk the profile again. It reads space_ because the
    // parameter has already been moved from, and it needs a non-null space, which create()
    // ensures.
    hash_ = hashOfProfileData(&space_->iccData(), space_->numberOfComponents());
}

fnd::Ref<DGColorSpaceKey> DGColorSpaceKey::create(fnd::Ref<cg::ColorSpace> space)
{
    if (!space)
        return nullptr;
    return fnd::Ref<DGColorSpaceKey>::adopt(new DGColorSpaceKey(std::move(space)));
}

// The table compares keys only when their hashes agree, so equal spaces must also have profiles
// with the same byte sum to be found.
bool DGColorSpaceKey::isEqual(const fnd::Object& other) const
{
    auto* key = dynamic_cast<const DGColorSpaceKey*>(&other);
    return key && space_->isEqual(*key->space_);
}

// Shares the key instead of duplicating it, so the hash is not computed again.
fnd::Ref<fnd::Object> DGColorSpaceKey::copy() const
{
    return fnd::Ref<fnd::Object>::retain(const_cast<DGColorSpaceKey*>(this));
}
