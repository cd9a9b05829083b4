/*
 * Holds the single process-wide set of authoring hooks, which installation replaces whole and
 * readers receive by reference.
 */
#include "TavoloProducer/document/document/TPDocumentAuthoring.hpp"

#include <utility>

namespace {

TPDocumentAuthoringHooks& hooks()
{
    // Allocated on first use and never deleted, so it outlives static destruction at exit.
    static TPDocumentAuthoringHooks* stored = new TPDocumentAuthoringHooks;
    return *stored;
}

} // namespace

void TPInstallDocumentAuthoringHooks(TPDocumentAuthoringHooks installed)
{
    hooks() = std::move(installed);
}

const TPDocumentAuthoringHooks& TPDocumentAuthoring() { return hooks(); }
