// The settings controller's class record: the outlets the "SkyvaultSettings"
// nib connects, by key, and the actions its controls send.
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishing/base/KVWSheetSettingsOperation.hpp"

namespace {

using Self = KVWSkyvaultSettings;

using publishing::settingsAction;
using publishing::settingsOutlet;

// Fills the class record that lets the nib reach this controller by text: first the outlets, each
// pairing a key with the member that receives the nib's object, then the actions, each pairing a
// selector with the method a control's message runs. The key and selector strings have to agree
// with the nib, and the compiler cannot check them, so a member may be renamed freely but its
// string may not. The function is no friend of the class, which is why the outlets and actions it
// names are public in the header.
void setUpSettings(fnd::ClassBuilder<Self>& c)
{
    settingsOutlet(c, "settingsPanel", &Self::_settingsPanel);
    settingsOutlet(c, "settingsTitle", &Self::_settingsTitle);
    settingsOutlet(c, "settingsMessage", &Self::_settingsMessage);
    settingsOutlet(c, "settingsOKButton", &Self::_settingsOKButton);
    settingsOutlet(c, "settingsCancelButton", &Self::_settingsCancelButton);
    settingsOutlet(c, "settingsAdvancedButton", &Self::_settingsAdvancedButton);
    settingsOutlet(c, "settingsPhotoSizeLabel", &Self::_settingsPhotoSizeLabel);
    settingsOutlet(c, "settingsPhotoSizeMenu", &Self::_settingsPhotoSizeMenu);
    settingsOutlet(c, "settingsGroupsSpinner", &Self::_settingsGroupsSpinner);
    settingsOutlet(c, "settingsGroupsLabel", &Self::_settingsGroupsLabel);
    settingsOutlet(c, "settingsGroupsMenu", &Self::_settingsGroupsMenu);
    // This outlet and the separator after it are menu items inside the groups pop-up, not views of
    // the panel.
    settingsOutlet(c, "settingsGroupsDynamicMenuItem", &Self::_settingsGroupsDynamicMenuItem);
    settingsOutlet(c, "settingsGroupsDynamicSeparator", &Self::_settingsGroupsDynamicSeparator);
    settingsOutlet(c, "settingsShowCaptionsCheckbox", &Self::_settingsShowCaptionsCheckbox);
    settingsOutlet(c, "settingsShowCaptionsMenu", &Self::_settingsShowCaptionsMenu);
    settingsOutlet(c, "settingsTitleCaptionMenu", &Self::_settingsTitleCaptionMenu);
    settingsOutlet(c, "settingsAllowLabel", &Self::_settingsAllowLabel);
    settingsOutlet(c, "settingsOptionsLabel", &Self::_settingsOptionsLabel);
    settingsOutlet(c, "settingsQualityLabel", &Self::_settingsQualityLabel);
    settingsOutlet(c, "settingsAdvancedLabel", &Self::_settingsAdvancedLabel);
    settingsOutlet(c, "settingsShowDownloadLinkCheckbox", &Self::_settingsShowDownloadLinkCheckbox);
    settingsOutlet(c, "settingsAllowContributionsCheckbox", &Self::_settingsAllowContributionsCheckbox);
    settingsOutlet(c, "settingsAllowMobileCheckbox", &Self::_settingsAllowMobileCheckbox);
    settingsOutlet(c, "settingsShowEmailCheckbox", &Self::_settingsShowEmailCheckbox);
    settingsOutlet(c, "settingsSettingsView", &Self::_settingsSettingsView);
    settingsOutlet(c, "settingsShowAlbumCheckbox", &Self::_settingsShowAlbumCheckbox);
    settingsOutlet(c, "settingsAlbumNameLabel", &Self::_settingsAlbumNameLabel);
    settingsOutlet(c, "settingsAlbumName", &Self::_settingsAlbumName);
    settingsOutlet(c, "settingsAlbumDescription", &Self::_settingsAlbumDescription);
    settingsOutlet(c, "settingsAlbumURL", &Self::_settingsAlbumURL);
    settingsOutlet(c, "settingsEmailAddress", &Self::_settingsEmailAddress);
    // From here on the outlets belong to the secondary users sheet. beginGroupsInWindow does not
    // open the sheet when the panel or the table is unconnected, while the sheet's code tests its
    // OK, Add and Remove buttons, its spinner and its two texts for null before using them.
    settingsOutlet(c, "groupsPanel", &Self::_groupsPanel);
    settingsOutlet(c, "groupsOKButton", &Self::_groupsOKButton);
    settingsOutlet(c, "groupsCancelButton", &Self::_groupsCancelButton);
    settingsOutlet(c, "groupsTable", &Self::_groupsTable);
    settingsOutlet(c, "groupsAddButton", &Self::_groupsAddButton);
    settingsOutlet(c, "groupsRemoveButton", &Self::_groupsRemoveButton);
    settingsOutlet(c, "groupsProgressSpinner", &Self::_groupsProgressSpinner);
    settingsOutlet(c, "groupsProgressText", &Self::_groupsProgressText);
    settingsOutlet(c, "groupsRestrictionsText", &Self::_groupsRestrictionsText);

    // The colon is part of the selector and stands for the one argument, the sender, which each of
    // these methods takes.
    settingsAction(c, "hitSettingsOK:", &Self::hitSettingsOK);
    settingsAction(c, "hitSettingsCancel:", &Self::hitSettingsCancel);
    settingsAction(c, "hitSettingsShowSettings:", &Self::hitSettingsShowSettings);
    settingsAction(c, "hitSettingsGroupsMenu:", &Self::hitSettingsGroupsMenu);
    settingsAction(c, "hitSettingsSizeMenu:", &Self::hitSettingsSizeMenu);
    settingsAction(c, "hitSettingsShowCaptions:", &Self::hitSettingsShowCaptions);
    settingsAction(c, "hitSettingsShowCaptionsMenu:", &Self::hitSettingsShowCaptionsMenu);
    settingsAction(c, "hitSettingsTitleCaptionMenu:", &Self::hitSettingsTitleCaptionMenu);
    settingsAction(c, "hitSettingsShowDownloadLink:", &Self::hitSettingsShowDownloadLink);
    settingsAction(c, "hitSettingsShowAlbum:", &Self::hitSettingsShowAlbum);
    settingsAction(c, "hitSettingsAllowContributions:", &Self::hitSettingsAllowContributions);
    settingsAction(c, "hitSettingsAllowMobile:", &Self::hitSettingsAllowMobile);
    settingsAction(c, "hitSettingsShowEmail:", &Self::hitSettingsShowEmail);
    settingsAction(c, "hitSettingsOpenUrl:", &Self::hitSettingsOpenUrl);
    // Add and Remove change only the list in memory; the account is reached after hitGroupsOK has
    // ended the sheet with code 1. hitGroupsCancel ends it with 0, which brings the saved list
    // back.
    settingsAction(c, "hitGroupsAdd:", &Self::hitGroupsAdd);
    settingsAction(c, "hitGroupsRemove:", &Self::hitGroupsRemove);
    settingsAction(c, "hitGroupsOK:", &Self::hitGroupsOK);
    settingsAction(c, "hitGroupsCancel:", &Self::hitGroupsCancel);
    // Accepts the table's own action message and does nothing with it. Selection and edits arrive
    // through the delegate and data source methods instead, so no member function stands behind
    // this selector.
    c.method("hitGroupsTable:", [](Self&, std::span<const fnd::Value>) { return fnd::Value(); });
}

} // namespace

// Ties the setup function to the class declared with APPKIT_CLASS in the header. The function is
// local to this file, so this is where it gets handed over.
APPKIT_DEFINE_CLASS(KVWSkyvaultSettings, "KVWSkyvaultSettings", setUpSettings)
