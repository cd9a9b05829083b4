// Fuzzes the readers of service replies: bytes as a call's reply (through
// the reply reader and the service error), and the token check, set list
// and photo readers over the parsed element. None may crash, and a reply
// that is not stat "ok" never reads as a success.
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
    if (auto photo = elementForName(*root, "photo"))
        for (const char* child : { "title", "description", "visibility", "permissions", "tags", "location", "urls" })
            if (auto element = elementForName(*photo, child))
                (void)element->stringValue();
    return 0;
}
