#pragma once
// The program's own texts, UTF-8.

namespace mavo::text {

constexpr const char* kAppTitle = "mavo_config";

constexpr const char* kScanMenu = "扫描";
constexpr const char* kSettingsMenu = "设置";
constexpr const char* kHelpMenu = "帮助";
constexpr const char* kAboutItem = "关于";

constexpr const char* kScanButton = "扫描";
constexpr const char* kTempIpButton = "临时IP";
constexpr const char* kScanning = "正在扫描．．．";  // full-width full stops
constexpr const char* kScanFinished = "扫描结束";
constexpr const char* kScanPortError = "扫描端口错误";
constexpr const char* kDeviceListFull = "设备列表已满（65536台），其余设备未列出";
constexpr const char* kColumnInterface = "网卡";
constexpr const char* kNoInterface = "没有可用的网络接口";
constexpr const char* kSubnetMismatch = "（网段不符）";
// %1 the device's address, %2 the interface, %3 its address and prefix length.
constexpr const char* kSubnetMismatchTip =
    "这台电脑无法访问该设备的地址 %1：它不在网卡 %2 的网段 %3 内。可用“临时IP”给设备一个该网段内的地址。";
// %1 the interfaces asked; %2, %3, %4 answers refused for a stale challenge, a wrong digest,
// a wrong length or type.
constexpr const char* kScanSummaryTip = "已询问的网卡：%1\n拒绝的回答：过期的挑战 %2，摘要错误 %3，长度或类型错误 %4";
constexpr const char* kNoInterfaceAsked = "无";
constexpr const char* kRangeScanItem = "按地址段扫描…";
constexpr const char* kRangeScanCaption = "按地址段扫描";
constexpr const char* kRangeScanPrompt = "地址段（CIDR，如 192.168.5.0/24，每段最多 /16，可填多段）：";
constexpr const char* kRangeScanRate = "每秒发送：";
constexpr const char* kRangeNotParsed = "地址段不正确：%1";
constexpr const char* kRangeTooLarge = "地址段太大（最多 /16）：%1";
constexpr const char* kRangesTooLarge = "地址段合计超过 65536 个地址";
constexpr const char* kRangeMissing = "请输入地址段";

constexpr const char* kColumnDeviceName = "设备名";
constexpr const char* kColumnIp = "IP地址";
constexpr const char* kColumnMac = "MAC地址";
constexpr const char* kColumnPortCount = "串口数";

constexpr const char* kChangeIpCaption = "修改ip";
constexpr const char* kTempIpPrompt = "修改临时IP";
constexpr const char* kTempIpInProgress = "正在设置临时IP...";
constexpr const char* kInvalidIp = "IP地址不正确";
constexpr const char* kTempIpSucceeded = "设置临时IP地址成功！";
constexpr const char* kTempIpFailed = "设置临时IP地址失败！";

constexpr const char* kConfigCaption = "串口设置";
constexpr const char* kPortLabel = "端口";
constexpr const char* kIpLabel = "IP地址";
constexpr const char* kDevicePortLabel = "串口号";
constexpr const char* kNotifyModeLabel = "通知模式";
constexpr const char* kKeepAliveLabel = "保活间隔";
constexpr const char* kInvalidDevicePort = "串口号不正确";
constexpr const char* kInvalidNotifyMode = "状态通知不正确";
constexpr const char* kInvalidKeepAlive = "保活时间不正确";
constexpr const char* kColumnPortName = "端口名";
constexpr const char* kColumnDevicePort = "串口号";
constexpr const char* kColumnNotifyMode = "状态通知";
constexpr const char* kColumnKeepAlive = "保活时间";
constexpr const char* kConfigureButton = "串口配置";
constexpr const char* kDeleteButton = "删除";
constexpr const char* kSaveButton = "保存";
constexpr const char* kSaveQuestion = "设置已修改，是否保存？";
constexpr const char* kDriverInitFailed = "初始化驱动失败，请重新安装";

constexpr const char* kColumnLinkState = "连接状态";
constexpr const char* kLinkNoApplication = "未打开";
constexpr const char* kLinkConnecting = "正在连接";
constexpr const char* kLinkNegotiating = "正在协商";
constexpr const char* kLinkRfc2217 = "已连接（RFC 2217）";
constexpr const char* kLinkTelnet = "已连接（无串口控制）";
constexpr const char* kLinkRaw = "已连接（透传）";
constexpr const char* kLinkUnreachable = "无法连接";
constexpr const char* kServiceNotRunning = "端口服务未运行";

}  // namespace mavo::text
