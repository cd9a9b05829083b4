// TPDocument: the keyed archive of the whole producer tree, and the upgrade
// of old archives.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "TavoloProducer/document/document/TPDocumentAuthoring.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/document/package/TPPackageFiles.hpp"
#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

#include "fnd/Array.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"

#include <cerrno>

namespace {

// Stamped on a document by upgradeDocument() once its content has been brought up to date.
constexpr float kCurrentVersion = 1.5f;
// Our own key: the folder the model's "mtg://" paths resolve in.
constexpr std::string_view kMediaFolderKey = "mediaFolder";

fnd::Ref<fnd::Array> pathArray(const std::vector<fnd::String>& paths)
{
    auto array = fnd::Array::createMutable();
    for (const auto& path : paths)
        array->addObject(fnd::Value(path));
    return array;
}

// Anything but an array gives an empty list, and entries that are not strings are skipped, so a
// malformed archive costs only the bad entries.
std::vector<fnd::String> pathsFrom(const fnd::Value& value)
{
    std::vector<fnd::String> paths;
    auto array = value.asArray();
    for (size_t i = 0; array && i < array->count(); ++i)
        if (array->objectAtIndex(i).isString())
            paths.push_back(array->objectAtIndex(i).stringValue());
    return paths;
}

} // namespace

void TPDocument::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(TPArrayOfChildren(mLayers.items()), "layers");
    // The key delegate is the host's object: it leaves the live options too.
    if (auto options = mAttributes->objectForKey(fnd::Value(kTPDocumentAuthoringOptions)).asDictionary()) {
        // The options are copied before the delegate is removed, so a dictionary someone else
        // still holds keeps it; the document's own table then points to the copy.
        auto copy = TPDeepCopy(options.get());
        copy->removeObjectForKey(fnd::Value(kTPAuthoringAssetKeyDelegate));
        mAttributes->setObject(fnd::Value(copy), fnd::Value(kTPDocumentAuthoringOptions));
    }
    coder.encodeObject(fnd::Value(tppackage::propertyListTable(*mAttributes)), "attributes");
    if (mAudioPlaylist)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAudioPlaylist)), "audioPlaylist");
    coder.encodeObject(fnd::Value(pathArray(mVideoPaths)), "videoPaths");
    coder.encodeObject(fnd::Value(pathArray(mAudioPaths)), "audioPaths");
    // The key is written only when stacks are set, so an unset list and an empty one stay distinct
    // after reading.
    if (mStacks) {
        auto stacks = fnd::Array::createMutable();
        for (const auto& stack : *mStacks)
            stacks->addObject(fnd::Value(pathArray(stack)));
        coder.encodeObject(fnd::Value(stacks), "stacks");
    }
    // This spelling is the stored key. initWithCoder() reads the same one, and changing it would
    // lose the flag of existing archives.
    coder.encodeBool(mPreserveMedia, "perserveMedia");
    // Where the show's package media ("mtg://" paths) are, so an unarchived
    // document still finds them and its next save copies them along.
    if (auto media = mMontage->basePath(); media && !media->isEmpty())
        coder.encodeObject(fnd::Value(*media), kMediaFolderKey);
    // The colour travels as a rect string: red and green as the origin, blue and alpha as the
    // size. initWithCoder() unpacks it in the same order.
    if (TCContainerParallelizer* root = rootContainer())
        if (auto color = root->backgroundColor())
            coder.encodeObject(fnd::Value(fnd::stringFromRect(fnd::makeRect(color->red, color->green, color->blue, color->alpha))),
                "backgroundColor");
}

