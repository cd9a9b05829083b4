#pragma once
// TCPlaybackDocument: what a playback view or layer asks of the document it
// shows: its montage, its length, and its roles as the renderer's
// asset-management and feature delegate. The producer's document answers it
// without the renderer knowing the producer, and the renderer's view plays
// any document that does.
// Ownership: a view holds its document by shared_ptr; a reference-counted
// document is shared through TCSharePlaybackDocument, whose pointer holds
// one reference of the document's own count for as long as any copy lives.
// Threads: montage and duration on the thread of the view; the delegate
// questions from the renderer's threads, as MediaManagementProtocol says.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Objects/TCFeatureDelegate.hpp"

#include "fnd/Ref.hpp"

#include <concepts>
#include <memory>

class TCMontage;

class TCPlaybackDocument : public MediaManagementProtocol, public TCFeatureDelegate {
public:
    ~TCPlaybackDocument() override = default;
    /// The document's montage (not copied), or null.
    virtual fnd::Ref<TCMontage> montage() const = 0;
    /// The document's length in seconds.
    virtual double duration() const = 0;
};

/// `document` as a shared playback document: the pointer and its copies
/// keep one reference of the document's own count, released with the last
/// copy. Null for a null document.
template<class Document>
    requires std::derived_from<Document, TCPlaybackDocument> && std::derived_from<Document, fnd::Object>
std::shared_ptr<TCPlaybackDocument> TCSharePlaybackDocument(fnd::Ref<Document> document)
{
    Document* raw = document.get();
    if (!raw)
        return nullptr;
    return std::shared_ptr<TCPlaybackDocument>(raw, [held = std::move(document)](TCPlaybackDocument*) mutable { held = nullptr; });
}
