#pragma once
// DGDescription: one photo's adjustments: an ordered stack of operations with
// the photo's quarter-turn rotation and four colour-management settings.
// Every render of a photo carries one; the render factory and the
// interactive session hand it the master image and its pipeline turns the
// master into the adjusted image. The description works out the geometry
// its crop, straighten, flip and rotate operations describe (the geometry
// methods below, DGDescriptionGeometry.hpp), tells its delegates of changes,
// copies itself (copying its operations), derives the descriptions proxies
// and "as shot" renders use, and writes two text forms, one of which keys
// proxy images (concatenatedOperationDataAsString, the DGKeyDescription
// seam). The editable subclass is DGMutableDescription.
// Stack invariants: every operation in the stack has this description as its
// renderDescription and its position as its descriptionIndex; a description
// owns its operations (initWithOperations stores copies).
// Ownership: the description owns its operations, its interactive operation
// and its session delegate; the delegate is borrowed. Destroying it detaches
// the operations that still point at it. Answered operations are new
// references the caller may keep.
// Threads: the description lock (NSLocking; a recursive mutex, so a holder
// of lock() may still read) guards the stack reads, the searches, the
// derived descriptions, the compact text, and the interactive operation and
// delegates; the stack is read under it and the operations asked outside
// it, and notifications are sent outside it.
// The settings are atomics. The geometry methods work on a copy of the stack
// taken under the lock. The pipeline walks the stack without the lock: a
// description handed to a render is not edited while the render runs (an
// owner that goes on editing hands renders a copy).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGKeyDescription.hpp"
#include "ostrite/pipeline/description/DGDescriptionDelegate.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DGMutableDescription;
class DGOperation;

namespace ci {
class Image;
}

class DGDescription : public fnd::Object, public DGKeyDescription {
    FND_CLASS(DGDescription, fnd::Object)
    /// init: an empty stack, rotation 0, pipeline version 3, hue-gamut YES,
    /// black point NO, intent 0, empty colour-space name.
    static fnd::Ref<DGDescription> create();
    /// initWithOperations: the defaults and a copy of each operation, in order
    /// (operations that cannot be copied are left out).
    static fnd::Ref<DGDescription> createWithOperations(
        const std::vector<fnd::Ref<DGOperation>>& operations);

    /// copyWithZone: an immutable description of copies of the operations
    /// with the six settings; no delegates, no interactive operation.
    fnd::Ref<fnd::Object> copy() const override;
    /// mutableCopyWithZone: the same as a DGMutableDescription, with the
    /// interactive operation carried over by index.
    fnd::Ref<fnd::Object> mutableCopy() const override;
    fnd::Ref<DGDescription> copyDescription() const;
    fnd::Ref<DGMutableDescription> mutableCopyDescription() const;

    // Settings.
    /// Quarter-turn rotation of the output, degrees (0, 90, 180, 270).
    uint32_t rotation() const noexcept { return data_->rotation.load(); }
    int32_t renderPipelineVersion() const noexcept { return data_->renderPipelineVersion.load(); }
    bool preserveHueGamut() const noexcept { return data_->preserveHueGamut.load(); }
    bool blackPointCompensation() const noexcept { return data_->blackPointCompensation.load(); }
    /// 0 default, 1 absolute colorimetric, 2 relative colorimetric, 3 perceptual, 4 saturation.
    int32_t colorRenderingIntent() const noexcept { return data_->colorRenderingIntent.load(); }
    fnd::String colorSpaceName() const;

    /// NSLocking.
    void lock() const { data_->lock.lock(); }
    void unlock() const { data_->lock.unlock(); }

    // The stack, under the lock.
    std::vector<fnd::Ref<DGOperation>> operations() const;
    uint64_t operationCount() const;
    /// Null when the index is not below the count.
    fnd::Ref<DGOperation> operationAtIndex(uint64_t index) const;
    /// The position of the operation; kDGNotFoundIndex when it is not in the stack.
    int64_t indexOfOperation(const DGOperation* operation) const;
    fnd::Ref<DGOperation> interactiveOperation() const;
    DGDescriptionDelegate* delegate() const;
    fnd::Ref<fnd::Object> sessionDelegate() const;

    // Searches.
    bool containsOperationWithIdentifier(const fnd::String& identifier) const;
    /// The descriptionIndex of the first match; kDGNotFoundIndex when none.
    int32_t firstIndexOfOperationWithIdentifier(const fnd::String& identifier) const;
    fnd::Ref<DGOperation> firstOperationWithIdentifier(const fnd::String& identifier) const;
    fnd::Ref<DGOperation> lastOperationWithIdentifier(const fnd::String& identifier) const;
    /// The first operation is an enabled RAW decode.
    bool isForRawImage() const;
    /// Some enabled operation crops or straightens.
    bool isGeometryPresent() const;

    // Derived descriptions (new, the caller's).
    /// The last enabled crop and straighten, crop first, with this pipeline
    /// version; null when there is neither.
    fnd::Ref<DGMutableDescription> newProxyRenderDescriptionWithGeometry() const;
    /// This rotation and a default copy of the first RAW decode operation.
    fnd::Ref<DGMutableDescription> newOriginalRenderDescription() const;

    // Change notifications (sent by operations and the host), to the
    // delegate, then to the session delegate.
    void operationChanged(DGOperation* operation);
    void operationChanged(DGOperation* operation, bool requiresRAWReconstruction);
    /// With a region of non-zero width and height: the region notice;
    /// otherwise the plain one.
    void operationChangedForMasterDirtyRect(DGOperation* operation, DGRect_st rect);

