/*
 * Carries out the editing, linking, comparing and archiving of keyframes, with the common part in
 * the base class and the value part in its three kinds. The parent path is the hub: undo manager,
 * leave to post notices, relative positions and conversion to model values all come from it, so a
 * keyframe without a path posts nothing and converts nothing. createModelKeyframe builds a model
 * keyframe from time, offset and value, and setKeyframe then adds the ease controls. After
 * loading, recreateWithKeyframe takes controls the other way, from the model.
 */
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"

#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"

#include <cmath>
#include <cstdlib>

FND_DEFINE_CLASS(TPAnimationKeyframe)
FND_DEFINE_CLASS(TPAnimationKeyframe1D)
FND_DEFINE_CLASS(TPAnimationKeyframe2D)
FND_DEFINE_CLASS(TPAnimationKeyframeVector)

namespace {

double controlValue(double stored) noexcept
{
    // The comparison is exact, which works because 10000000.0 has an exact double form and is
    // stored by plain copy. Code that must tell unset from a real 0 has to read mInternal, not the
    // getters.
    return stored == kTPKeyframeUnsetControl ? 0 : stored;
}

} // namespace

fnd::UndoManager* TPAnimationKeyframe::undoManager() const
{
    return mParentPath ? mParentPath->undoManager() : nullptr;
}

void TPAnimationKeyframe::postChange(std::string_view key)
{
    // A keyframe without a path stops here too, as the path is the sender of the notice.
    if (!mParentPath || !mParentPath->postsKeyframeChangeNotifications())
        return;
    // The changed keyframe travels retained in the user info, so it outlives the post even if a
    // handler takes it off its path.
    fnd::NotificationCenter::defaultCenter().post(fnd::String(TPAnimationPathKeyframeDidChange), mParentPath,
        fnd::Dictionary::create({ { fnd::Value(key), fnd::Value(fnd::Ref<fnd::Object>::retain(this)) } }));
}

void TPAnimationKeyframe::setTime(double time)
{
    // The old time is captured before the store below, since time() would answer the new one
    // afterwards. Undoing runs this same setter, so it also posts, updates the model and registers
    // the reverse step: going from 0.2 to 0.5 records setTime(0.2), and undoing that records
    // setTime(0.5).
    TPRegisterUndo(undoManager(), *this, [old = this->time()](TPAnimationKeyframe& k) { k.setTime(old); });
    mInternal.time = time;
    // The notice goes out before the model keyframe is written, so a handler run from inside post
    // reads the new time here but still finds the former one in the model. The other setters keep
    // the same order.
    postChange("timeChange");
    if (mKeyframe)
        mKeyframe->setTimeOffset(time);
}

void TPAnimationKeyframe::setOffset(uint32_t kind)
{
    TPRegisterUndo(undoManager(), *this, [old = offset()](TPAnimationKeyframe& k) { k.setOffset(old); });
    mInternal.offset = kind;
    postChange("offsetChange");
    if (mKeyframe)
        mKeyframe->setTimeOffsetKind(static_cast<int32_t>(kind));
}

double TPAnimationKeyframe::preControl() const noexcept
{
    return controlValue(mInternal.preControl);
}

double TPAnimationKeyframe::postControl() const noexcept
{
    return controlValue(mInternal.postControl);
}

void TPAnimationKeyframe::setPreControl(double control)
{
    TPRegisterUndo(undoManager(), *this, [old = preControl()](TPAnimationKeyframe& k) { k.setPreControl(old); });
    mInternal.preControl = control;
    // Ease changes share this key with setOffset, so an observer cannot tell from the key alone
    // which of the fields changed.
    postChange("offsetChange");
    if (mKeyframe)
        mKeyframe->setPreControl(control);
}

void TPAnimationKeyframe::setPostControl(double control)
{
    TPRegisterUndo(undoManager(), *this, [old = postControl()](TPAnimationKeyframe& k) { k.setPostControl(old); });
    mInternal.postControl = control;
    postChange("offsetChange");
    if (mKeyframe)
        mKeyframe->setPostControl(control);
}

void TPAnimationKeyframe::setParentPath(TPAnimationPath* path)
{
    // Runs before the assignment because it needs the present parent as well as the new one. To
    // move a keyframe from P to Q, set null first; going straight to Q raises and leaves
    // mParentPath at P.
    TPCheckOneParent(mParentPath, path, TPChildKind::Keyframe);
    mParentPath = path;
}

