#pragma once
// The program's own texts, UTF-8; each one goes out through Tr() in the user's language.

#include "common/Translation.h"

namespace mavo::text {

constexpr const char* kAppTitle = "mavo_config";

constexpr const char* kScanMenu = MAVO_TEXT("扫描");
constexpr const char* kSettingsMenu = MAVO_TEXT("设置");
constexpr const char* kHelpMenu = MAVO_TEXT("帮助");
constexpr const char* kAboutItem = MAVO_TEXT("关于");

constexpr const char* kScanButton = MAVO_TEXT("扫描");
constexpr const char* kTempIpButton = MAVO_TEXT("临时IP");
constexpr const char* kScanning = MAVO_TEXT("正在扫描．．．");  // full-width full stops
constexpr const char* kScanFinished = MAVO_TEXT("扫描结束");
constexpr const char* kScanPortError = MAVO_TEXT("扫描端口错误");
constexpr const char* kDeviceListFull = MAVO_TEXT("设备列表已满（65536台），其余设备未列出");
//: %1 the receive buffer the system granted, %2 the one the scan asked for, both in KiB.
constexpr const char* kReceiveBufferShort = MAVO_TEXT(
    "系统只给了 %1 KiB 接收缓冲区（扫描要求 %2 KiB），设备很多时可能漏掉回答；可调高 net.core.rmem_max。");
constexpr const char* kColumnInterface = MAVO_TEXT("网卡");
constexpr const char* kNoInterface = MAVO_TEXT("没有可用的网络接口");
//: %1 the interface a device answered on, whose subnet its address is not in.
constexpr const char* kSubnetMismatch = MAVO_TEXT("%1（网段不符）");
//: %1 the device's address, %2 the interface, %3 its address and prefix length.
constexpr const char* kSubnetMismatchTip = MAVO_TEXT(
    "这台电脑无法访问该设备的地址 %1：它不在网卡 %2 的网段 %3 内。可用“临时IP”给设备一个该网段内的地址。");
//: %1 the interfaces asked; %2, %3, %4 answers refused for a stale challenge, a wrong digest,
//: a wrong length or type.
constexpr const char* kScanSummaryTip = MAVO_TEXT("已询问的网卡：%1\n拒绝的回答：过期的挑战 %2，摘要错误 %3，长度或类型错误 %4");
constexpr const char* kNoInterfaceAsked = MAVO_TEXT("无");
//: Between the names of the interfaces asked.
constexpr const char* kListSeparator = MAVO_TEXT("、");
constexpr const char* kRangeScanItem = MAVO_TEXT("按地址段扫描…");
constexpr const char* kRangeScanCaption = MAVO_TEXT("按地址段扫描");
constexpr const char* kRangeScanPrompt = MAVO_TEXT("地址段（CIDR，如 192.168.5.0/24，每段最多 /16，可填多段）：");
constexpr const char* kRangeScanRate = MAVO_TEXT("每秒发送：");
constexpr const char* kRangeNotParsed = MAVO_TEXT("地址段不正确：%1");
constexpr const char* kRangeTooLarge = MAVO_TEXT("地址段太大（最多 /16）：%1");
constexpr const char* kRangesTooLarge = MAVO_TEXT("地址段合计超过 65536 个地址");
constexpr const char* kRangeMissing = MAVO_TEXT("请输入地址段");

constexpr const char* kColumnDeviceName = MAVO_TEXT("设备名");
constexpr const char* kColumnIp = MAVO_TEXT("IP地址");
constexpr const char* kColumnMac = MAVO_TEXT("MAC地址");
constexpr const char* kColumnPortCount = MAVO_TEXT("串口数");

constexpr const char* kChangeIpCaption = MAVO_TEXT("修改ip");
constexpr const char* kTempIpPrompt = MAVO_TEXT("修改临时IP");
constexpr const char* kTempIpInProgress = MAVO_TEXT("正在设置临时IP...");
constexpr const char* kInvalidIp = MAVO_TEXT("IP地址不正确");
constexpr const char* kTempIpSucceeded = MAVO_TEXT("设置临时IP地址成功！");
constexpr const char* kTempIpFailed = MAVO_TEXT("设置临时IP地址失败！");

constexpr const char* kConfigCaption = MAVO_TEXT("串口设置");
constexpr const char* kPortLabel = MAVO_TEXT("端口");
constexpr const char* kIpLabel = MAVO_TEXT("IP地址");
constexpr const char* kDevicePortLabel = MAVO_TEXT("串口号");
constexpr const char* kNotifyModeLabel = MAVO_TEXT("通知模式");
constexpr const char* kKeepAliveLabel = MAVO_TEXT("保活间隔");
constexpr const char* kInvalidDevicePort = MAVO_TEXT("串口号不正确");
constexpr const char* kInvalidNotifyMode = MAVO_TEXT("状态通知不正确");
constexpr const char* kInvalidKeepAlive = MAVO_TEXT("保活时间不正确");
constexpr const char* kColumnPortName = MAVO_TEXT("端口名");
constexpr const char* kColumnDevicePort = MAVO_TEXT("串口号");
constexpr const char* kColumnNotifyMode = MAVO_TEXT("状态通知");
constexpr const char* kColumnKeepAlive = MAVO_TEXT("保活时间");
constexpr const char* kConfigureButton = MAVO_TEXT("串口配置");
constexpr const char* kDeleteButton = MAVO_TEXT("删除");
constexpr const char* kSaveButton = MAVO_TEXT("保存");
constexpr const char* kNotifyModeNone = MAVO_TEXT("不发送");
constexpr const char* kNotifyModeImmediate = MAVO_TEXT("及时发送");
constexpr const char* kNotifyModePeriodic = MAVO_TEXT("周期发送");
constexpr const char* kSystemPort = MAVO_TEXT("系统占用");
constexpr const char* kSaveQuestion = MAVO_TEXT("设置已修改，是否保存？");
//: %1 is why the change was not made (the port and the driver's reason)
constexpr const char* kSaveFailed = MAVO_TEXT("保存失败：%1");
//: %1 to %5: bytes to the device, bytes from it, bytes dropped, connections made, connections lost
constexpr const char* kLinkCounters = MAVO_TEXT("发往设备 %1 字节，来自设备 %2 字节，丢弃 %3 字节；连接 %4 次，断开 %5 次");
//: %1 is when (date and time), %2 the error as the system words it
constexpr const char* kLinkLastError = MAVO_TEXT("最后错误（%1）：%2");
//: %1 the settings the device did not confirm, such as dtr,rts
constexpr const char* kLinkUnconfirmed = MAVO_TEXT("设备未确认：%1");
// What programs open as the port, in its link cell's tip.
constexpr const char* kLinkKindDevice = MAVO_TEXT("端口类型：字符设备（数据位、校验、控制线和中断都送到设备）");
constexpr const char* kLinkKindPty = MAVO_TEXT("端口类型：伪终端（不带控制线、中断、数据位和校验）");
//: %1 the TLS version, %2 the cipher, %3 what verified the device (pin, ca or system), %4 the subject of its certificate, %5 the sha256// pin of its key
constexpr const char* kLinkTls = MAVO_TEXT("加密：%1，%2，由 %3 验证；设备证书 %4，公钥 %5");
// The port settings dialog's second dialog: the settings of lumod.conf's COMn. keys.
constexpr const char* kAdvancedButton = MAVO_TEXT("高级…");
constexpr const char* kAdvancedCaption = MAVO_TEXT("高级设置");
constexpr const char* kProtocolLabel = MAVO_TEXT("协议");
constexpr const char* kProtocolTip = MAVO_TEXT("与设备的协议：auto 自动判断，rfc2217 始终用 RFC 2217，raw 只传数据（不发 Telnet）");
constexpr const char* kFormatLabel = MAVO_TEXT("数据格式");
constexpr const char* kFormatTip = MAVO_TEXT("设备串口的数据位和校验，如 8E1、7O1；空着则用设备自己的设置");
constexpr const char* kHoldLabel = MAVO_TEXT("保留时间（毫秒）");
constexpr const char* kHoldTip = MAVO_TEXT("设备不在时，程序写的数据保留多少毫秒（0 到 3600000），更早的丢弃");
constexpr const char* kClosingWaitLabel = MAVO_TEXT("关闭等待（秒）");
constexpr const char* kClosingWaitTip = MAVO_TEXT(
    "最后一个程序关闭端口后，剩下的数据还有多少秒发往设备（0 到 86400）；none 不等，infinite 一直等");
constexpr const char* kPortKindLabel = MAVO_TEXT("端口类型");
constexpr const char* kPortKindTip = MAVO_TEXT(
    "程序打开的端口：auto 能用字符设备时用字符设备，device 字符设备，pty 伪终端；空着则按服务的设置");
constexpr const char* kTlsLabel = MAVO_TEXT("TLS 加密");
constexpr const char* kTlsTip = MAVO_TEXT("设备使用 TLS（1.2 及以上）；设备须由公钥指纹、CA 证书或系统的证书验证");
constexpr const char* kTlsPinLabel = MAVO_TEXT("公钥指纹");
constexpr const char* kTlsPinTip = MAVO_TEXT("信任的设备公钥：sha256// 加 base64，多个以“;”分隔；“查看证书…”可取得");
constexpr const char* kTlsCaLabel = MAVO_TEXT("CA 证书");
constexpr const char* kTlsCaTip = MAVO_TEXT("没有指纹时，设备证书须由这个文件（PEM，完整路径）中的证书签发");
constexpr const char* kTlsNameLabel = MAVO_TEXT("证书名称");
constexpr const char* kTlsNameTip = MAVO_TEXT("设备证书须带的名称，代替它的IP地址");
constexpr const char* kTlsCertLabel = MAVO_TEXT("客户端证书");
constexpr const char* kTlsCertTip = MAVO_TEXT("设备要求客户端证书时用的证书文件（PEM，完整路径）");
constexpr const char* kTlsKeyLabel = MAVO_TEXT("客户端密钥");
constexpr const char* kTlsKeyTip = MAVO_TEXT("客户端证书的私钥文件（PEM，完整路径，只有所有者可读：chmod 600）");
constexpr const char* kAdvancedNote = MAVO_TEXT("空着的项恢复为 lumod.conf 的设置或默认值；按“保存”后生效。");
// Where a setting in force comes from, after its value.
constexpr const char* kOriginDefault = MAVO_TEXT("默认");
constexpr const char* kOriginService = MAVO_TEXT("端口服务");
constexpr const char* kOriginUnsaved = MAVO_TEXT("未保存");
// Before the settings in force, in the link cell's tip.
constexpr const char* kSettingsInForceHeading = MAVO_TEXT("生效的设置：");
//: a setting in force in the link cell's tip: %1 its name, %2 its value, %3 where it comes from
constexpr const char* kSettingInForce = MAVO_TEXT("%1：%2（%3）");
// mavo port trust's question, in the window.
constexpr const char* kViewCertificateButton = MAVO_TEXT("查看证书…");
constexpr const char* kCertificateLooking = MAVO_TEXT("正在连接设备…");
//: %1 why the device's certificate could not be seen
constexpr const char* kCertificateNotSeen = MAVO_TEXT("无法取得设备的证书：%1");
//: %1 the device (address:TCP port), %2 the certificate's subject, %3 its issuer, %4 and %5 the
//: start and end of its validity, %6 the sha256// pin of its key
constexpr const char* kCertificateSeen = MAVO_TEXT("设备 %1 出示的证书\n主体：%2\n颁发者：%3\n有效期：%4 至 %5\n公钥指纹：%6");
constexpr const char* kCertificateTrusted = MAVO_TEXT("没有指纹时：端口信任它");
//: %1 why the port would refuse the device without a pin
constexpr const char* kCertificateRefused = MAVO_TEXT("没有指纹时：端口拒绝它，%1");
constexpr const char* kTrustQuestion = MAVO_TEXT("信任这个公钥吗？");
constexpr const char* kKeyAlreadyTrusted = MAVO_TEXT("已信任这个公钥。");
constexpr const char* kPinFilledIn = MAVO_TEXT("公钥指纹已填入；按“OK”，再按“保存”后生效。");
constexpr const char* kMonitorCommand = MAVO_TEXT("端口监视");
//: %1 is the port, such as COM5
constexpr const char* kMonitorTitle = MAVO_TEXT("端口监视 - %1");
constexpr const char* kMonitorTime = MAVO_TEXT("时间");
constexpr const char* kMonitorDirection = MAVO_TEXT("方向");
constexpr const char* kMonitorHex = MAVO_TEXT("十六进制");
constexpr const char* kMonitorText = MAVO_TEXT("文本");
constexpr const char* kMonitorToDevice = MAVO_TEXT("发往设备");
constexpr const char* kMonitorFromDevice = MAVO_TEXT("来自设备");
//: %1 is how many chunks the view was too slow to take
constexpr const char* kMonitorLost = MAVO_TEXT("丢失 %1 段");
constexpr const char* kMonitorPause = MAVO_TEXT("暂停");
constexpr const char* kMonitorResume = MAVO_TEXT("继续");
constexpr const char* kMonitorClear = MAVO_TEXT("清除");
constexpr const char* kMonitorSave = MAVO_TEXT("保存…");
constexpr const char* kMonitorModbus = MAVO_TEXT("Modbus RTU 帧");
//: how the time column tells a row's time: one of the three choices below
constexpr const char* kMonitorTimeStyle = MAVO_TEXT("时间显示");
constexpr const char* kMonitorTimeClock = MAVO_TEXT("时刻");
//: seconds since the monitor started
constexpr const char* kMonitorTimeRelative = MAVO_TEXT("距开始");
//: seconds since the row before
constexpr const char* kMonitorTimeDelta = MAVO_TEXT("距上一行");
//: a monitor's line where the port service restarted; %1 the seconds between the end of one
//: watch and the start of the next, in which what crossed the port was not seen
constexpr const char* kMonitorServiceRestarted = MAVO_TEXT("端口服务已重启：两次监视之间 %1 秒未见");
constexpr const char* kMonitorServiceStopped = MAVO_TEXT("端口服务已停止");
//: %1 how many seconds the monitor waited for the port service to come back
constexpr const char* kMonitorServiceGone = MAVO_TEXT("端口服务 %1 秒内没有回来");
//: %1 is why (the service's reason)
constexpr const char* kMonitorFailed = MAVO_TEXT("无法监视：%1");
constexpr const char* kDriverInitFailed = MAVO_TEXT("初始化驱动失败，请重新安装");

constexpr const char* kColumnLinkState = MAVO_TEXT("连接状态");
constexpr const char* kLinkNoApplication = MAVO_TEXT("未打开");
constexpr const char* kLinkConnecting = MAVO_TEXT("正在连接");
constexpr const char* kLinkNegotiating = MAVO_TEXT("正在协商");
constexpr const char* kLinkRfc2217 = MAVO_TEXT("已连接（RFC 2217）");
constexpr const char* kLinkTelnet = MAVO_TEXT("已连接（无串口控制）");
constexpr const char* kLinkRaw = MAVO_TEXT("已连接（透传）");
constexpr const char* kLinkUnreachable = MAVO_TEXT("无法连接");
//: %1 the port's link state, %2 the path applications open it at.
constexpr const char* kLinkStateAndPath = MAVO_TEXT("%1 — %2");
//: %1 the last error, as the system words it.
constexpr const char* kLinkUnreachableBecause = MAVO_TEXT("无法连接：%1");
constexpr const char* kServiceNotRunning = MAVO_TEXT("端口服务未运行");

// Why the driver library, its port service or mavo refused or failed (see lumo/Reason.h).
//: %1 a folder
constexpr const char* kReasonNotDirectory = MAVO_TEXT("%1 不是目录");
//: %1 a folder
constexpr const char* kReasonOtherUsersDirectory = MAVO_TEXT("%1 属于其他用户");
//: %1 a folder, %2 its mode, %3 the mode it needs (such as 0700)
constexpr const char* kReasonDirectoryOpen = MAVO_TEXT("%1 对其他用户开放（权限 %2，需要 %3）");
//: %1 the value of the environment variable LUMO_SCOPE
constexpr const char* kReasonBadScope = MAVO_TEXT("LUMO_SCOPE 是“%1”，应为 user 或 system");
constexpr const char* kReasonMachineServiceStopped = MAVO_TEXT("本机的端口服务未运行：systemctl start lumod");
//: %1 the store of port mappings
constexpr const char* kReasonStoreNotCreated = MAVO_TEXT("%1：无法创建");
//: %1 the store of port mappings
constexpr const char* kReasonStoreUnreadable = MAVO_TEXT("%1：无法读取或格式不正确");
//: %1 the store of port mappings
constexpr const char* kReasonStoreNotChanged = MAVO_TEXT("%1：无法读取、锁定、解析或写入");
constexpr const char* kReasonServiceNotInstalled = MAVO_TEXT("驱动库旁没有安装端口服务 lumod");
//: %1 the port service's program, %2 the system's words for what went wrong
constexpr const char* kReasonServiceNotRunnable = MAVO_TEXT("端口服务 %1 无法运行：%2");
//: %1 the folder of the service's ports
constexpr const char* kReasonServiceDidNotStart = MAVO_TEXT("端口服务没有在 %1 启动");
//: %1 the system's words for what went wrong
constexpr const char* kReasonServiceNotStarted = MAVO_TEXT("无法启动端口服务：%1");
//: %1 the folder of the service's ports
constexpr const char* kReasonRunDirectoryTaken = MAVO_TEXT("%1 已被另一个存储的端口服务占用");
//: %1 the driver library's file name
constexpr const char* kReasonLibraryNotFound = MAVO_TEXT("找不到 %1");
constexpr const char* kReasonOutOfMemory = MAVO_TEXT("内存不足");
//: %1 the COM number asked for
constexpr const char* kReasonComOutOfRange = MAVO_TEXT("COM%1 不在 COM1 到 COM256 之间");
//: %1 the COM number
constexpr const char* kReasonSystemPort = MAVO_TEXT("COM%1 是系统自己的串口");
//: %1 the COM number
constexpr const char* kReasonNotMapped = MAVO_TEXT("COM%1 未映射");
//: %1 the first characters of an answer that could not be read
constexpr const char* kReasonOddAnswer = MAVO_TEXT("端口服务的回答无法理解：“%1”");
constexpr const char* kReasonWatchUnanswered = MAVO_TEXT("端口服务没有回答监视请求");
//: %1 the folder of the service's ports, %2 the system's words for what went wrong
constexpr const char* kReasonNoService = MAVO_TEXT("%1 中没有端口服务回答：%2");
//: %1 a user id, %2 the group that may change the machine's ports
constexpr const char* kReasonMayNotChange = MAVO_TEXT("用户 %1 不是 root，也不在可修改本机端口的 %2 组中");
//: %1 a user id, %2 the group that may watch the machine's ports
constexpr const char* kReasonMayNotWatch = MAVO_TEXT("用户 %1 不是 root，也不在可监视端口的 %2 组中");
//: %1 the group that may stop the machine's port service
constexpr const char* kReasonMayNotStop = MAVO_TEXT("只有 root 和 %1 组可以停止本机的端口服务");
//: %1 a user id
constexpr const char* kReasonMayNotRestart = MAVO_TEXT("用户 %1 不能重启本服务");
//: %1 the command that restarts it, such as systemctl restart lumod
constexpr const char* kReasonRestartsWithUnit = MAVO_TEXT("本服务随其单元重启：%1");
//: %1 what failed and why
constexpr const char* kReasonRestartFailed = MAVO_TEXT("重启失败：%1");
//: %1 a user id, %2 the group that may change the machine's ports
constexpr const char* kReasonMayNotReload = MAVO_TEXT("用户 %1 不是 root，也不在可重新加载本机端口服务设置的 %2 组中");
//: %1 the port service's settings file
constexpr const char* kReasonSettingsUnreadable = MAVO_TEXT("%1 无法读取：设置未改变");
//: %1 the port service's settings file, %2 a line number, %3 what is wrong with that line
constexpr const char* kReasonSettingsRefused = MAVO_TEXT("%1 第 %2 行：%3；设置未改变");
//: %1 the port service's settings file, %2 a line number, %3 what is wrong with that line, %4 how
//: many more lines are wrong
constexpr const char* kReasonSettingsRefusedMore = MAVO_TEXT("%1 第 %2 行：%3（日志中另有 %4 处）；设置未改变");
//: %1 a line number of the settings asked for, %2 its key, such as COM5.hold, %3 what is wrong with it
constexpr const char* kReasonSettingRefused = MAVO_TEXT("第 %1 行 %2：%3；设置未改变");
//: %1 the port service's file of the settings changed through it, %2 the system's words for what went wrong
constexpr const char* kReasonSettingChangesNotWritten = MAVO_TEXT("%1 无法写入：%2；设置未改变");
//: %1 the store of port mappings
constexpr const char* kReasonServiceStoreNotChanged = MAVO_TEXT("%1：无法读取、解析或写入");
//: %1 a number the driver library answered
constexpr const char* kReasonErrorNumber = MAVO_TEXT("错误 %1");
//: %1 what failed (a path, a COM port such as COM5, or 初始化驱动失败，请重新安装), %2 why
constexpr const char* kBecause = MAVO_TEXT("%1：%2");
//: mavo: %1 what was refused (a COM port or setting), %2 the value given, %3 why
constexpr const char* kValueRefused = MAVO_TEXT("%1“%2”被拒绝：%3；未写入任何内容");
constexpr const char* kFieldComPort = MAVO_TEXT("COM 端口");
constexpr const char* kComRange = MAVO_TEXT("应为 COM1 到 COM256");
constexpr const char* kFieldSetting = MAVO_TEXT("设置");

// mavo's help: the program's usage, then each command's and each port action's own.
constexpr const char* kUsage = MAVO_TEXT(
    "用法：mavo [--version] [--help] [--lang zh|en] COMMAND [ARGS]\n"
    "  scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]... [--receive-buffer BYTES]\n"
    "                                 查找设备服务器（所有网卡，或按地址段）\n"
    "  temp-ip DEVICE NEW_ADDRESS     给设备（MAC 或当前地址）一个临时地址\n"
    "  ports [--json]                 已映射的 COM 端口和系统占用的端口\n"
    "  ports export                   把本范围的映射和端口服务设置输出为一个文件\n"
    "  ports apply FILE [--dry-run] [--prune]\n"
    "                                 使本范围与 FILE 一致，要么全部修改，要么都不改\n"
    "  port set COMn [ADDRESS SERIAL_PORT] [--notify MODE] [--keep-alive SECONDS] [--hold MS] ...\n"
    "                                 把 COMn 映射到设备服务器的一个串口，修改它的设置\n"
    "  port show COMn [--json]        COMn 的每项设置及其来源\n"
    "  port delete COMn               删除 COMn 的映射\n"
    "  port trust COMn [--yes]        显示 COMn 的 TLS 设备的证书；信任它的公钥\n"
    "  monitor COMn [--json | --time clock|relative|delta] [--modbus]\n"
    "                                 实时显示经过已映射端口的数据\n"
    "“mavo COMMAND --help”给出详细说明。\n");
constexpr const char* kScanHelp = MAVO_TEXT(
    "用法：mavo scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...\n"
    "                [--receive-buffer BYTES]\n"
    "向每个能广播的网卡（或 --interface 指定的网卡）询问六次，每次间隔一秒，\n"
    "有哪些设备服务器；用 --range 时改为询问各地址段的每个地址（可跨路由器，\n"
    "每段最多 /16）。每台设备一回答就显示。--json 每行一个 JSON 对象，--csv 为 CSV；\n"
    "--seconds N 扫描 N 秒（默认 6.5 秒）。\n"
    "--receive-buffer BYTES 为每个套接字向系统要求 BYTES 字节的接收缓冲区，而不是\n"
    "4 MiB（套接字得到的较少时，最多 20 个套接字共用端口）。\n"
    "退出状态：0 扫描已进行，1 无法发送，2 用法错误。\n");
constexpr const char* kTempIpHelp = MAVO_TEXT(
    "用法：mavo temp-ip DEVICE NEW_ADDRESS\n"
    "DEVICE 是 MAC（001a2b3c4d5e、00:1a:2b:3c:4d:5e、00-1a-2b-3c-4d-5e）或设备的\n"
    "当前地址。先扫描找到设备，请它改用 NEW_ADDRESS，再等待 3 秒。\n"
    "退出状态：0 设备已确认，1 超时或没有该设备，2 用法错误。\n");
constexpr const char* kPortsHelp = MAVO_TEXT(
    "用法：mavo ports [--json]\n"
    "      mavo ports export\n"
    "      mavo ports apply FILE [--dry-run] [--prune]\n"
    "每个已映射或被系统占用的 COM 端口，及其端口路径；端口服务运行时还有连接状态。\n"
    "--json 每行一个 JSON 对象，带有端口服务的计数。\n"
    "export 输出本范围的映射和端口服务中不是默认值的每项设置，键与 lumod.conf 相同，\n"
    "另有映射自己的键（COM5.device、COM5.serial_port、COM5.notify、COM5.keep_alive），\n"
    "见 lumod.conf(5)。apply 使本范围与 FILE（同一格式）一致：映射经驱动库修改，设置由端口\n"
    "服务修改并立即生效；FILE 有一行错误或任何修改被拒绝时都不做修改。全局设置只能在\n"
    "lumod.conf 中修改。FILE 未提到的保持不变，除非加 --prune（这时删除映射，端口设置恢复\n"
    "默认值）。逐项显示修改；--dry-run 只显示不改。\n"
    "退出状态：0 已修改（--dry-run：将会修改），3 无需修改，1 失败且未修改，2 用法错误。\n");
constexpr const char* kPortSetHelp = MAVO_TEXT(
    "用法：mavo port set COMn [ADDRESS SERIAL_PORT [--notify none|instant|periodic]\n"
    "                    [--keep-alive SECONDS]] [SETTING OPTIONS]\n"
    "把 COMn 映射到地址为 ADDRESS 的设备服务器的串口 SERIAL_PORT（1 到 255），\n"
    "默认 --notify instant，--keep-alive 30；并通过端口服务修改 COMn 的设置：\n"
    "  --protocol auto|rfc2217|raw   --format 8E1（数据位和校验）   --hold MS\n"
    "  --closing-wait SECONDS|none|infinite   --kind auto|device|pty   --tls on|off\n"
    "  --tls-pin PIN（可重复，或以 ; 连接）   --tls-ca FILE   --tls-name NAME\n"
    "  --tls-cert FILE   --tls-key FILE\n"
    "只改设置时不需要 ADDRESS SERIAL_PORT。值的检查与 lumod.conf 相同。修改如 ports apply：\n"
    "要么全部修改，要么都不改；端口服务立即应用，程序打开的端口保持打开；逐项显示修改。\n"
    "退出状态：0 已修改或无需修改，1 被拒绝或失败且未修改，2 用法错误。\n");
constexpr const char* kPortShowHelp = MAVO_TEXT(
    "用法：mavo port show COMn [--json]\n"
    "COMn 的连接状态（与 mavo ports 相同），以及它的映射和端口服务的每项设置：值和来源\n"
    "（store：映射，service：通过端口服务修改，lumod.conf：文件中给出，default：默认值）。\n");
constexpr const char* kPortDeleteHelp = MAVO_TEXT(
    "用法：mavo port delete COMn\n"
    "删除 COMn 的映射。被拒绝时不做任何修改：退出状态 1。\n");
constexpr const char* kPortTrustHelp = MAVO_TEXT(
    "用法：mavo port trust COMn [--yes]\n"
    "通过 TLS 连接一次 COMn 的设备，显示它的证书：主体、颁发者、有效期、公钥的\n"
    "sha256// 指纹，以及没有指纹时端口是否信任它。加上 --yes，或在终端上确认后，\n"
    "由端口服务记下指纹（COMn.tls = on，COMn.tls_pin）并立即应用；服务拒绝时，\n"
    "说明原因并显示这些设置，退出状态 1。\n");
constexpr const char* kMonitorHelp = MAVO_TEXT(
    "用法：mavo monitor COMn [--json | --time clock|relative|delta] [--modbus]\n"
    "实时显示经过已映射端口 COMn 的每段数据：时间、方向、十六进制和可打印文本\n"
    "（--json：每行一个对象，time 为自纪元起的秒数，还有 direction 和 data）。\n"
    "--time 把时间显示为时刻，精确到微秒（clock，默认）、距监视开始的秒数\n"
    "（relative）或距上一行的秒数（delta）；最前面和日期变化处有一行\n"
    "“--- DATE UTC+hh:mm ---”。时间是端口服务自己记下的。\n"
    "--modbus 按端口波特率下 3.5 个字符的静默把字节分成 Modbus RTU 帧，校验 CRC，\n"
    "并指出单元、功能和寄存器。\n"
    "端口服务重启时继续监视，先用一行说明端口有多久未被看到。一直运行到被中断。\n"
    "无法监视该端口，或端口服务停止不再回来（它说明了，或 10 秒内未回来）时退出状态为 1。\n");
// What is wrong with a line of the port service's settings (lumod.conf) or of the export format
// of mavo ports export; the service's log words them in English.
constexpr const char* kSettingNotKeyValue = MAVO_TEXT("不是“键 = 值”的行");
//: %1 a key of the settings file
constexpr const char* kSettingUnknownKey = MAVO_TEXT("未知的键“%1”");
constexpr const char* kSettingTcpPortBase = MAVO_TEXT("tcp_port_base 应为 0 到 65279 的数");
//: %1 a key whose value is a file
constexpr const char* kSettingWholePath = MAVO_TEXT("%1 应为从 / 开始的完整路径");
//: %1 admin_group or port_group
constexpr const char* kSettingGroup = MAVO_TEXT("%1 应为组名");
constexpr const char* kSettingPortKind = MAVO_TEXT("端口类型应为 auto、device 或 pty");
constexpr const char* kSettingFormat = MAVO_TEXT("格式应为数据位和校验，如 8N1 或 7E1");
constexpr const char* kSettingProtocol = MAVO_TEXT("协议应为 auto、rfc2217 或 raw");
//: %1 the longest hold, in milliseconds
constexpr const char* kSettingHold = MAVO_TEXT("保留时间应为 0 到 %1 毫秒");
//: %1 the longest closing wait, in seconds
constexpr const char* kSettingClosingWait = MAVO_TEXT("关闭等待应为 0 到 %1 秒、none 或 infinite");
constexpr const char* kSettingTls = MAVO_TEXT("tls 应为 on 或 off");
constexpr const char* kSettingPin = MAVO_TEXT(
    "公钥指纹应为 sha256// 加公钥 SHA-256 的 base64（44 个字符），多个以“;”分隔");
constexpr const char* kSettingTlsName = MAVO_TEXT("tls_name 应为一个名称，如 device.example");
//: %1 a key of the whole port service, such as tcp_port_base, which only lumod.conf gives
constexpr const char* kSettingNotThroughService = MAVO_TEXT("%1 是整个端口服务的设置，只能在 lumod.conf 中修改");
//: %1 a key of a port's mapping, such as COM5.device, which only the store holds
constexpr const char* kSettingIsMapping = MAVO_TEXT("%1 是端口映射，保存在映射存储中，由 mavo port set 或 mavo ports apply 修改");
//: %1 a COM port such as COM5, %2 the key its mapping lacks, such as COM5.serial_port
constexpr const char* kSettingMappingIncomplete = MAVO_TEXT("%1 的映射缺少 %2");

// mavo ports export and apply.
//: %1 a file, %2 a line number, %3 what is wrong with the line
constexpr const char* kLineProblem = MAVO_TEXT("%1 第 %2 行：%3");
//: %1 the port service's settings file, %2 a line number, %3 what is wrong with the line, which
//: the service passes over as mavo does
constexpr const char* kLinePassedOver = MAVO_TEXT("%1 第 %2 行：%3；已略过");
constexpr const char* kNothingChanged = MAVO_TEXT("未修改任何内容");
//: %1 a key of the export format, such as COM5.hold, %2 its value
constexpr const char* kApplyAdded = MAVO_TEXT("新增 %1 = %2");
//: %1 a key of the export format, %2 its new value, %3 its value before
constexpr const char* kApplyChanged = MAVO_TEXT("修改 %1 = %2（原为 %3）");
//: %1 a key of the export format, %2 the value it had
constexpr const char* kApplyRemoved = MAVO_TEXT("删除 %1（原为 %2）");
constexpr const char* kApplyDryRun = MAVO_TEXT("试运行：以上修改均未进行");
//: %1 the file applied
constexpr const char* kApplyNothingToChange = MAVO_TEXT("无需修改：已与 %1 一致");
//: %1 a key of the export format, such as tcp_port_base, %2 the port service's settings file
constexpr const char* kApplyOnlySettingsFile = MAVO_TEXT("%1：只有 %2 能这样设置，由它的所有者修改后重新加载服务");
//: %1 why what an apply had changed before it failed could not all be undone
constexpr const char* kApplyNotUndone = MAVO_TEXT("已做的修改未能全部撤销：%1");

// The working windows' titles.
constexpr const char* kScanTitle = MAVO_TEXT("扫描");
constexpr const char* kPortsTitle = MAVO_TEXT("虚拟串口");

// Names that screen readers say.
constexpr const char* kDocumentsName = MAVO_TEXT("文档");
constexpr const char* kDeviceListName = MAVO_TEXT("设备列表");
constexpr const char* kPortListName = MAVO_TEXT("串口列表");
constexpr const char* kStatusName = MAVO_TEXT("状态");
//: %1 the field's number, 1 to 4.
constexpr const char* kAddressFieldName = MAVO_TEXT("IP地址第%1段");

}  // namespace mavo::text
