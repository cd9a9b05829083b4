// An exporter of a producer document: the document's montage, with the
// document as the asset-management delegate. The delegate handed to the
// renderer and the soundtrack is an adapter that holds a reference of the
// document's own counting, so the document (and with it its montage's
// layers, which a dying document takes out) lives as long as the exporter
// or any run, renderer or soundtrack step that still holds the delegate,
// whatever the host does with its own reference.

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"

namespace {

class TEDocumentAssetDelegate final : public MediaManagementProtocol {
public:
    explicit TEDocumentAssetDelegate(fnd::Ref<TPDocument> document) : document_(std::move(document)) { }
    bool isSupportedMovie(fnd::Object* asset) override { return document_->isSupportedMovie(asset); }
    fnd::Size resolutionForAsset(fnd::Object* asset) override { return document_->resolutionForAsset(asset); }
    double startTimeForAsset(fnd::Object* asset) override { return document_->startTimeForAsset(asset); }
    double stopTimeForAsset(fnd::Object* asset) override { return document_->stopTimeForAsset(asset); }
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override
    {
        return document_->attributeForAssetForKey(asset, key);
    }

private:
    const fnd::Ref<TPDocument> document_;
};

} // namespace

std::shared_ptr<MediaManagementProtocol> TEAssetDelegateForDocument(fnd::Ref<TPDocument> document)
{
    if (!document)
        return nullptr;
    return std::make_shared<TEDocumentAssetDelegate>(std::move(document));
}

fnd::Ref<TEExporter> TEExporter::initWithDocument(fnd::Ref<TPDocument> document)
{
    if (!document)
        return nullptr;
    auto exporter = initWithMontage(document->montage());
    if (exporter)
        exporter->setAssetManagementDelegate(TEAssetDelegateForDocument(std::move(document)));
    return exporter;
}
