// The brushed multiply operation.

#include "ostrite/pipeline/operations/brush/DGVRXMultiplyOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

// Names the multiply blend filter for the blend base class, which does the rendering. The
// attributes are built on the first call and the same dictionary is returned afterwards.
FND_DEFINE_CLASS(DGVRXMultiplyOperation)

DGVRXMultiplyOperation::DGVRXMultiplyOperation()
    : DGBrushBlendModeOperation("CIMultiplyBlendMode")
{
}

fnd::Ref<fnd::Dictionary> DGVRXMultiplyOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributesNamedByRegistry(kDGOperationIdentifier_Multiply);
    return all;
}
