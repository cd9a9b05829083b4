// The download engine: one image fetched synchronously on the calling thread.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishing/base/ImageDownload.hpp"
#include "publishhost/KVWHostObjects.hpp"

#include "fnd/Log.hpp"

// Fetches one image through the shared publishing helper, handing it the abort flag; on failure
// the error goes to the parent operation, if there is one, then to the plug-in and the log.
fnd::Ref<fnd::Data> KVWFlickrPlugin::downloadImage(const fnd::String& urlText)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Data> data = publishing::downloadImage(urlText, _manager ? _manager->defaultUserAgent() : fnd::String(),
        &_abortFlag, error);
    if (data)
        return data;
    if (_parentOperation)
        _parentOperation->setError(error);
    setError(error);
    fnd::log("Flickr: download failed: %@", error->description());
    return nullptr;
}
