// The crop after rotation.

#include "ostrite/pipeline/operations/geometry/DGPostCropOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/geometry/DGGeometryOperationKeys.hpp"

namespace {

// Keeps a second crop rectangle in four integers, reachable as keyed properties or as one
// rectangle, and passes images through unchanged. Unlike the first crop it publishes no attributes
// for its inputs, has no rescaling when the master changes, and reads nothing from legacy
// settings. A nil value set by key clears the matching field.
void setUpDGPostCropOperationClass(fnd::ClassBuilder<DGPostCropOperation>& builder)
{
    builder
        .property(std::string(kDGOperationPostCrop_InputXOrigin), &DGPostCropOperation::inputXOrigin,
            &DGPostCropOperation::setInputXOrigin)
        .property(std::string(kDGOperationPostCrop_InputYOrigin), &DGPostCropOperation::inputYOrigin,
            &DGPostCropOperation::setInputYOrigin)
        .property(std::string(kDGOperationPostCrop_InputWidth), &DGPostCropOperation::inputWidth,
            &DGPostCropOperation::setInputWidth)
        .property(std::string(kDGOperationPostCrop_InputHeight), &DGPostCropOperation::inputHeight,
            &DGPostCropOperation::setInputHeight);
}

} // namespace

FND_DEFINE_CLASS(DGPostCropOperation, setUpDGPostCropOperationClass)

fnd::Ref<DGPostCropOperation> DGPostCropOperation::create()
{
    auto operation = fnd::make<DGPostCropOperation>();
    operation->init();
    return operation;
}

bool DGPostCropOperation::init()
{
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGPostCropOperation::attributes() const
{
    // Created on first use and shared from then on by all instances.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        // Only the class name, identifier and display name are listed; the keys from inputKeys
        // have no entry here, hence no default, minimum or maximum.
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_PostCrop) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_PostCrop) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_PostCrop)) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGPostCropOperation::inputKeys() const
{
    return { fnd::String(kDGOperationPostCrop_InputXOrigin), fnd::String(kDGOperationPostCrop_InputYOrigin),
        fnd::String(kDGOperationPostCrop_InputWidth), fnd::String(kDGOperationPostCrop_InputHeight) };
}

DGRect_st DGPostCropOperation::cropRect() const
{
    // The cast to unsigned expects sizes of 0 or more.
    return DGRect_st { { x_, y_ }, { static_cast<uint32_t>(width_), static_cast<uint32_t>(height_) } };
}

void DGPostCropOperation::setNilValueForKey(std::string_view key)
{
    // An integer field cannot hold nil, so 0 stands in for it. A key outside these four is ignored
    // and not passed to the base class.
    if (key == kDGOperationPostCrop_InputXOrigin)
        x_ = 0;
    else if (key == kDGOperationPostCrop_InputYOrigin)
        y_ = 0;
    else if (key == kDGOperationPostCrop_InputWidth)
        width_ = 0;
    else if (key == kDGOperationPostCrop_InputHeight)
        height_ = 0;
}

void DGPostCropOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    // A null dictionary or one without the identifier returns with everything as it was, the
    // enabled state included.
    if (dictionary && dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue())
        DGOperation::applySettingsDictionary(dictionary);
}

fnd::String DGPostCropOperation::descriptionWithPrefix(const fnd::String& prefix) const
{
    // Adds one line below the base description, a tab deeper than the prefix. With an empty
    // prefix, a crop at (10, 20) of 300 by 200 adds a tab and "Rect: (10, 20, 300, 200)".
    return fnd::String::format("%@\n%@Rect: (%d, %d, %d, %d)", DGOperation::descriptionWithPrefix(prefix),
        prefix + "\t", x_, y_, width_, height_);
}
