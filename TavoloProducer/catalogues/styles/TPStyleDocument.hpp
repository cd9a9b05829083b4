#pragma once
// The document a demo of a style is made in: the producer document's
// operations that the demo uses (TPDocument's _setMediaProperties:,
// setAssetKeyDelegate:, documentAttributeForKey:, setDocumentAttribute:forKey:,
// adding user media paths and applyStyle:, which authors the document). The
// document installs a factory; without one no demo document can be made.
// Threads: install from any thread; documents are made on the caller's thread.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <functional>
#include <memory>

extern const char* const kTPDocumentAuthoringOptions; ///< "authoringOptions"
extern const char* const kTPAuthoringStyleID; ///< "kTPAuthoringStyleID"
extern const char* const kTPAuthoringAssetKeyDelegate;
extern const char* const kTPAuthoringUseTitleEffect;
extern const char* const kTPAuthoringUseDefaultAudio;
extern const char* const kTPAuthoringSaveVersionInformation;
extern const char* const kTPAuthoringMovieVolume;

class TPStyleDocument {
public:
    virtual ~TPStyleDocument() = default;
    virtual void setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties) = 0;
    virtual void setAssetKeyDelegate(const fnd::Value& delegate) = 0;
    virtual fnd::Value documentAttributeForKey(const fnd::String& key) const = 0;
    virtual void setDocumentAttribute(const fnd::Value& value, const fnd::String& key) = 0;
    virtual void addUserMediaPaths(const fnd::Ref<fnd::Array>& paths) = 0;
    /// Applies the style and authors the document; false when authoring failed.
    virtual bool applyStyle(const fnd::String& styleID) = 0;
};

using TPStyleDocumentFactory = std::function<std::shared_ptr<TPStyleDocument>()>;

/// Installs the factory (empty removes it); answers the previous one.
TPStyleDocumentFactory TPSetStyleDocumentFactory(TPStyleDocumentFactory factory);
/// A new document, or null when no factory is installed.
std::shared_ptr<TPStyleDocument> TPMakeStyleDocument();
