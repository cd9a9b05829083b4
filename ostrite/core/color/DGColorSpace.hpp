#pragma once
// The engine's colour spaces: DGColorSpace, a named wrapper of a graphics
// colour space, interned by the space it wraps; DGRenderIntentColorSpace, the
// same with a rendering intent and black point compensation; DGColorSpaceKey,
// the key of the intern table. The class side holds the named spaces of the
// engine (main display, working space, generic, sRGB, Adobe RGB, ProPhoto,
// generic HDR, CMYK, and their linear forms) and the standard-name table.
// Ownership: every named or interned colour space lives until the process
// ends; the intern table keeps one reference to each. Factories whose names
// begin with new, copy or init hand the caller a reference (a Ref); the
// private... accessors answer borrowed pointers to the process-wide statics.
// Threads: DGColorSpace is immutable and shared freely. The intern and
// standard-name tables are guarded by one colour-space mutex; the class state
// is made once, on first use. DGRenderIntentColorSpace is confined while it is
// changed. The process default rendering intent is an atomic value.

#include "cg/ColorSpace.hpp"

#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>

/// Names of the engine's colour spaces and profiles.
extern const char* const kOstriteUnknownColorSpaceName; ///< "Unknown"
extern const char* const sRGBName;                      ///< "sRGB IEC61966-2.1"
extern const char* const sGenericGrayName;              ///< "Generic Gray"
extern const char* const sGenericCMYKName;              ///< "Generic CMYK"
extern const char* const sAdobeRGB1998Name;             ///< "Adobe RGB (1998)"
extern const char* const sGenericHDRName;               ///< "kCGColorSpaceGenericHDR"
extern const char* const sAdobeRGBLinearName;           ///< "Adobe RGB Linear"

class DGColorSpace : public fnd::Object {
    FND_CLASS(DGColorSpace, fnd::Object)

    // Class side.
    /// The designated initialiser (initWithName:colorSpaceRef:): for a name that
    /// is neither empty nor "Unknown", the interned colour space of an equal
    /// graphics space when there is one; otherwise a new colour space, entered
    /// into the intern table unless its name is empty or "Unknown". Null for a
    /// null space.
    static fnd::Ref<DGColorSpace> initWithName(const fnd::String& name, fnd::Ref<cg::ColorSpace> space);
    /// The standard space of a standard name; null for an unknown name.
    static fnd::Ref<DGColorSpace> newColorSpaceWithName(const fnd::String& name);
    /// The standard space of that name when there is one, else initWithName.
    static fnd::Ref<DGColorSpace> newColorSpaceWithName(const fnd::String& name, fnd::Ref<cg::ColorSpace> space);
    /// The standard space equal to `space`, else an "Unknown" colour space over it.
    static fnd::Ref<DGColorSpace> newColorSpaceWithColorSpaceRef(fnd::Ref<cg::ColorSpace> space);
    /// The name of the first standard-table entry whose space equals `space`;
    /// empty (nil) when none does.
    static fnd::String colorSpaceNameForRef(const cg::ColorSpace* space);
    static bool isStandardColorSpaceName(const fnd::String& name);
    /// "Adobe RGB Linear".
    static fnd::String defaultWorkingColorSpaceName();

    static fnd::Ref<DGColorSpace> newMainColorSpace();
    static fnd::Ref<DGColorSpace> newGenericRGBColorSpace();
    static fnd::Ref<DGColorSpace> newGenericRGBLinearColorSpace();
    static fnd::Ref<DGColorSpace> newGenericGrayColorSpace();
    static fnd::Ref<DGColorSpace> newAdobeRGB1998ColorSpace();
    static fnd::Ref<DGColorSpace> newAdobeRGBLinearColorSpace();
    static fnd::Ref<DGColorSpace> newProPhotoRGBColorSpace();
    static fnd::Ref<DGColorSpace> newProPhotoRGBLinearColorSpace();
    static fnd::Ref<DGColorSpace> newGenericHDRColorSpace();
    static fnd::Ref<DGColorSpace> newsRGBColorSpace();
    /// Generic CMYK.
    static fnd::Ref<DGColorSpace> newCMYKColorSpace();
    /// The generic HDR space (the working space of the renderers).
    static fnd::Ref<DGColorSpace> newWorkingColorSpace();
    static fnd::Ref<DGColorSpace> newWorkingColorSpaceIsRAW(bool isRAW);
    /// Borrowed statics: linear Adobe RGB, the main display space, generic RGB.
    static DGColorSpace* privateWorkingSpace();
    static DGColorSpace* privateMainSpace();
    static DGColorSpace* privateGenericRGBSpace();
    static void setDefaultRenderingIntent(int intent);
    static int defaultRenderingIntent();

