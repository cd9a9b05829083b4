#pragma once
// The texture-buffer provider: keeps render buffers under identifiers so that
// a render-in-image patch draws into the buffer its owner (the renderer's
// serial layer) keeps for one of its layers, and the owner can reuse it.
// Errors: null when no buffer can be made; the render-in-image patch then
// outputs no image for that frame.
// Ownership: the provider owns its buffers; a caller may hold a reference
// while it uses one.
// Threads: render thread, with the OpenGL context locked.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/TextureBuffer.hpp"

#include <vector>

namespace qc {
class Context;
}

class TR_EXPORT TRTextureBufferProvider {
public:
    virtual ~TRTextureBufferProvider() = default;
    /// The buffer kept under `identifier` (whatever its size), else one of
    /// `size` rounded up to whole pixels, taken over from an identifier not in
    /// `preservingIDs` (null: the provider's own choice) or made new, and kept
    /// under `identifier`. Null when no buffer can be made.
    virtual fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value& identifier,
        const std::vector<fnd::Value>* preservingIDs, TRFloatSize size, qc::Context& context)
        = 0;
    /// The buffer kept under `identifier`, or null (a provider that keeps none: null).
    virtual fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& identifier) const
    {
        (void)identifier;
        return nullptr;
    }
};
