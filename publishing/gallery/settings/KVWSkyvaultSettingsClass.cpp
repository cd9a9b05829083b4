// The settings controller's class record: the outlets the "SkyvaultSettings"
// nib connects, by key, and the actions its controls send.
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

using Self = KVWSkyvaultSettings;

template<class T>
void outlet(fnd::ClassBuilder<Self>& c, const char* key, fnd::Ref<T> Self::*field)
{
    c.property(key, fnd::Property {
        [field](const fnd::Object& o) { return fnd::Value(static_cast<const Self&>(o).*field); },
        [field](fnd::Object& o, const fnd::Value& v) { static_cast<Self&>(o).*field = v.as<T>(); } });
}

void action(fnd::ClassBuilder<Self>& c, const char* selector, void (Self::*method)(fnd::Object*))
{
    c.method(selector, [method](Self& s, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
        (s.*method)(sender.get());
        return fnd::Value();
    });
}

void setUpSettings(fnd::ClassBuilder<Self>& c)
{
    outlet(c, "settingsPanel", &Self::_settingsPanel);
    outlet(c, "settingsTitle", &Self::_settingsTitle);
    outlet(c, "settingsMessage", &Self::_settingsMessage);
    outlet(c, "settingsOKButton", &Self::_settingsOKButton);
    outlet(c, "settingsCancelButton", &Self::_settingsCancelButton);
    outlet(c, "settingsAdvancedButton", &Self::_settingsAdvancedButton);
    outlet(c, "settingsPhotoSizeLabel", &Self::_settingsPhotoSizeLabel);
    outlet(c, "settingsPhotoSizeMenu", &Self::_settingsPhotoSizeMenu);
    outlet(c, "settingsGroupsSpinner", &Self::_settingsGroupsSpinner);
    outlet(c, "settingsGroupsLabel", &Self::_settingsGroupsLabel);
    outlet(c, "settingsGroupsMenu", &Self::_settingsGroupsMenu);
    outlet(c, "settingsGroupsDynamicMenuItem", &Self::_settingsGroupsDynamicMenuItem);
    outlet(c, "settingsGroupsDynamicSeparator", &Self::_settingsGroupsDynamicSeparator);
    outlet(c, "settingsShowCaptionsCheckbox", &Self::_settingsShowCaptionsCheckbox);
    outlet(c, "settingsShowCaptionsMenu", &Self::_settingsShowCaptionsMenu);
    outlet(c, "settingsTitleCaptionMenu", &Self::_settingsTitleCaptionMenu);
    outlet(c, "settingsAllowLabel", &Self::_settingsAllowLabel);
    outlet(c, "settingsOptionsLabel", &Self::_settingsOptionsLabel);
    outlet(c, "settingsQualityLabel", &Self::_settingsQualityLabel);
    outlet(c, "settingsAdvancedLabel", &Self::_settingsAdvancedLabel);
    outlet(c, "settingsShowDownloadLinkCheckbox", &Self::_settingsShowDownloadLinkCheckbox);
    outlet(c, "settingsAllowContributionsCheckbox", &Self::_settingsAllowContributionsCheckbox);
    outlet(c, "settingsAllowMobileCheckbox", &Self::_settingsAllowMobileCheckbox);
    outlet(c, "settingsShowEmailCheckbox", &Self::_settingsShowEmailCheckbox);
    outlet(c, "settingsSettingsView", &Self::_settingsSettingsView);
    outlet(c, "settingsShowAlbumCheckbox", &Self::_settingsShowAlbumCheckbox);
    outlet(c, "settingsAlbumNameLabel", &Self::_settingsAlbumNameLabel);
    outlet(c, "settingsAlbumName", &Self::_settingsAlbumName);
    outlet(c, "settingsAlbumDescription", &Self::_settingsAlbumDescription);
    outlet(c, "settingsAlbumURL", &Self::_settingsAlbumURL);
    outlet(c, "settingsEmailAddress", &Self::_settingsEmailAddress);
    outlet(c, "groupsPanel", &Self::_groupsPanel);
    outlet(c, "groupsOKButton", &Self::_groupsOKButton);
    outlet(c, "groupsCancelButton", &Self::_groupsCancelButton);
    outlet(c, "groupsTable", &Self::_groupsTable);
    outlet(c, "groupsAddButton", &Self::_groupsAddButton);
    outlet(c, "groupsRemoveButton", &Self::_groupsRemoveButton);
    outlet(c, "groupsProgressSpinner", &Self::_groupsProgressSpinner);
    outlet(c, "groupsProgressText", &Self::_groupsProgressText);
    outlet(c, "groupsRestrictionsText", &Self::_groupsRestrictionsText);

    action(c, "hitSettingsOK:", &Self::hitSettingsOK);
    action(c, "hitSettingsCancel:", &Self::hitSettingsCancel);
    action(c, "hitSettingsShowSettings:", &Self::hitSettingsShowSettings);
    action(c, "hitSettingsGroupsMenu:", &Self::hitSettingsGroupsMenu);
    action(c, "hitSettingsSizeMenu:", &Self::hitSettingsSizeMenu);
    action(c, "hitSettingsShowCaptions:", &Self::hitSettingsShowCaptions);
    action(c, "hitSettingsShowCaptionsMenu:", &Self::hitSettingsShowCaptionsMenu);
    action(c, "hitSettingsTitleCaptionMenu:", &Self::hitSettingsTitleCaptionMenu);
    action(c, "hitSettingsShowDownloadLink:", &Self::hitSettingsShowDownloadLink);
    action(c, "hitSettingsShowAlbum:", &Self::hitSettingsShowAlbum);
    action(c, "hitSettingsAllowContributions:", &Self::hitSettingsAllowContributions);
    action(c, "hitSettingsAllowMobile:", &Self::hitSettingsAllowMobile);
    action(c, "hitSettingsShowEmail:", &Self::hitSettingsShowEmail);
    action(c, "hitSettingsOpenUrl:", &Self::hitSettingsOpenUrl);
    action(c, "hitGroupsAdd:", &Self::hitGroupsAdd);
    action(c, "hitGroupsRemove:", &Self::hitGroupsRemove);
    action(c, "hitGroupsOK:", &Self::hitGroupsOK);
    action(c, "hitGroupsCancel:", &Self::hitGroupsCancel);
    c.method("hitGroupsTable:", [](Self&, std::span<const fnd::Value>) { return fnd::Value(); });
}

} // namespace

APPKIT_DEFINE_CLASS(KVWSkyvaultSettings, "KVWSkyvaultSettings", setUpSettings)
