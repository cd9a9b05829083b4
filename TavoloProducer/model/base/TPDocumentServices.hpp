#pragma once
// TPDocumentServices: what the producer tree asks of its document while
// climbing its parent links, declared here so the model's classes stand
// below the document: the undo manager, the montage, the show's timing and
// the document attributes. TPDocument implements it.

#include "fnd/String.hpp"
#include "fnd/UndoManager.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class TCMontage;
class TPLayer;

class TPDocumentServices {
public:
    /// The document's undo manager, or null (nothing is then registered).
    virtual fnd::UndoManager* documentUndoManager() = 0;
    virtual TCMontage* documentMontage() = 0;
    /// Recomputes the show length.
    virtual void resetDuration() = 0;
    virtual double durationPadding() const = 0;
    virtual void setDurationPadding(double seconds) = 0;
    /// The document attribute `key`, or nil.
    virtual fnd::Value documentAttributeForKey(std::string_view key) const = 0;
    /// The document's looping mode (0 when unset).
    virtual int32_t loopingMode() const = 0;
    virtual void setAudioFadeOutDuration(double seconds) = 0;
    /// Media facts of a file, from the document's media-facts table.
    virtual double durationForPath(const fnd::String& path) = 0;
    virtual double startTimeForPath(const fnd::String& path) = 0;
    virtual double stopTimeForPath(const fnd::String& path) = 0;
    /// The document's layers, in stacking order.
    virtual const std::vector<fnd::Ref<TPLayer>>& documentLayers() const = 0;
    /// A library asset key resolved by the host's key delegate (the key itself without one).
    virtual std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key) = 0;

protected:
    ~TPDocumentServices() = default;
};
