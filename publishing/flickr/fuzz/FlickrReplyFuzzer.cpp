// Fuzzes the readers of service replies: bytes as a call's reply (through
// the reply reader and the service error), the token check's and set list's
// elements, and the photo reader of a set read. None may crash; a reply
// always reads as a root or an error, never both or neither, and a photo
// without an id gives no properties.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWXMLElementAdditions.hpp"


#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fnd::Ref<KVWFlickrPlugin> plugin = fnd::make<KVWFlickrPlugin>();
    auto bytes = fnd::Data::create(data, size);
    fnd::Ref<fnd::Error> readError;
    fnd::Ref<xml::Element> root = plugin->parseReply(bytes.get(), "https://127.0.0.1/services/rest/?", &readError);
    if (!root != !!readError)
        std::abort();
    fnd::Ref<fnd::Error> error = plugin->errorFromReply(root.get());
    if (!error)
        std::abort();
    if (!root)
        return 0;
    using KVWXMLElementAdditions::elementForName;
    using KVWXMLElementAdditions::findElementForTag;
    if (auto auth = elementForName(*root, "auth"))
        if (auto user = elementForName(*auth, "user"))
            for (const char* key : { "nsid", "username", "fullname" })
                (void)user->attributeForName(key);
    if (auto token = findElementForTag(*root, "token"))
        (void)token->stringValue();
    if (auto sets = elementForName(*root, "photosets")) {
        (void)sets->attributeForName("cancreate");
        for (const auto& set : sets->elementsForName("photoset"))
            (void)set->attributeForName("id");
    }
    // The photo reader of a set read: a photo without an id gives nothing.
    auto properties = plugin->photoPropertiesFromXML(*root, {});
    auto photo = elementForName(*root, "photo");
    if (properties && (!photo || !photo->attributeForName("id")))
        std::abort();
    return 0;
}
