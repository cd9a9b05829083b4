#pragma once
// TPAssetKeyDelegate: the host's answers for its photo libraries' asset keys
// ("pixora://..." and "lumetra://..."), which the document forwards to the
// slideshow model. retainedCGImageForAssetKey is optional: the default
// answers "not implemented", and the document then retains the image of
// cgImageForAssetKey for its caller.
// Threads: asked from whatever thread asks the model's asset; must be quick.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class TPAssetKeyDelegate : public fnd::Object {
public:
    virtual std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key) = 0;
    virtual std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key, fnd::Size size) = 0;
    /// An image the caller owns; nullopt when the delegate does not offer it.
    virtual std::optional<fnd::Ref<fnd::Object>> retainedCGImageForAssetKey(const fnd::String&, fnd::Size) { return std::nullopt; }
    /// An image the caller does not own (kept alive by the delegate), or null.
    virtual fnd::Object* cgImageForAssetKey(const fnd::String& key, fnd::Size size) = 0;
};
