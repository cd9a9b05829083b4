#pragma once
// XTCatalogFileHandle: holds and pins one catalog file for as long as the
// handle lives. The registry (XTCatalogFile::newCatalogFileHandleWithFile)
// hands these out; dropping the last handle of a file unpins it, which marks
// it closing, and the registry's idle pass closes it later.
// Ownership: the handle retains its file.
// Threads: immutable; share freely.

#include "corwick/base/XTHandle.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "fnd/Ref.hpp"

class XTCatalogFileHandle : public XTHandle {
    FND_CLASS(XTCatalogFileHandle, XTHandle)
    /// A handle on the file; null for a null file.
    static fnd::Ref<XTCatalogFileHandle> createWithFile(const fnd::Ref<XTCatalogFile>& file);

    XTCatalogFile* file() const noexcept { return static_cast<XTCatalogFile*>(object().get()); }

protected:
    XTCatalogFileHandle() = default;
    ~XTCatalogFileHandle() override = default;
};
