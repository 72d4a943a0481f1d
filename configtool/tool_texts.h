// The fixed texts of kxConfig shared by its sheet and pages: window title, button texts, command
// word, default binding texts, help page paths, account-name parts, error texts; the posted page
// messages; and the country table of the certificate request.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kxconfig {

inline constexpr const char* kSheetTitle = "Kestrix Configuration Program";
inline constexpr const char* kLocalSystem = "LocalSystem";
inline constexpr const char* kLocalMachinePrefix = ".";
inline constexpr const char* kDomainSeparator = "\\";
inline constexpr const char* kAddText = "Add";
inline constexpr const char* kEditText = "Edit";
inline constexpr const char* kDeleteText = "Delete";
inline constexpr const char* kMnemonicMark = "&";
inline constexpr const char* kYesText = "YES";
inline constexpr const char* kNoText = "NO";
inline constexpr const char* kUpgradeWord = "upgrade";
inline constexpr const char* kFirstRunWord = "firstrun";
inline constexpr const char* kAdminAddedText = "Kestrix Administrator Account Successfully Added.";
inline constexpr const char* kEmptyPasswordText =
    "The account was not added: a Kestrix Administrator Account needs a password, as anybody could sign in to the "
    "web interface with this name without one.\r\nPlease enter a password in Password and Confirm Password.";
inline constexpr const char* kFirstRunAdminTitle = "First Run Administrator Account";
inline constexpr const char* kFirstRunAdminSubtitle = "Add Administrator Accounts to Kestrix.";
inline constexpr const char* kUsernameLabel = "Username:";
inline constexpr const char* kUsernameDomainLabel = "Username and Domain:";
inline constexpr const char* kDefaultHttpBinding = "HTTP: All IP Addresses, Port 8080";
inline constexpr const char* kDefaultHttpsBinding = "HTTPS: All IP Addresses, Port 443";
inline constexpr const char* kPortRangeError = "Error 11: The Web Server Port is a number between 1 and 65535.";
inline constexpr const char* kBindingTakenError = "The IP Address and Port combination has already been selected.";
inline constexpr const char* kServiceProgram = "kxservice";  // the design's "kxservice.exe"
inline constexpr const char* kServiceName = "KestrixSrv";
inline constexpr const char* kCancelText = "Cancel";
inline constexpr const char* kOkText = "OK";
inline constexpr const char* kDoneText = "&Done";
inline constexpr const char* kMoreText = "&More";
inline constexpr const char* kLessText = "&Less";

// Help page paths below the web server's root.
inline constexpr const char* kHelpFirstRunMode = "/internal/help/kxMonAG_Config_FirstRunMode.htm";
inline constexpr const char* kHelpServiceSettings = "/internal/help/kxMonAG_Config_ServiceSettings.htm";
inline constexpr const char* kHelpWebServerPorts = "/internal/help/kxMonAG_Config_CommunicationsWebServerPorts.htm";
inline constexpr const char* kHelpLockout = "/internal/help/kxMonAG_Config_CommunicationsLockout.htm";
inline constexpr const char* kHelpAdminAccounts = "/internal/help/kxMonAG_Config_AdministratorAccounts.htm";
inline constexpr const char* kHelpSsl = "/internal/help/kxMonAG_Config_CommunicationsSSL.htm";
inline constexpr const char* kHelpAbout = "/internal/help/kxMonAG_Config_AboutConfiguration.htm";

// The messages the sheet and the list controls post to a page (queued, handled after the key that
// caused them). `arg` carries the row index of the list messages.
enum class page_message { do_help, do_more, do_less, edit_list_row, list_state_changed };

// Country name -> two-letter code (239 entries, withdrawn codes such as "AN" and "YU" included).
const std::map<std::string, std::string, std::less<>>& country_table();
// The code of a country name, or "" for a name not in the table.
std::string country_code(std::string_view name);

}  // namespace kxconfig
