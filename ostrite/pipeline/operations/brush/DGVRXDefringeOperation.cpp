// The brushed defringe operation.

#include "ostrite/pipeline/operations/brush/DGVRXDefringeOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

// Names the defringe filter for the base class, which does the rendering; no input table is given
// here, and the attributes are built once, on the first call, and shared by all instances.
FND_DEFINE_CLASS(DGVRXDefringeOperation)

DGVRXDefringeOperation::DGVRXDefringeOperation()
    : DGBrushFilterOperation(kDGFilter_Defringe)
{
}

fnd::Ref<fnd::Dictionary> DGVRXDefringeOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGVRXOperationClassName_Defringe, localizedStringFor(kDGVRXOperationClassName_Defringe));
    return all;
}