// Rebuilds the document in dependent steps: attributes and media folder first, then the layers,
// and the upgrade last because it walks the layers and reads the version. Missing entries fall
// back to defaults, and it returns true in every case.
bool TPDocument::initWithCoder(fnd::Coder& coder)
{
    if (auto attributes = coder.decodeObject("attributes").asDictionary())
        mAttributes = TPDecodedTable(attributes.get());
    // Before the layers bind: their package media resolve in that folder.
    if (const fnd::Value media = coder.decodeObject(kMediaFolderKey); media.isString() && media.stringValue().hasPrefix(fnd::String("/")))
        mMontage->setBasePath(media.stringValue());
    auto layers = TPArchivedChildren<TPLayer>(coder, "layers", [](const TPLayer& layer) { return layer.parentDocument() != nullptr; });
    if (!layers.empty())
        addLayers(layers);
    // Opaque black stands when the archive holds no colour string.
    TCColor background { 0, 0, 0, 1 };
    if (const fnd::Value color = coder.decodeObject("backgroundColor"); color.isString()) {
        const fnd::Rect rect = fnd::rectFromString(color.stringValue().utf8());
        background = TCColor { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height };
    }
    if (TCContainerParallelizer* root = rootContainer())
        root->setBackgroundColor(background);
    // A playlist that already has a parent is not adopted, so it is not taken from another owner.
    if (auto playlist = coder.decodeObject("audioPlaylist").as<TPAudioPlaylist>(); playlist && !playlist->parentObject())
        setAudioPlaylist(playlist);
    mVideoPaths = pathsFrom(coder.decodeObject("videoPaths"));
    mAudioPaths = pathsFrom(coder.decodeObject("audioPaths"));
    // Cleared first, so an archive without the key leaves the stacks unset rather than empty.
    mStacks.reset();
    if (auto stacks = coder.decodeObject("stacks").asArray()) {
        mStacks.emplace();
        for (size_t i = 0; i < stacks->count(); ++i)
            mStacks->push_back(pathsFrom(stacks->objectAtIndex(i)));
    }
    mPreserveMedia = coder.decodeBool("perserveMedia");
    // An archive without a numeric version counts as 1.0, which makes upgradeDocument() run its
    // oldest step.
    if (!mAttributes->objectForKey(fnd::Value(kTPDocumentVersion)).isNumber())
        mAttributes->setObject(fnd::Value(1.0f), fnd::Value(kTPDocumentVersion));
    upgradeDocument();
    organizeRandomTransitions();
    return true;
}

// Brings the content up to kCurrentVersion in place. The version is read before it is overwritten
// at the end, so the 1.0 step does not run again on a document that was upgraded and archived.
void TPDocument::upgradeDocument()
{
    // Exact comparison works here because 1.0 has an exact float form and initWithCoder() stores
    // that same value as the default.
    if (mAttributes->objectForKey(fnd::Value(kTPDocumentVersion)).floatValue() == 1.0f) {
        for (const auto& layer : mLayers.items()) {
            // Only serializer layers with exactly one container qualify; the count check also
            // makes front() valid below. The lone container then loses its transition.
            if (!dynamic_cast<TPLayerSerializer*>(layer.get()) || layer->countOfEffectContainers() != 1)
                continue;
            if (const auto& container = layer->effectContainers().front(); container->transition())
                container->setTransition(nullptr);
        }
    }
    // The authoring hooks are optional. Without them the content is only logged as kept, and the
    // version is still advanced.
    if (const TPDocumentAuthoringHooks& authoring = TPDocumentAuthoring(); authoring.installed())
        authoring.upgradeDocument(*this, nullptr);
    else
        fnd::log("WendlowSlideshow: upgradeDocument: no authoring is installed; the authored content is kept as read");
    mAttributes->setObject(fnd::Value(kCurrentVersion), fnd::Value(kTPDocumentVersion));
}

// Returns the document, or null with outError filled. An unreadable archive reports the
// unarchiver's error, or EINVAL if it gave none; a readable one whose root is another class
// reports EINVAL.
fnd::Ref<TPDocument> TPDocument::unarchiveDocumentFromData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError)
{
    auto allowed = TPProducerArchiveClasses();
    // The root is a TPDocument itself, so its class is added to the list the unarchiver may
    // create.
    allowed.push_back(&TPDocument::staticClass());
    fnd::Ref<fnd::Error> error;
    const fnd::Value root = fnd::KeyedUnarchiver::unarchive(data, allowed, &error);
    if (auto document = root.as<TPDocument>())
        return document;
    if (root.hasValue()) {
        fnd::log("The archive's root is no document; nothing is read");
        error = fnd::Error::posix(EINVAL);
    }
    fnd::Error::fill(outError, error ? error : fnd::Error::posix(EINVAL));
    return nullptr;
}
