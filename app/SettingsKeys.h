#pragma once
// Every section and key name of settings.ini, in one place: the settings store reads and writes
// by these names, and the test command checks that docs/settings.md describes each of them
// (tools/check_settings_doc.sh reads this file). One name per line, in the form below; a name
// ending in "Section" is a section.

namespace SettingsKeys {

// The main window's place and the values of its fields.
inline constexpr char Form1Section[] = "Form1";
inline constexpr char FormVersion[] = "FormVersion";
inline constexpr char ShowCmd[] = "ShowCmd";
inline constexpr char Flags[] = "Flags";
inline constexpr char PixelsPerInch[] = "PixelsPerInch";
// The two placements are stored twice: with the screen's size after the name ("NormPos(1920x1080)")
// and without it.
inline constexpr char MinMaxPos[] = "MinMaxPos";
inline constexpr char NormPos[] = "NormPos";
inline constexpr char EditPath[] = "EditPath_Text";
inline constexpr char EditHost[] = "EditHost_Text";
inline constexpr char EditUser[] = "EditUser_Text";
inline constexpr char EditRozezizudPath[] = "EditRozezizudPath_Text";
inline constexpr char EditNickName[] = "EditNickName_Text";
inline constexpr char CheckBoxPassiveMode[] = "CheckBoxPassiveMode_Checked";
inline constexpr char CheckBoxAutoOnline[] = "CheckBoxAutoOnline_Checked";
inline constexpr char JvDBSpinEditPort[] = "JvDBSpinEditPort_Value";
inline constexpr char JvEditPassword[] = "JvEditPassword_Text";
inline constexpr char JvSpinEditRefreshRec[] = "JvSpinEditRefreshRec_Value";
inline constexpr char JvSpinEditPortRozezizud[] = "JvSpinEditPortRozezizud_Value";
inline constexpr char JvSpinEditRefreshTransmit[] = "JvSpinEditRefreshTransmit_Value";
inline constexpr char ComboBoxProtocol[] = "ComboBoxProtocol_Text";

// The outside services.
inline constexpr char NetworkSection[] = "Network";
inline constexpr char WanIpService1[] = "WanIpService1";
inline constexpr char WanIpService2[] = "WanIpService2";
inline constexpr char WanIpFallbacks[] = "WanIpFallbacks";
inline constexpr char VersionHost[] = "VersionHost";

// The server keys the user accepted; its keys name the servers ("sftp://example.net:22").
inline constexpr char KnownServersSection[] = "KnownServers";

// Notices and the freshness of friends' rows.
inline constexpr char FriendsSection[] = "Friends";
inline constexpr char Notify[] = "Notify";
inline constexpr char StaleAfterMinutes[] = "StaleAfterMinutes";

// The friends list's column widths, once the user has set them.
inline constexpr char SitesListColumnsSection[] = "SitesListColumns";
inline constexpr char SiteColumnWidth[] = "Site";
inline constexpr char NicknameColumnWidth[] = "Nickname";
inline constexpr char StatusColumnWidth[] = "Status";

// Whether the Rozezizud port is opened on the router while online.
inline constexpr char RouterSection[] = "Router";
inline constexpr char OpenPort[] = "OpenPort";

// The web address at which friends read the user's presence file, as he typed it.
inline constexpr char ShareSection[] = "Share";
inline constexpr char MyAddress[] = "MyAddress";

} // namespace SettingsKeys
