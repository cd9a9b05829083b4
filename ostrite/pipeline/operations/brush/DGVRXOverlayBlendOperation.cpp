// The brushed overlay blend operation.

#include "ostrite/pipeline/operations/brush/DGVRXOverlayBlendOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

// Names the overlay blend filter for the blend base class, which does the rendering. The
// attributes are built once, on the first call, and later calls share that dictionary.
FND_DEFINE_CLASS(DGVRXOverlayBlendOperation)

DGVRXOverlayBlendOperation::DGVRXOverlayBlendOperation()
    : DGBrushBlendModeOperation("CIOverlayBlendMode")
{
}

fnd::Ref<fnd::Dictionary> DGVRXOverlayBlendOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributesNamedByRegistry(kDGOperationIdentifier_OverlayBlend);
    return all;
}
