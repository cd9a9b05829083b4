// The principal class's registration: compiled into the FlickrUploader
// module (and into the tests that link the class directly), never into the
// core library, so a process registers the class once.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(KVWFlickrPlugin, "KVWFlickrPlugin", nullptr)
