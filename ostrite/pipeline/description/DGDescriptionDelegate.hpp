#pragma once
// DGDescriptionDelegate: what a description tells its delegate and its
// session delegate when its operations change. Every method does nothing by
// default, so a receiver implements only what it needs;
// dgDescriptionOperationChanged forwards to the RAW-reconstruction form with
// false.
// Ownership: a description does not own its delegate; it retains its session
// delegate (an fnd::Object that adopts this protocol). Pointers passed to the
// methods are borrowed for the call.
// Threads: called on the thread that changed the description, outside the
// description's lock.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

class DGDescription;
class DGOperation;

class DGDescriptionDelegate {
public:
    /// After changeRotation.
    virtual void dgDescriptionDidChangeRotation(DGDescription*) { }
    /// Declared for delegates; the engine never sends it.
    virtual void dgDescriptionChanged(DGDescription*) { }
    /// An operation changed; `requiresRAWReconstruction` when the RAW decode must run again.
    virtual void dgDescriptionOperationChangedRequiresRAWReconstruction(
        DGDescription*, DGOperation*, bool)
    {
    }
    /// An operation changed inside `region` (master pixels; borrowed for the call).
    virtual void dgDescriptionOperationChangedRegion(DGDescription*, DGOperation*, const DGRect_st*)
    {
    }
    virtual void dgDescriptionDidInsertOperationAtIndex(DGDescription*, DGOperation*, int32_t) { }
    virtual void dgDescriptionDidRemoveOperationFromIndex(DGDescription*, DGOperation*, int32_t) { }
    /// Declared for delegates; the engine never sends it.
    virtual void dgDescriptionDidMoveOperation(DGDescription*, DGOperation*, int32_t, int32_t) { }
    /// Default: the RAW-reconstruction form with false.
    virtual void dgDescriptionOperationChanged(DGDescription* description, DGOperation* operation)
    {
        dgDescriptionOperationChangedRequiresRAWReconstruction(description, operation, false);
    }

protected:
    ~DGDescriptionDelegate() = default;
};
