// libFuzzer target: service reply bytes through the plug-in's readers (the
// photo properties of an album read with its tags and version arbitration,
// the session reply, tag records, error documents) and the keychain record
// splitter. Nothing may crash, and a photo without "pid" gives no properties.
#include "publishing/facebook/FacebookValues.hpp"
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/MemoryHost.hpp"

#include "fnd/Data.hpp"
#include "xml/Document.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)FacebookSessionRecord::parse(fnd::String(std::string(bytes)));

    static auto plugin = fnd::make<KVWFacebookPlugin>();
    static auto album = [] {
        auto made = phost::MemoryAlbum::create();
        auto photo = phost::MemoryPhoto::create("local");
        photo->setPublicationUID("p1");
        photo->setInformation(fnd::String("caption"), fnd::String(KVWPublishPhotoTitleKey));
        made->addPhoto(photo);
        return made;
    }();
    plugin->setLocalAlbum(album.get());

    auto document = xml::Document::create(*fnd::Data::create(data, size), xml::kParseDropBlankText);
    auto root = document ? document->rootElement() : nullptr;
    if (!root)
        return 0;
    (void)KVWFacebookPlugin::sessionFromReply(*root);
    (void)fbvalues::isErrorDocument(*root);
    (void)fbvalues::errorFromDocument(*root, "fuzzing");
    std::vector<fnd::Ref<xml::Element>> photos = root->elementsForName("photo");
    photos.push_back(root);
    for (const auto& photo : photos) {
        auto properties = plugin->photoPropertiesFromXML(*photo, {});
        if (properties && fbvalues::childText(*photo, "pid").isEmpty())
            __builtin_trap();
        for (const auto& tag : photo->elementsForName("photo_tag"))
            (void)KVWFacebookPlugin::_tagDictionaryFromXMLElement(*tag);
    }
    return 0;
}
