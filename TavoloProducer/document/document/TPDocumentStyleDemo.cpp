/*
 * Puts a TPDocument behind the style catalogue's demo interface. The calls convert their arguments
 * to the document's own types and forward them to the one document taken at construction, which
 * holds all the state. A factory registered during static initialisation lets the catalogue make
 * these objects without naming the class.
 */
#include "TavoloProducer/document/document/TPDocumentStyleDemo.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include <memory>

TPDocumentStyleDemo::TPDocumentStyleDemo()
    : mDocument(TPDocument::document())
{
}

void TPDocumentStyleDemo::setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties)
{
    mDocument->setMediaProperties(properties);
}

void TPDocumentStyleDemo::setAssetKeyDelegate(const fnd::Value& delegate)
{
    mDocument->setAssetKeyDelegate(delegate.as<TPAssetKeyDelegate>());
}

fnd::Value TPDocumentStyleDemo::documentAttributeForKey(const fnd::String& key) const
{
    return mDocument->documentAttributeForKey(key.utf8());
}

void TPDocumentStyleDemo::setDocumentAttribute(const fnd::Value& value, const fnd::String& key)
{
    mDocument->setDocumentAttribute(value, key.utf8());
}

void TPDocumentStyleDemo::addUserMediaPaths(const fnd::Ref<fnd::Array>& paths)
{
    // A null list adds nothing. Otherwise the text entries keep their order, and an entry of
    // another kind costs only itself, not the whole call.
    if (!paths)
        return;
    std::vector<fnd::String> media;
    for (const fnd::Value& path : *paths) {
        if (path.isString())
            media.push_back(path.stringValue());
        else
            fnd::log("Wendlow Slideshow: a demo media path that is no text is left out: %@", path);
    }
    mDocument->addVideoPaths(media);
}

bool TPDocumentStyleDemo::applyStyle(const fnd::String& styleID)
{
    // Only fnd::Exception becomes a log line and false; an exception of another type still reaches
    // the caller.
    try {
        mDocument->applyStyle(styleID);
        return true;
    } catch (const fnd::Exception& exception) {
        fnd::log(
            "Wendlow Slideshow: authoring in style '%@' failed: %@", styleID, exception.reason());
        return false;
    }
}

namespace {

// The factory's table is constant-initialised, so it is there before this runs.
const bool installed = [] {
    TPSetStyleDocumentFactory([] { return std::make_shared<TPDocumentStyleDemo>(); });
    return true;
}();

} // namespace