    // Instance side.
    const fnd::String& name() const noexcept { return name_; }
    /// The wrapped graphics space (borrowed; lives as long as this object).
    cg::ColorSpace* CGColorSpaceRef() const noexcept { return space_.get(); }
    /// A graphics rendering intent (0 default, 1 absolute colorimetric,
    /// 2 relative colorimetric, 3 perceptual, 4 saturation).
    virtual int intent() const;
    virtual bool blackPointCompensation() const;
    cg::ColorSpaceModel model() const;
    size_t componentCount() const;
    /// New ICC data of the space.
    fnd::Ref<fnd::Data> copyICCProfileData() const;
    /// The ColorSync intent of intent(): 2 -> 1, 1 -> 3, 3 -> 0, 4 -> 2, else -1.
    int colorSyncIntent() const;
    fnd::String intentDescription() const;
    fnd::String modelDescription() const;
    fnd::String description() const override;
    /// Graphics equality of the spaces; neither intent nor flag takes part.
    bool isEqualToColorSpace(const DGColorSpace* other) const;
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    /// Immutable: the same object.
    fnd::Ref<fnd::Object> copy() const override;

    ~DGColorSpace() override;

protected:
    DGColorSpace(const fnd::String& name, fnd::Ref<cg::ColorSpace> space);
    friend struct DGColorSpaceTables;

private:
    fnd::String name_;
    fnd::Ref<cg::ColorSpace> space_;
};

/// A colour space with a rendering intent and black point compensation of its
/// own; never interned.
class DGRenderIntentColorSpace final : public DGColorSpace {
    FND_CLASS(DGRenderIntentColorSpace, DGColorSpace)
    /// The name and space of `space`, the process default intent, no black
    /// point compensation. Null for a null space.
    static fnd::Ref<DGRenderIntentColorSpace> initWithColorSpace(const DGColorSpace* space);
    int intent() const override { return intent_; }
    void setIntent(int intent) { intent_ = intent; }
    bool blackPointCompensation() const override { return blackPoint_; }
    void setBlackPointCompensation(bool flag) { blackPoint_ = flag; }
    /// A new object with the same name, space, intent and flag.
    fnd::Ref<fnd::Object> copy() const override;

private:
    DGRenderIntentColorSpace(const fnd::String& name, fnd::Ref<cg::ColorSpace> space, int intent, bool blackPoint);
    int intent_;
    bool blackPoint_;
};

/// The key under which colour spaces are interned.
class DGColorSpaceKey final : public fnd::Object {
    FND_CLASS(DGColorSpaceKey, fnd::Object)
    /// Null for a null space.
    static fnd::Ref<DGColorSpaceKey> create(fnd::Ref<cg::ColorSpace> space);
    /// The wrapping sum of all bytes of `icc`, or `componentCount` when there
    /// is no ICC data (null or empty).
    static uint32_t hashOfProfileData(const fnd::Data* icc, size_t componentCount);
    size_t hash() const override { return hash_; }
    /// Another key whose space is equal by graphics equality.
    bool isEqual(const fnd::Object& other) const override;
    fnd::Ref<fnd::Object> copy() const override;
    cg::ColorSpace* colorSpaceRef() const noexcept { return space_.get(); }

private:
    explicit DGColorSpaceKey(fnd::Ref<cg::ColorSpace> space);
    fnd::Ref<cg::ColorSpace> space_;
    uint32_t hash_;
};
