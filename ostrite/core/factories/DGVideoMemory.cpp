// The cache memory of a texture.

#include "ostrite/core/factories/DGVideoMemory.hpp"

#include "fnd/ClassInfo.hpp"

// Makes a cache-memory object for a texture, storing the handle only once the base class has
// accepted the capacity.
FND_DEFINE_CLASS(DGVideoMemory)

fnd::Ref<DGVideoMemory> DGVideoMemory::createWithTextureHandle(int32_t handle, uint32_t capacity, void*)
{
    auto memory = fnd::Ref<DGVideoMemory>::adopt(new DGVideoMemory());
    if (!memory->initWithMemoryCapacity(capacity))
        return nullptr;
    memory->setTextureHandle(handle);
    return memory;
}