    /// Does nothing on an immutable description.
    virtual void setInteractiveOperation(DGOperation* operation);

    // Text forms.
    fnd::String description() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    /// Rotation, version, hue-gamut, black point, colour-space name and intent
    /// letter, then each enabled operation's identifier and inputs, joined by
    /// ",". Each input is written "key=value" with "\" , "=" and "," escaped
    /// by "\" (and "nil" for no value), so different stacks never share a text.
    fnd::String concatenatedOperationDataAsString() const override;
    /// The letter of an intent ("D", "A", "R", "P", "S"; "D" for others).
    static char intentLetter(int32_t intent) noexcept;

    // Geometry. Sizes answer the master size when its width or height is 0;
    // transforms answer the identity then.
    /// The slots: the last operation of each geometry type in the stack.
    DGDescriptionGeometrySlots geometrySlots() const;
    DGSize_st processedSizeFromMasterSize(DGSize_st masterSize) const;
    DGSize_st uncroppedProcessedSizeFromMasterSize(DGSize_st masterSize) const;
    DGSize_st unrotatedProcessedSizeFromMasterSize(DGSize_st masterSize) const;
    /// Proxy frame to output: straighten, crop, flip and rotation, the crop
    /// after rotation and the rotation after it.
    fnd::AffineRecord CGAffineTransformForMasterSize(
        DGSize_st masterSize, DGSize_st proxySize) const;
    fnd::AffineRecord CGAffineTransformForMasterSize(DGSize_st masterSize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithoutCrop(
        DGSize_st masterSize, DGSize_st proxySize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithoutCrop(DGSize_st masterSize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithoutStraighten(
        DGSize_st masterSize, DGSize_st proxySize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithoutStraighten(DGSize_st masterSize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(
        DGSize_st masterSize, DGSize_st proxySize) const;
    fnd::AffineRecord CGAffineTransformForMasterSizeWithStraightenWithoutRotateAndFlip(
        DGSize_st masterSize) const;
    /// The master rectangle an output rectangle needs (then each operation's
    /// own mapping, from the top of the stack down).
    DGRect_st sourceRectForDestinationRect(DGRect_st rect, DGSize_st masterSize) const;
    /// The straightened image's full extent and the crop's extent inside it,
    /// in the rotated frame; false (outputs untouched) for an empty master.
    bool straightenedExtentsFromMasterSize(DGSize_st masterSize, DGSize_st proxySize,
        DGRect_st* subsetExtent, DGRect_st* fullExtent) const;
    /// The proxy size at which the processed image comes out at the view size.
    DGSize_st proxySizeForViewSize(DGSize_st viewSize, DGSize_st masterSize) const;
    DGSize_st proxySizeForViewSizeWithoutCrop(DGSize_st viewSize, DGSize_st masterSize) const;
    DGSize_st proxySizeForViewSizeWithoutStraighten(DGSize_st viewSize, DGSize_st masterSize) const;
    /// A transform in the rotated frame that imitates the straighten on an
    /// image that was not straightened.
    fnd::AffineRecord simulatedStraighten(DGSize_st masterSize, DGSize_st proxySize) const;
    /// The image (at proxy size) with only straighten and crop applied; with a
    /// render type other than 0 neither applies.
    fnd::Ref<ci::Image> processImageWithGeometryWithoutRotation(const fnd::Ref<ci::Image>& image,
        DGSize_st masterSize, DGSize_st proxySize, int32_t renderType) const;

protected:
    DGDescription();
    ~DGDescription() override;
    virtual bool initWithOperations(const std::vector<fnd::Ref<DGOperation>>& operations);
    /// Copies this description's settings (and, for a mutable copy, the
    /// interactive operation by index) into `target`, made with initWithOperations.
    void copySettingsInto(DGDescription& target, bool carryInteractiveOperation) const;

    /// The record all descriptions share (the mutable subclass writes it).
    struct Data {
        mutable fnd::RankedLock<std::recursive_mutex> lock { kDGDescriptionLockRank }; // recursive: a holder of lock() may still read
        std::vector<fnd::Ref<DGOperation>> operations; // the stack, first first
        fnd::Ref<DGOperation> interactiveOperation;
        DGDescriptionDelegate* delegate = nullptr; // not retained
        fnd::Ref<fnd::Object> sessionDelegate; // retained; adopts DGDescriptionDelegate
        std::atomic<uint32_t> rotation { 0 };
        std::atomic<int32_t> renderPipelineVersion { 3 };
        std::atomic<bool> preserveHueGamut { true };
        std::atomic<bool> blackPointCompensation { false };
        std::atomic<int32_t> colorRenderingIntent { 0 };
        fnd::String colorSpaceName; // guarded by lock
    };
    std::unique_ptr<Data> data_;

    /// The delegate and session delegate taken under the lock, kept alive for a notification.
    struct Receivers {
        DGDescriptionDelegate* delegate = nullptr;
        fnd::Ref<fnd::Object> delegateObject; // keeps the delegate alive when it is an object
        DGDescriptionDelegate* session = nullptr;
        fnd::Ref<fnd::Object> sessionObject;
    };
    Receivers receivers() const;
    /// The stack taken under the lock.
    std::vector<fnd::Ref<DGOperation>> snapshot() const { return operations(); }

private:
    DGSize_st processedSize(
        DGSize_st masterSize, const DGDescriptionGeometrySlots& slots, uint64_t rotation) const;
};
