#pragma once
// DGKeyDescription: what a proxy key needs of an adjustment description: the
// text that encodes its settings and the data of every operation in order
// (two descriptions with the same operations and settings give equal texts),
// and a copy. The adjustment description of the render pipeline adopts it
// beside fnd::Object; one override of copy() serves both bases.
// Ownership: copy() hands the caller a new reference to an equal description.
// Threads: as the adopter's rule; the text is read under the adopter's lock.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

/// Protocol of descriptions that proxy keys carry. An adopter is an fnd::Object.
class DGKeyDescription {
public:
    /// The description's settings and operation data as one text.
    virtual fnd::String concatenatedOperationDataAsString() const = 0;
    /// copyWithZone: an equal description, owned by the caller; it adopts this protocol too.
    virtual fnd::Ref<fnd::Object> copy() const = 0;

protected:
    ~DGKeyDescription() = default;
};