void TPAnimationKeyframe::setKeyframe(fnd::Ref<TCAnimationKeyframe> keyframe)
{
    mKeyframe = std::move(keyframe);
    if (!mKeyframe)
        return;
    // The raw fields are tested because the getters answer 0 for unset, and that 0 would overwrite
    // the model's own control. Time, offset and value are not written when linking, so the model
    // keyframe must already carry them, as one from createModelKeyframe does.
    if (mInternal.preControl != kTPKeyframeUnsetControl)
        mKeyframe->setPreControl(mInternal.preControl);
    if (mInternal.postControl != kTPKeyframeUnsetControl)
        mKeyframe->setPostControl(mInternal.postControl);
}

void TPAnimationKeyframe::recreateWithKeyframe(fnd::Ref<TCAnimationKeyframe> keyframe)
{
    mKeyframe = std::move(keyframe);
    if (!mKeyframe)
        return;
    // A model control of 0 leaves the field as it was: an unset mark stays unset and a decoded 0.3
    // stays 0.3, while 0.5 in the model replaces either. The fields are written directly, so
    // loading records no undo step and posts no notice.
    if (mKeyframe->preControl() != 0)
        mInternal.preControl = mKeyframe->preControl();
    if (mKeyframe->postControl() != 0)
        mInternal.postControl = mKeyframe->postControl();
}

fnd::ComparisonResult TPAnimationKeyframe::relativeTimeCompare(const TPAnimationKeyframe& other) const
{
    if (!mParentPath)
        return fnd::ComparisonResult::Same;
    // Both positions are asked from this keyframe's path, because raw times of different offset
    // kinds are not comparable. The other keyframe is therefore expected to be on the same path.
    const double a = mParentPath->relativeTimeForKeyframe(*this);
    const double b = mParentPath->relativeTimeForKeyframe(other);
    if (a < b)
        return fnd::ComparisonResult::Ascending;
    if (a > b)
        return fnd::ComparisonResult::Descending;
    // Also reached when a position is not a number, since both tests above are then false.
    return fnd::ComparisonResult::Same;
}

fnd::String TPAnimationKeyframe::description() const
{
    // The banner and the value text come from the concrete kind, the other lines from the base
    // fields.
    std::string text(banner());
    text += "\n";
    text += fnd::String::format("\t                          Time: %f\n", mInternal.time).str();
    text += fnd::String::format("\t                   Offset Kind: %d\n", static_cast<int>(offset())).str();
    text += fnd::String::format("\t                         Value: %@\n", valueText()).str();
    text += fnd::String::format("\t              Has TCKayeframe: %s\n", mKeyframe ? "YES" : "NO").str();
    return fnd::String(text);
}

void TPAnimationKeyframe::dump() const
{
    fnd::log("%@", fullDebugLog());
}

void TPAnimationKeyframe::encodeWithCoder(fnd::Coder& coder) const
{
    // Works on a copy, so saving does not put the fields into the kept table, while unknown keys
    // found at load are written out again. The controls are stored raw, so an unset one is
    // archived as 10000000.0 and comes back unset.
    auto attributes = fnd::dynamicRefCast<fnd::Dictionary>(mAttributes->mutableCopy());
    attributes->setObject(fnd::Value(mInternal.time), fnd::Value("time"));
    attributes->setObject(fnd::Value(offset()), fnd::Value("offset"));
    attributes->setObject(fnd::Value(mInternal.preControl), fnd::Value("preControl"));
    attributes->setObject(fnd::Value(mInternal.postControl), fnd::Value("postControl"));
    encodeValue(*attributes);
    coder.encodeObject(fnd::Value(attributes), "attributes");
}

bool TPAnimationKeyframe::initWithCoder(fnd::Coder& coder)
{
    auto decoded = coder.decodeObject("attributes").asDictionary();
    const fnd::Dictionary* attributes = decoded.get();
    mInternal.time = TPArchivedDouble(attributes, "time");
    const int64_t kind = TPArchivedInteger(attributes, "offset");
    // Checked as a signed 64-bit number, so -1 and 4294967296 both become kind 0. Without the
    // range test, offset() would cut 4294967297 down to 1, a different kind.
    mInternal.offset = kind >= 0 && kind <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint64_t>(kind) : 0;
    mInternal.preControl = TPArchivedDouble(attributes, "preControl");
    mInternal.postControl = TPArchivedDouble(attributes, "postControl");
    if (attributes)
        decodeValue(*attributes);
    // The archived value objects are not kept: the value lives in the fields.
    auto kept = TPDecodedTable(attributes);
    // The value keys of all three kinds are removed, whatever kind this is. What remains are the
    // unknown keys that encodeWithCoder carries along.
    for (const char* key : { "time", "offset", "preControl", "postControl", "scalar", "point", "vector" })
        kept->removeObjectForKey(fnd::Value(key));
    mAttributes = kept;
    return true;
}

