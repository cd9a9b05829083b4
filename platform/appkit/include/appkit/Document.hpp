#pragma once
// Document (NSDocument), without windows: a file URL and type, an undo
// manager (made on first use unless set, null allowed), reading through
// readFromURL -> readFromFileWrapper -> readFromData, and saving through
// saveToURL -> writeToURL -> fileWrapperOfType -> dataOfType, the virtuals a
// subclass overrides. Saving is safe: the document is written beside the
// destination under a temporary name, synced, and renamed over it (a folder
// package is swapped in with a second rename and the old one removed), so a
// failed write leaves the old file whole and answers false with the error.
// Save (0) and save-as (1) adopt the URL and type; save-to (2) and autosave
// (3) leave them.
// Threads: the main thread (or one thread at a time).

#include "appkit/FileWrapper.hpp"
#include "fnd/UndoManager.hpp"
#include "fnd/URL.hpp"

namespace appkit {

enum SaveOperationType : int {
    NSSaveOperation = 0,
    NSSaveAsOperation = 1,
    NSSaveToOperation = 2,
    NSAutosaveOperation = 3
};

class Document : public fnd::Object {
    FND_CLASS(Document, fnd::Object)
    static fnd::Ref<Document> create();

    /// The file's name without its extension, or "Untitled".
    fnd::String displayName() const;
    const fnd::Ref<fnd::URL>& fileURL() const noexcept { return url_; }
    void setFileURL(fnd::Ref<fnd::URL> url) { url_ = std::move(url); }
    const fnd::String& fileType() const noexcept { return type_; }
    void setFileType(const fnd::String& type) { type_ = type; }

    fnd::UndoManager* undoManager();
    void setUndoManager(fnd::Ref<fnd::UndoManager> manager);
    bool hasUndoManager() const noexcept { return hasUndo_; }
    void setHasUndoManager(bool has);

    /// Reads a file URL through readFromFileWrapper; on success adopts the URL and type.
    bool readFromURL(const fnd::URL& url, const fnd::String& type, fnd::Ref<fnd::Error>* outError = nullptr);
    /// The default: a regular file's contents to readFromData; a folder is refused.
    virtual bool readFromFileWrapper(const FileWrapper& wrapper, const fnd::String& type, fnd::Ref<fnd::Error>* outError);
    /// The default refuses (NSFileReadUnknownError).
    virtual bool readFromData(const fnd::Data& data, const fnd::String& type, fnd::Ref<fnd::Error>* outError);

    bool saveToURL(const fnd::URL& url, const fnd::String& type, int saveOperation, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Writes the document at `url` (a path that does not exist yet); the default writes fileWrapperOfType.
    virtual bool writeToURL(const fnd::URL& url, const fnd::String& type, int saveOperation,
        const fnd::URL* originalContentsURL, fnd::Ref<fnd::Error>* outError);
    /// The default wraps dataOfType in a regular file.
    virtual fnd::Ref<FileWrapper> fileWrapperOfType(const fnd::String& type, fnd::Ref<fnd::Error>* outError);
    /// The default refuses (NSFileWriteUnknownError).
    virtual fnd::Ref<fnd::Data> dataOfType(const fnd::String& type, fnd::Ref<fnd::Error>* outError);

    Document() = default;

private:
    fnd::Ref<fnd::URL> url_;
    fnd::String type_;
    fnd::Ref<fnd::UndoManager> undo_;
    bool hasUndo_ = true;
};

} // namespace appkit
