#pragma once
// TRPlaybackDocument: what the playback view and layer ask of the document
// they show (the producer's slideshow document answers it): its montage,
// its length, and its roles as the renderer's asset-management and feature
// delegate.
// Ownership: the view or layer holds the document by shared_ptr; the
// renderer holds it as its delegates while it is shown.
// Threads: called on the thread of the view or layer (the main thread);
// the delegate questions come from the renderer's threads, as
// MediaManagementProtocol says.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Objects/TCFeatureDelegate.hpp"

#include "fnd/Ref.hpp"

class TCMontage;

class TRPlaybackDocument : public MediaManagementProtocol, public TCFeatureDelegate {
public:
    ~TRPlaybackDocument() override = default;
    /// The document's montage (not copied), or null.
    virtual fnd::Ref<TCMontage> montage() const = 0;
    /// The document's length in seconds.
    virtual double duration() const = 0;
};
