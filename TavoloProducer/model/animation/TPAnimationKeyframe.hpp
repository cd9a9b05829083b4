#pragma once
// TPAnimationKeyframe: the value of one animated attribute at one place of
// its owner's time line: a time read by its offset kind (the kinds and the
// rule of the relative position are TPAnimationPath's), an incoming (pre)
// and an outgoing (post) ease control, and its value, held by the kinds:
// TPAnimationKeyframe1D a scalar, TPAnimationKeyframe2D a point,
// TPAnimationKeyframeVector a TPVector.
//
// Every setter, in order: registers its undo (the same setter with the value
// its getter answers now) with the undo manager of the path's owner; stores;
// posts "TPAnimationPath Keyframe Did Change" on the path when the path asks
// for it (user info "timeChange", "offsetChange" or "valueChange": the
// keyframe); writes the model keyframe while linked, values converted to the
// model's units when the path's owner is a filter.
// A control of 10000000.0 is unset: its getter answers 0 and linking does
// not write it to the model.
//
// Ownership: held by its path's set; the path link is a plain pointer set
// only by the path. Shares its model keyframe while linked.
// Threads: the caller's; no lock of its own.

#include "TavoloProducer/model/animation/TPVector.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/UndoManager.hpp"

#include <cstdint>
#include <string_view>

class TPAnimationPath;
class TCAnimationPath;

/// The stored value of an unset ease control.
inline constexpr double kTPKeyframeUnsetControl = 10000000.0;

/// The scalar fields every keyframe stores, in their archived form.
struct TPKeyframeInternal {
    double time = 0;
    uint64_t offset = 0; ///< holds an unsigned 32-bit kind
    double preControl = kTPKeyframeUnsetControl;
    double postControl = kTPKeyframeUnsetControl;
};

class TPAnimationKeyframe : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPAnimationKeyframe, fnd::Object)
public:
    TPAnimationKeyframe() : mAttributes(fnd::Dictionary::createMutable()) { }

    double time() const noexcept { return mInternal.time; }
    void setTime(double time);
    uint32_t offset() const noexcept { return static_cast<uint32_t>(mInternal.offset); }
    void setOffset(uint32_t kind);
    /// 0 while unset.
    double preControl() const noexcept;
    void setPreControl(double control);
    double postControl() const noexcept;
    void setPostControl(double control);
    const TPKeyframeInternal& internal() const noexcept { return mInternal; }
    /// Takes the four fields as they are stored (unset stays unset).
    void copyStruct(const TPKeyframeInternal& other) noexcept { mInternal = other; }

    TPAnimationPath* parentPath() const noexcept { return mParentPath; }
    /// Raises "ManyToOneException" when it has a path and `path` is not null.
    void setParentPath(TPAnimationPath* path);
    const fnd::Ref<TCAnimationKeyframe>& keyframe() const noexcept { return mKeyframe; }
    /// Links the model keyframe and writes the set controls to it.
    void setKeyframe(fnd::Ref<TCAnimationKeyframe> keyframe);
    /// After loading: links the model keyframe and takes its controls (0 leaves unset).
    void recreateWithKeyframe(fnd::Ref<TCAnimationKeyframe> keyframe);

    /// By the parent path's relative positions; Same for equal positions or none.
    fnd::ComparisonResult relativeTimeCompare(const TPAnimationKeyframe& other) const;

    /// A new model keyframe of this kind in `path`, with the time, kind and
    /// value (in the model's units).
    virtual fnd::Ref<TCAnimationKeyframe> createModelKeyframe(TCAnimationPath& path) const = 0;

    fnd::String description() const override;
    fnd::String fullDebugLog() const { return fnd::String::format("\n%@\n", description()); }
    void dump() const;

    /// "attributes" with "time", "offset", "preControl", "postControl" and the value.
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

protected:
    virtual std::string_view banner() const = 0;
    virtual fnd::String valueText() const = 0;
    /// The kind's value into and out of the archived table.
    virtual void encodeValue(fnd::Dictionary& attributes) const = 0;
    virtual void decodeValue(const fnd::Dictionary& attributes) = 0;
    /// Undo manager of the path's owner, or null.
    fnd::UndoManager* undoManager() const;
    /// Posts the change notice under `key` when the path asks for it.
    void postChange(std::string_view key);
    /// A keyframe with this one's fields and none of its links.
    template<class Kind>
    fnd::Ref<Kind> copyBase() const
    {
        auto copy = fnd::make<Kind>();
        copy->copyStruct(mInternal);
        return copy;
    }

private:
    fnd::Ref<fnd::Dictionary> mAttributes;
    TPAnimationPath* mParentPath = nullptr;
    fnd::Ref<TCAnimationKeyframe> mKeyframe;
    TPKeyframeInternal mInternal;
};

class TPAnimationKeyframe1D : public TPAnimationKeyframe {
    FND_CLASS(TPAnimationKeyframe1D, TPAnimationKeyframe)
public:
    TPAnimationKeyframe1D() = default;
    static fnd::Ref<TPAnimationKeyframe1D> keyframe1DWithScalar(double scalar, double time, uint32_t kind = 0);
    double scalar() const noexcept { return mScalar; }
    void setScalar(double scalar);
    fnd::Ref<TCAnimationKeyframe> createModelKeyframe(TCAnimationPath& path) const override;
    fnd::Ref<fnd::Object> copy() const override;

protected:
    std::string_view banner() const override;
    fnd::String valueText() const override;
    void encodeValue(fnd::Dictionary& attributes) const override;
    void decodeValue(const fnd::Dictionary& attributes) override;

private:
    float modelValue() const;
    double mScalar = 0;
};

class TPAnimationKeyframe2D : public TPAnimationKeyframe {
    FND_CLASS(TPAnimationKeyframe2D, TPAnimationKeyframe)
public:
    TPAnimationKeyframe2D() = default;
    static fnd::Ref<TPAnimationKeyframe2D> keyframe2DWithPoint(fnd::Point point, double time, uint32_t kind = 0);
    fnd::Point point() const noexcept { return mPoint; }
    void setPoint(fnd::Point point);
    fnd::Ref<TCAnimationKeyframe> createModelKeyframe(TCAnimationPath& path) const override;
    fnd::Ref<fnd::Object> copy() const override;

protected:
    std::string_view banner() const override;
    fnd::String valueText() const override;
    void encodeValue(fnd::Dictionary& attributes) const override;
    void decodeValue(const fnd::Dictionary& attributes) override;

private:
    fnd::Point modelValue() const;
    fnd::Point mPoint {};
};

class TPAnimationKeyframeVector : public TPAnimationKeyframe {
    FND_CLASS(TPAnimationKeyframeVector, TPAnimationKeyframe)
public:
    TPAnimationKeyframeVector() = default;
    /// Keeps the vector object itself.
    static fnd::Ref<TPAnimationKeyframeVector> keyframeVectorWithVector(const fnd::Ref<TPVector>& vector, double time, uint32_t kind = 0);
    const fnd::Ref<TPVector>& vector() const noexcept { return mVector; }
    void setVector(const fnd::Ref<TPVector>& vector);
    fnd::Ref<TCAnimationKeyframe> createModelKeyframe(TCAnimationPath& path) const override;
    fnd::Ref<fnd::Object> copy() const override;

protected:
    std::string_view banner() const override;
    fnd::String valueText() const override;
    void encodeValue(fnd::Dictionary& attributes) const override;
    void decodeValue(const fnd::Dictionary& attributes) override;

private:
    TCVector modelValue() const;
    fnd::Ref<TPVector> mVector;
};
