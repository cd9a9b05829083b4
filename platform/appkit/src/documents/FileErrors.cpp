/*
 * Builds a Cocoa-domain error around a path and answers false in every case, so a failing caller
 * can return the result directly.
 */
#include "platform/appkit/src/documents/FileErrors.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

namespace appkit::detail {

bool fileError(fnd::Ref<fnd::Error>* outError, int code, const std::string& path, int systemError)
{
    if (!outError)
        return false;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(fnd::String(path)), fnd::Value(fnd::NSFilePathErrorKey));
    // Zero means there is no system error, and the underlying-error key is then left out.
    if (systemError != 0)
        info->setObject(fnd::Value(fnd::Error::posix(systemError, fnd::String(path))), fnd::Value(fnd::NSUnderlyingErrorKey));
    *outError = fnd::Error::create(fnd::String(fnd::NSCocoaErrorDomain), code, info);
    return false;
}

} // namespace appkit::detail
