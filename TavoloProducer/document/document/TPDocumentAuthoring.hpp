#pragma once
// What the document asks of authoring, which sits above it: a show authored
// for a style (applyStyle), an older document's authored content brought up
// to date (upgradeDocument on reading), and the lock that serialises every
// authoring operation (taken before the montage lock). Authoring installs the
// hooks when the library loads (authoring/TPAuthoringController.cpp), so the
// document never names authoring.
// Errors: without installed hooks, TPDocumentAuthoring() answers hooks whose
// `installed()` is NO; the document then logs the fault and changes nothing.
// Threads: installed once while the library loads, before any document is
// made; read from any thread after that.

#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"

#include <cstdint>
#include <functional>

class TPDocument;

struct TPDocumentAuthoringHooks {
    /// The authoring run over the document with `options`; answers its seed.
    std::function<uint64_t(TPDocument&, const fnd::Ref<fnd::Dictionary>&)> authorDocument;
    /// The upgrade of an authored document (null options: the stored ones).
    std::function<void(TPDocument&, const fnd::Ref<fnd::Dictionary>&)> upgradeDocument;
    /// The process-wide authoring lock.
    std::function<fnd::RecursiveLock&()> authoringLock;

    bool installed() const noexcept { return authorDocument && upgradeDocument && authoringLock; }
};

/// Stores the hooks (authoring calls it once, while the library loads).
void TPInstallDocumentAuthoringHooks(TPDocumentAuthoringHooks hooks);
/// The installed hooks (empty ones before installation).
const TPDocumentAuthoringHooks& TPDocumentAuthoring();
