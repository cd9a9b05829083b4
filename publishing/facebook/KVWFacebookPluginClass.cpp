// The principal class's registration: compiled into the FacebookUploader
// module (and into the tests that link the class directly), never into the
// core library, so a process registers the class once.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(KVWFacebookPlugin, "KVWFacebookPlugin", nullptr)
