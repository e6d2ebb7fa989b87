/*
 * Fixes the integers by which windows, controls and commands are told apart; there is no logic
 * here, just compile-time constants. The command numbers all differ, so a command can be
 * recognised by its number alone. Control numbers do not: 1044 and 1047 each have two names, so a
 * control's number means something only together with the window it belongs to.
 */
#pragma once
// Numeric identities of forms, dialogs, menus, controls and commands.

namespace mavo {

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_SCAN_FORM = 108;
constexpr int IDD_COMCONFIG_FORM = 109;
constexpr int IDD_CHANGE_IP = 165;
constexpr int IDD_CONFIG = 166;

constexpr int IDR_SCAN_MENU = 161;
constexpr int IDR_COMCONFIG_MENU = 132;

constexpr int IDC_DEVICE_LIST = 1042;
constexpr int IDC_IP_ADDRESS = 1043;
constexpr int IDC_CHANGE_IP_TEXT = 1044;
constexpr int IDC_SCAN_BUTTON = 1045;
constexpr int IDC_TEMP_IP_BUTTON = 1046;
constexpr int IDC_SCAN_STATUS = 1047;
// Same number as IDC_SCAN_STATUS, as IDC_PORT_NAME has that of IDC_CHANGE_IP_TEXT. One switch
// cannot have both names of a pair as cases, and one window cannot tell them apart by number.
constexpr int IDC_CONFIGURE_BUTTON = 1047;
constexpr int IDC_PORT_LIST = 1048;
constexpr int IDC_DELETE_BUTTON = 1049;
constexpr int IDC_SAVE_BUTTON = 1050;
constexpr int IDC_PORT_NAME = 1044;
constexpr int IDC_DEVICE_PORT = 1051;
constexpr int IDC_NOTIFY_MODE = 1052;
constexpr int IDC_KEEP_ALIVE = 1053;

constexpr int ID_SCAN = 32859;
constexpr int ID_TEMP_IP = 32860;
constexpr int ID_CONFIGURE = 32862;
constexpr int ID_SAVE = 32863;
constexpr int ID_HELP_ABOUT_SCAN = 32864;
constexpr int ID_HELP_ABOUT_PORTS = 32865;
constexpr int ID_DELETE = 32866;
// Beyond the resource's own: the port window's port monitor.
constexpr int ID_PORT_MONITOR = 32900;
// Follows ID_DELETE (32866) in number, though it stands after ID_PORT_MONITOR.
constexpr int ID_SCAN_RANGES = 32867;

// The main frame's own commands, and the framework's.
constexpr int ID_VIEW_CUSTOMIZE = 32770;
constexpr int ID_VIEW_TOOLBARS_EMPTY = 32771;
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_FILE_MRU_FILE1 = 57616;
// A count, not an identity. With one number for each recent file from ID_FILE_MRU_FILE1 up, four
// files take 57616 to 57619; no other constant here may use those.
constexpr int kRecentFileCount = 4;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_WINDOW_NEW = 57648;
constexpr int ID_WINDOW_ARRANGE = 57649;
constexpr int ID_WINDOW_CASCADE = 57650;
constexpr int ID_WINDOW_TILE_HORZ = 57651;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;
constexpr int ID_RECORD_LAST = 59649;
constexpr int ID_RECORD_NEXT = 59650;
constexpr int ID_INDICATOR_CAPS = 59137;
constexpr int ID_INDICATOR_NUM = 59138;
constexpr int ID_INDICATOR_SCRL = 59139;

// The looks.
constexpr int ID_VIEW_APPLOOK_2000 = 32826;
// The looks run without a gap from 32826 to 32835, so a look's number less ID_VIEW_APPLOOK_2000 is
// an index from 0 to 9. Keep them together when adding one.
constexpr int ID_VIEW_APPLOOK_XP = 32827;
constexpr int ID_VIEW_APPLOOK_2003 = 32828;
constexpr int ID_VIEW_APPLOOK_WIN_XP = 32829;
constexpr int ID_VIEW_APPLOOK_VS2005 = 32830;
constexpr int ID_VIEW_APPLOOK_2007_BLUE = 32831;
constexpr int ID_VIEW_APPLOOK_2007_BLACK = 32832;
constexpr int ID_VIEW_APPLOOK_2007_SILVER = 32833;
constexpr int ID_VIEW_APPLOOK_2007_AQUA = 32834;
constexpr int ID_VIEW_APPLOOK_VS2008 = 32835;

}  // namespace mavo
