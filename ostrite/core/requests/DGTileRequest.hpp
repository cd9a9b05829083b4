#pragma once
// DGTileRequest: asks for one tile of a parent image request. Its key is the
// parent key's tile key for the tile's region (the tile area clipped to the
// parent's roi); it starts with the parent's whole flag word. Tile requests
// never have ready handlers: the parent's handler is told.
// Ownership: the parent is not owned, except between beginBackground and
// endBackground (one reference each), so a parent lives while its tile is
// filled in the background; the grid entry that holds a tile request clears
// its parent when it goes. The image is owned.
// Threads: as DGImageRequest; the parent pointer and the image are read and
// replaced atomically.

#include "corwick/cache/XTCacheKey.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DGTileRequest final : public DGImageRequest, public XTCacheCOWing {
    FND_CLASS(DGTileRequest, DGImageRequest)
    /// initWithImageRequest:forArea:tileIndex: nil without a parent or when the
    /// parent's key is not an image key.
    static fnd::Ref<DGTileRequest> createWithImageRequest(
        DGImageRequest* parent, const DGRect_st& area, int64_t tileIndex);

    /// A new copy-on-write request on this request with no source cache; the
    /// caller sets the source cache and the copy's parent request.
    fnd::Ref<XTCacheRequest> copyOnWrite() override;
    /// One reference to the parent, given back by endBackground.
    void beginBackground() override;
    void endBackground() override;
    /// Nothing: tile requests have no handlers.
    void setReadyHandler(DGImageReady* handler) override;

    /// Borrowed; null when none is set.
    DGImageRequest* parentRequest() const noexcept
    {
        return parent_.load(std::memory_order_acquire);
    }
    /// Not owned.
    void setParentRequest(DGImageRequest* parent) noexcept
    {
        parent_.store(parent, std::memory_order_release);
    }
    /// The image that image-backed pages and providers attach to the tile.
    fnd::Ref<fnd::Object> image() const;
    void setImage(const fnd::Ref<fnd::Object>& image);
    int64_t tileIndex() const noexcept { return tileIndex_; }

    /// The image-request copy plus the index and the image; no parent.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    bool initCopyOfRequest(const DGImageRequest& source) override;

private:
    DGTileRequest() = default;
    ~DGTileRequest() override;
    bool initWithImageRequest(DGImageRequest* parent, const DGRect_st& area, int64_t tileIndex);

    std::atomic<DGImageRequest*> parent_ { nullptr }; // not owned
    fnd::Ref<fnd::Object> image_;
    int64_t tileIndex_ = -1;
    std::vector<fnd::Ref<DGImageRequest>> backgroundParents_; // references taken by beginBackground
    mutable std::mutex lock_; // guards image_ and backgroundParents_
};
