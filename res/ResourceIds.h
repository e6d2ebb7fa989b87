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

}  // namespace mavo