// Scalar keyframes.

fnd::Ref<TPAnimationKeyframe1D> TPAnimationKeyframe1D::keyframe1DWithScalar(double scalar, double time, uint32_t kind)
{
    auto keyframe = fnd::make<TPAnimationKeyframe1D>();
    // The fields are filled directly, so creation records no undo and posts nothing.
    keyframe->mScalar = scalar;
    keyframe->copyStruct({ time, kind, kTPKeyframeUnsetControl, kTPKeyframeUnsetControl });
    return keyframe;
}

float TPAnimationKeyframe1D::modelValue() const
{
    // The scalar is narrowed to float before the path converts it. The answer may be a number or
    // text; strtof gives 0 for text that does not begin with a number, and any other answer falls
    // back to the unconverted scalar.
    const fnd::Value value = parentPath() ? parentPath()->modelFormOfValue(fnd::Value(static_cast<float>(mScalar)))
                                          : fnd::Value(static_cast<float>(mScalar));
    if (value.isNumber())
        return static_cast<float>(value.doubleValue());
    return value.isString() ? std::strtof(value.stringValue().c_str(), nullptr) : static_cast<float>(mScalar);
}

void TPAnimationKeyframe1D::setScalar(double scalar)
{
    TPRegisterUndo(undoManager(), *this, [old = mScalar](TPAnimationKeyframe1D& k) { k.setScalar(old); });
    mScalar = scalar;
    postChange("valueChange");
    // The cast gives null for an unlinked keyframe and for a model keyframe of another kind, and
    // nothing is written then. modelValue() reads mScalar, so it has to run after the store.
    if (auto* model = dynamic_cast<TCAnimationKeyframe1D*>(keyframe().get()))
        model->setValue(modelValue());
}

fnd::Ref<TCAnimationKeyframe> TPAnimationKeyframe1D::createModelKeyframe(TCAnimationPath& path) const
{
    return path.createKeyframeWithScalar(modelValue(), time(), static_cast<int32_t>(offset()));
}

fnd::Ref<fnd::Object> TPAnimationKeyframe1D::copy() const
{
    auto copy = copyBase<TPAnimationKeyframe1D>();
    // The new keyframe has no path and no model link, so the setter finds no undo manager, posts
    // nothing and just stores.
    copy->setScalar(mScalar);
    return copy;
}

std::string_view TPAnimationKeyframe1D::banner() const
{
    return "================================ Keyframe1D ====================================";
}

fnd::String TPAnimationKeyframe1D::valueText() const
{
    return fnd::String::format("%f", mScalar);
}

void TPAnimationKeyframe1D::encodeValue(fnd::Dictionary& attributes) const
{
    // Archived at float precision, so a scalar of 0.1 comes back as about 0.100000001.
    attributes.setObject(fnd::Value(static_cast<float>(mScalar)), fnd::Value("scalar"));
}

void TPAnimationKeyframe1D::decodeValue(const fnd::Dictionary& attributes)
{
    mScalar = static_cast<float>(TPArchivedDouble(&attributes, "scalar"));
}

// Point keyframes.

fnd::Ref<TPAnimationKeyframe2D> TPAnimationKeyframe2D::keyframe2DWithPoint(fnd::Point point, double time, uint32_t kind)
{
    auto keyframe = fnd::make<TPAnimationKeyframe2D>();
    keyframe->mPoint = point;
    keyframe->copyStruct({ time, kind, kTPKeyframeUnsetControl, kTPKeyframeUnsetControl });
    return keyframe;
}

fnd::Point TPAnimationKeyframe2D::modelValue() const
{
    if (!parentPath())
        return mPoint;
    // Points pass through the path as text and are parsed back; an answer that is not a string
    // leaves the point unconverted.
    const fnd::Value value = parentPath()->modelFormOfValue(fnd::Value(TPPointText(mPoint)));
    return value.isString() ? fnd::pointFromString(value.stringValue().str()) : mPoint;
}

