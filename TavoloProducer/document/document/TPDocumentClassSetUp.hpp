#pragma once
// The document class's set-up, once per process before the first document:
// the shared catalogues are asked for their instances (style, effect, frame,
// transition, song, filter, animation, in that order), an archive's class
// name "TPLayer" is read as the serial layer (and, for the sibling photo
// application's version 8, serial layers are archived under that name).
// The style catalogue's demo documents are TPDocuments (TPStyleDocument over
// a TPDocument): that factory is installed when the library loads, so a demo
// can be made before any document; a host may install its own afterwards.
// Threads: safe from any thread; runs once.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"

void TPDocumentSetUpClass();

/// The bundle identifier of the sibling photo application.
inline constexpr std::string_view kTPSiblingPhotoApplicationIdentifier = "com.corvane.Pixora";
/// Whether serial layers are also archived under the class name "TPLayer":
/// for the sibling photo application whose "CFBundleVersion" reads as the
/// integer 8 (a text is read by its leading integer, "8.2" giving 8).
bool TPArchivesSerialLayersAsBaseClass(std::string_view bundleIdentifier, const fnd::Value& bundleVersion);

/// TPStyleDocument over a TPDocument: the demo's operations forward to it;
/// user media paths are the document's video paths (others are logged and
/// left out); authoring that raises answers false, logged.
class TPDocumentStyleDocument : public TPStyleDocument {
public:
    explicit TPDocumentStyleDocument(fnd::Ref<TPDocument> document) : mDocument(std::move(document)) { }
    ~TPDocumentStyleDocument() override { mDocument->close(); }

    const fnd::Ref<TPDocument>& document() const noexcept { return mDocument; }

    void setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties) override { mDocument->setMediaProperties(properties); }
    void setAssetKeyDelegate(const fnd::Value& delegate) override { mDocument->setAssetKeyDelegate(delegate.as<TPAssetKeyDelegate>()); }
    fnd::Value documentAttributeForKey(const fnd::String& key) const override { return mDocument->documentAttributeForKey(key.utf8()); }
    void setDocumentAttribute(const fnd::Value& value, const fnd::String& key) override { mDocument->setDocumentAttribute(value, key.utf8()); }
    void addUserMediaPaths(const fnd::Ref<fnd::Array>& paths) override;
    bool applyStyle(const fnd::String& styleID) override;

private:
    fnd::Ref<TPDocument> mDocument;
};
