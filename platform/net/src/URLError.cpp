// Errors of the URL domain.

#include "net/URLError.hpp"

#include "fnd/Dictionary.hpp"

namespace net {

// Builds an error in the URL domain whose info dictionary holds just the texts that were given: an
// empty description or URL leaves its key out instead of storing an empty string.
fnd::Ref<fnd::Error> makeURLError(int64_t code, const fnd::String& failingURL, const fnd::String& description)
{
    auto info = fnd::Dictionary::createMutable();
    if (!description.isEmpty())
        info->setObject(fnd::Value(description), fnd::Value(fnd::NSLocalizedDescriptionKey));
    if (!failingURL.isEmpty())
        info->setObject(fnd::Value(failingURL), fnd::Value(NSErrorFailingURLStringKey));
    return fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), code, info);
}

} // namespace net
