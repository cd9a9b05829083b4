// The principal class: its identity and icons.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishing/base/KVWPluginIcons.hpp"
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "fnd/Bundle.hpp"

// Defines the destructor where KVWFlickrSettings, only forward-declared in the header, is
// complete, and looks up the icon by its index in a list of three image names.
KVWFlickrPlugin::~KVWFlickrPlugin() = default;

fnd::Ref<fnd::Object> KVWFlickrPlugin::sizedIcon(int64_t size) const
{
    return publishing::sizedPluginIcon(staticClass(), size, { "sl-icon-small_flickr", "sl-icon_flickr", "tools_org-publish_flickr" });
}