void TPAnimationKeyframe2D::setPoint(fnd::Point point)
{
    TPRegisterUndo(undoManager(), *this, [old = mPoint](TPAnimationKeyframe2D& k) { k.setPoint(old); });
    mPoint = point;
    postChange("valueChange");
    if (auto* model = dynamic_cast<TCAnimationKeyframe2D*>(keyframe().get()))
        model->setPoint(modelValue());
}

fnd::Ref<TCAnimationKeyframe> TPAnimationKeyframe2D::createModelKeyframe(TCAnimationPath& path) const
{
    return path.createKeyframeWithPoint(modelValue(), time(), static_cast<int32_t>(offset()));
}

fnd::Ref<fnd::Object> TPAnimationKeyframe2D::copy() const
{
    auto copy = copyBase<TPAnimationKeyframe2D>();
    copy->setPoint(mPoint);
    return copy;
}

std::string_view TPAnimationKeyframe2D::banner() const
{
    return "================================ Keyframe2D ====================================";
}

fnd::String TPAnimationKeyframe2D::valueText() const
{
    return TPPointText(mPoint);
}

void TPAnimationKeyframe2D::encodeValue(fnd::Dictionary& attributes) const
{
    attributes.setObject(fnd::Value(TPPointText(mPoint)), fnd::Value("point"));
}

void TPAnimationKeyframe2D::decodeValue(const fnd::Dictionary& attributes)
{
    mPoint = TPArchivedPoint(&attributes, "point");
}

// Vector keyframes.

fnd::Ref<TPAnimationKeyframeVector> TPAnimationKeyframeVector::keyframeVectorWithVector(
    const fnd::Ref<TPVector>& vector, double time, uint32_t kind)
{
    auto keyframe = fnd::make<TPAnimationKeyframeVector>();
    // Null is accepted here: the methods that use the components check mVector first.
    keyframe->mVector = vector;
    keyframe->copyStruct({ time, kind, kTPKeyframeUnsetControl, kTPKeyframeUnsetControl });
    return keyframe;
}

TCVector TPAnimationKeyframeVector::modelValue() const
{
    const TCVector record = mVector ? mVector->record() : TCVector {};
    if (!parentPath())
        return record;
    const fnd::Value value = parentPath()->modelFormOfValue(fnd::Value(TCVectorToString(record)));
    if (!value.isString())
        return record;
    // Through the vector, so the length stays within 0 to 4.
    return TPVector::vectorFromString(value.stringValue())->record();
}

void TPAnimationKeyframeVector::setVector(const fnd::Ref<TPVector>& vector)
{
    // The undo step holds the old vector object, not a copy of its numbers. Changing a vector in
    // place with setValues bypasses this setter, so it brings no undo step, notice or model
    // update.
    TPRegisterUndo(undoManager(), *this, [old = mVector](TPAnimationKeyframeVector& k) { k.setVector(old); });
    mVector = vector;
    postChange("valueChange");
    if (auto* model = dynamic_cast<TCAnimationKeyframeVector*>(keyframe().get()))
        model->setVector(modelValue());
}

fnd::Ref<TCAnimationKeyframe> TPAnimationKeyframeVector::createModelKeyframe(TCAnimationPath& path) const
{
    return path.createKeyframeWithVector(modelValue(), time(), static_cast<int32_t>(offset()));
}

fnd::Ref<fnd::Object> TPAnimationKeyframeVector::copy() const
{
    auto copy = copyBase<TPAnimationKeyframeVector>();
    // The vector is copied as well, so changing the components of one keyframe's vector leaves the
    // other keyframe alone.
    copy->setVector(mVector ? fnd::dynamicRefCast<TPVector>(mVector->copy()) : nullptr);
    return copy;
}

std::string_view TPAnimationKeyframeVector::banner() const
{
    return "============================== KeyframeVector ==================================";
}

fnd::String TPAnimationKeyframeVector::valueText() const
{
    return mVector ? mVector->string() : fnd::String("(null)");
}

void TPAnimationKeyframeVector::encodeValue(fnd::Dictionary& attributes) const
{
    // A null vector writes no key at all, which decodeValue reads back as null.
    if (mVector)
        attributes.setObject(fnd::Value(mVector), fnd::Value("vector"));
}

void TPAnimationKeyframeVector::decodeValue(const fnd::Dictionary& attributes)
{
    auto vector = attributes.objectForKey(fnd::Value("vector")).as<TPVector>();
    // Takes its own copy, so the keyframe does not share a vector with the decoded table.
    mVector = vector ? fnd::dynamicRefCast<TPVector>(vector->copy()) : nullptr;
}
