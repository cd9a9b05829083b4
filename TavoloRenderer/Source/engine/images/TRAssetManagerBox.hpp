#pragma once
// The asset-management delegate as an object, so that the renderer can
// publish it in its OpenGL context's user information under "assetManager",
// where image provider patches look it up.
// Errors: none: null when no delegate is published.
// Ownership: the box holds the delegate by shared_ptr.
// Threads: immutable once made.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Object.hpp"
#include "qc/Context.hpp"

#include <memory>

/// The key of the delegate in the context's user information.
inline constexpr const char* kTRAssetManagerUserInfoKey = "assetManager";

class TR_EXPORT TRAssetManagerBox final : public fnd::Object {
public:
    explicit TRAssetManagerBox(std::shared_ptr<MediaManagementProtocol> manager) : mManager(std::move(manager)) { }
    const std::shared_ptr<MediaManagementProtocol>& manager() const noexcept { return mManager; }

private:
    std::shared_ptr<MediaManagementProtocol> mManager;
};

/// The delegate published in `context`, or null.
inline std::shared_ptr<MediaManagementProtocol> TRAssetManagerOfContext(const qc::Context& context)
{
    fnd::Value value = context.userInfo().objectForKey(fnd::String(kTRAssetManagerUserInfoKey));
    auto* box = dynamic_cast<TRAssetManagerBox*>(value.objectPointer());
    return box ? box->manager() : nullptr;
}
