// The engine's shared error objects, made on first use.

#include "ostrite/core/io/DGEngineErrors.hpp"

#include <mutex>

namespace {

XTError* dgEngineErrorObject(uint32_t code, std::once_flag& once, XTError*& slot)
{
    // Leaking the reference keeps the object alive for borrowed pointers. call_once also makes the
    // plain slot visible to later callers.
    std::call_once(once, [&] { slot = XTError::errorWithErrorCode(code).leak(); });
    return slot;
}

} // namespace

XTError* DGErrorCreatingCGImage()
{
    // Each error needs its own flag: with a shared one, the second slot would stay null.
    static std::once_flag once;
    static XTError* error = nullptr;
    return dgEngineErrorObject(kDGErrorCreatingCGImageCode, once, error);
}

XTError* DGErrorAllocatingBacking()
{
    static std::once_flag once;
    static XTError* error = nullptr;
    return dgEngineErrorObject(kDGErrorAllocatingBackingCode, once, error);
}
