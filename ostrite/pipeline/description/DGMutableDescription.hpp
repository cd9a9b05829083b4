#pragma once
// DGMutableDescription: the editable adjustment description. The host builds
// and edits a photo's stack through it, the interactive session keeps one
// per displayed photo, and the derived descriptions are made as mutable
// ones. It adds the setters of the six settings, the stack edits with their
// delegate notices (the stack invariants hold again before any notice), the
// rule that keeps at most one operation of each geometry and RAW type when
// adding by identifier, the choice of the interactive operation, and the
// replacement of one operation by a copy from another description.
// Black-point compensation is unavailable on system versions 10.6.0 and
// 10.6.1; the version comes from a replaceable source, read once.
// Ownership: as DGDescription; added operations are stored themselves (not
// copied) and owned; a removed one is detached and released.
// Threads: edits come from the owner's thread. Only the delegates, the
// interactive operation and the replacement of updateOperationAtIndex are
// written under the description lock; notices are sent without it.

#include "ostrite/pipeline/description/DGDescription.hpp"

#include <cstdint>

/// A system version: major, minor and patch numbers.
struct DGSystemVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

class DGMutableDescription final : public DGDescription {
    FND_CLASS(DGMutableDescription, DGDescription)
    static fnd::Ref<DGMutableDescription> create();
    static fnd::Ref<DGMutableDescription> createWithOperations(
        const std::vector<fnd::Ref<DGOperation>>& operations);

    // Settings (no notice).
    void setRotation(uint32_t degrees) noexcept { data_->rotation.store(degrees); }
    void setRenderPipelineVersion(int32_t version) noexcept
    {
        data_->renderPipelineVersion.store(version);
    }
    void setPreserveHueGamut(bool preserve) noexcept { data_->preserveHueGamut.store(preserve); }
    void setColorRenderingIntent(int32_t intent) noexcept
    {
        data_->colorRenderingIntent.store(intent);
    }
    void setColorSpaceName(const fnd::String& name);
    /// Stores the flag; always NO on system versions 10.6.0 and 10.6.1.
    void setBlackPointCompensation(bool compensate);
    /// The delegate is borrowed; it must outlive the description or be cleared.
    void setDelegate(DGDescriptionDelegate* delegate);
    /// Retained; an object that adopts DGDescriptionDelegate (others are never told).
    void setSessionDelegate(const fnd::Ref<fnd::Object>& sessionDelegate);
    /// Tells the current interactive operation it no longer is (when a
    /// different one is given), then keeps the new one. Nil clears silently.
    void setInteractiveOperation(DGOperation* operation) override;

    /// setRotation, then dgDescriptionDidChangeRotation to both delegates.
    void changeRotation(uint32_t degrees);

    // Stack edits.
    void addOperation(const fnd::Ref<DGOperation>& operation);
    /// An index past the end appends. A RAW decode operation also tells the
    /// session delegate that the RAW reconstruction must run again.
    void insertOperationAtIndex(const fnd::Ref<DGOperation>& operation, uint64_t index);
    /// A new operation from the registry, added; for a unique-typed kind
    /// already in the stack, the operation there (nothing added). Null for an
    /// empty identifier.
    fnd::Ref<DGOperation> addOperationWithIdentifier(const fnd::String& identifier);
    fnd::Ref<DGOperation> insertOperationWithIdentifierAtIndex(
        const fnd::String& identifier, uint64_t index);
    /// Detaches (no description, index kDGNotFoundIndex) and removes the
    /// operation there; an index past the end does nothing.
    void removeOperationAtIndex(uint64_t index);
    /// Removes the operation at its index; one not in the stack is left alone.
    void removeOperation(DGOperation* operation);
    /// Replaces the operation at the index with a copy of the other
    /// description's operation there (and its interactive state); no notice.
    void updateOperationAtIndexFromDescription(uint64_t index, const DGDescription& other);

    /// Whether the operation has a RAW or geometry type.
    static bool _isUniqueOperation(const DGOperation& operation);
    /// True unless the operation is unique-typed and the stack already holds
    /// it or another of its RAW or geometry type.
    bool _checkForUniqueOperation(const DGOperation& operation) const;

    // The system version.
    using SystemVersionSource = DGSystemVersion (*)();
    /// Replaces the source (null: the built-in answer, 10.7.0) and forgets
    /// the remembered version.
    static void setSystemVersionSource(SystemVersionSource source);

protected:
    DGMutableDescription() = default;
    ~DGMutableDescription() override = default;

private:
    void notifyInserted(DGOperation* operation, int32_t index);
};
