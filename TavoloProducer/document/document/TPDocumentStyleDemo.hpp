#pragma once
// TPDocumentStyleDemo: the producer document as the style catalogue's demo
// document. It is installed as the demo document factory when the library
// loads; a caller of a style's demo reaches the document through document().
// Threads: made and used on the caller's thread, as the document is.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

class TPDocumentStyleDemo final : public TPStyleDocument {
public:
    TPDocumentStyleDemo();

    const fnd::Ref<TPDocument>& document() const noexcept { return mDocument; }

    void setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties) override;
    /// A value that is no asset-key delegate clears the document's delegate.
    void setAssetKeyDelegate(const fnd::Value& delegate) override;
    fnd::Value documentAttributeForKey(const fnd::String& key) const override;
    void setDocumentAttribute(const fnd::Value& value, const fnd::String& key) override;
    /// The photo and movie paths among `paths` (others are logged and left out).
    void addUserMediaPaths(const fnd::Ref<fnd::Array>& paths) override;
    bool applyStyle(const fnd::String& styleID) override;

private:
    fnd::Ref<TPDocument> mDocument;
};
