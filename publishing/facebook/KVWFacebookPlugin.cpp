// The principal class: identity and texts.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishing/base/KVWPluginIcons.hpp"
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "fnd/Bundle.hpp"

// Supplies the plug-in's toolbar texts and icon, with the `published` flag choosing the wording,
// and decides whether two settings dictionaries disagree on album protection.
KVWFacebookPlugin::~KVWFacebookPlugin() = default;

bool KVWFacebookPlugin::protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const
{
    const fnd::String key = "FacebookSettingProtection";
    fnd::Value first = a.objectForKey(key), second = b.objectForKey(key);
    // Two absent entries count as equal before any comparison; if just one is absent, the
    // comparison below decides.
    if (!first.hasValue() && !second.hasValue())
        return false;
    return !(first == second);
}

fnd::String KVWFacebookPlugin::toolbarLabel(bool published) const
{
    // The label names the action on offer, not the state: a published album shows "Unpublish".
    return published ? localized("UnpublishFBAlbumButtonLabel", "Unpublish") : localized("PublishFBAlbumButtonLabel", "Facebook");
}

fnd::String KVWFacebookPlugin::toolbarTooltip(bool published) const
{
    return published ? localized("UnpublishFBAlbumButtonTooltip", "Remove the album from Facebook")
                     : localized("PublishFBAlbumButtonTooltip", "Publish the album to Facebook");
}

fnd::Ref<fnd::Object> KVWFacebookPlugin::sizedIcon(int64_t size) const
{
    // The list order matters, since `size` picks the image by position: 0 is the small icon.
    return publishing::sizedPluginIcon(staticClass(), size, { "sl-icon-small_facebook", "sl-icon_facebook", "tools_org-publish_fb" });
}
