<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>mavo::ApplicationLooks</name>
    <message>
        <source>Office &amp;2000</source>
        <translation>Office &amp;2000</translation>
    </message>
    <message>
        <source>Office &amp;XP</source>
        <translation>Office &amp;XP</translation>
    </message>
    <message>
        <source>Office 200&amp;3</source>
        <translation>Office 200&amp;3</translation>
    </message>
    <message>
        <source>Visual Studio 200&amp;5</source>
        <translation>Visual Studio 200&amp;5</translation>
    </message>
    <message>
        <source>&amp;Windows XP</source>
        <translation>&amp;Windows XP</translation>
    </message>
    <message>
        <source>&amp;Blue Style</source>
        <translation>&amp;Blue Style</translation>
    </message>
    <message>
        <source>B&amp;lack Style</source>
        <translation>B&amp;lack Style</translation>
    </message>
    <message>
        <source>&amp;Silver Style</source>
        <translation>&amp;Silver Style</translation>
    </message>
    <message>
        <source>&amp;Aqua Style</source>
        <translation>&amp;Aqua Style</translation>
    </message>
    <message>
        <source>Visual Studio 200&amp;8</source>
        <translation>Visual Studio 200&amp;8</translation>
    </message>
</context>
<context>
    <name>mavo::CAboutDlg</name>
    <message>
        <source>About mavo_config</source>
        <translation>About mavo_config</translation>
    </message>
    <message>
        <source>mavo_config Version %1</source>
        <translation>mavo_config Version %1</translation>
    </message>
    <message>
        <source>Copyright (C) 2026 mavo</source>
        <translation>Copyright (C) 2026 mavo</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>mavo::CAdvancedDlg</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>mavo::CChangeIpDlg</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
</context>
<context>
    <name>mavo::CConfigDlg</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>mavo::CMainFrame</name>
    <message>
        <source>&amp;New</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>Create a new document</source>
        <translation>Create a new document</translation>
    </message>
    <message>
        <source>&amp;Open...	Ctrl+O</source>
        <translation>&amp;Open...	Ctrl+O</translation>
    </message>
    <message>
        <source>Open an existing document</source>
        <translation>Open an existing document</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>Close the active document</source>
        <translation>Close the active document</translation>
    </message>
    <message>
        <source>&amp;Save	Ctrl+S</source>
        <translation>&amp;Save	Ctrl+S</translation>
    </message>
    <message>
        <source>Save the active document</source>
        <translation>Save the active document</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>Save the active document with a new name</source>
        <translation>Save the active document with a new name</translation>
    </message>
    <message>
        <source>&amp;Print...	Ctrl+P</source>
        <translation>&amp;Print...	Ctrl+P</translation>
    </message>
    <message>
        <source>Print the active document</source>
        <translation>Print the active document</translation>
    </message>
    <message>
        <source>Print Pre&amp;view</source>
        <translation>Print Pre&amp;view</translation>
    </message>
    <message>
        <source>Display full pages</source>
        <translation>Display full pages</translation>
    </message>
    <message>
        <source>P&amp;rint Setup...</source>
        <translation>P&amp;rint Setup...</translation>
    </message>
    <message>
        <source>Change the printer and printing options</source>
        <translation>Change the printer and printing options</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>Quit the application</source>
        <translation>Quit the application</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Undo</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>Cu&amp;t</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;Paste</translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation>&amp;New Window</translation>
    </message>
    <message>
        <source>&amp;Cascade</source>
        <translation>&amp;Cascade</translation>
    </message>
    <message>
        <source>&amp;Tile</source>
        <translation>&amp;Tile</translation>
    </message>
    <message>
        <source>&amp;Arrange Icons</source>
        <translation>&amp;Arrange Icons</translation>
    </message>
    <message>
        <source>&amp;About mavo_config...</source>
        <translation>&amp;About mavo_config...</translation>
    </message>
    <message>
        <source>Display program information, version number and copyright</source>
        <translation>Display program information, version number and copyright</translation>
    </message>
    <message>
        <source>&amp;Status Bar</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>More Buttons</source>
        <translation>More Buttons</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
</context>
<context>
    <name>mavo::Cmavo_configApp</name>
    <message>
        <source>Failed to open document.</source>
        <translation>Failed to open document.</translation>
    </message>
    <message>
        <source>New</source>
        <translation>New</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
</context>
<context>
    <name>mavo::DocumentArea</name>
    <message>
        <source>Active Files</source>
        <translation>Active Files</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>mavo::DocumentCommands</name>
    <message>
        <source>Save As</source>
        <translation>Save As</translation>
    </message>
</context>
<context>
    <name>mavo::KeyStatePanes</name>
    <message>
        <source>CAP</source>
        <translation>CAP</translation>
    </message>
    <message>
        <source>NUM</source>
        <translation>NUM</translation>
    </message>
    <message>
        <source>SCRL</source>
        <translation>SCRL</translation>
    </message>
</context>
<context>
    <name>mavo::MainMenus</name>
    <message>
        <source>Recent File</source>
        <translation>Recent File</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Toolbars</source>
        <translation>&amp;Toolbars</translation>
    </message>
    <message>
        <source>&amp;Application Look</source>
        <translation>&amp;Application Look</translation>
    </message>
    <message>
        <source>Office 200&amp;7</source>
        <translation>Office 200&amp;7</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>&amp;Window</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>mavo::PersonalizedMenus</name>
    <message>
        <source>Expand</source>
        <translation>Expand</translation>
    </message>
</context>
<context>
    <name>mavo::text</name>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>临时IP</source>
        <translation>Temp IP</translation>
    </message>
    <message>
        <source>正在扫描．．．</source>
        <translation>Scanning...</translation>
    </message>
    <message>
        <source>扫描结束</source>
        <translation>Scan finished</translation>
    </message>
    <message>
        <source>扫描端口错误</source>
        <translation>Cannot open the scan port</translation>
    </message>
    <message>
        <source>设备列表已满（65536台），其余设备未列出</source>
        <translation>Device list full (65536 devices); the rest are not listed</translation>
    </message>
    <message>
        <source>系统只给了 %1 KiB 接收缓冲区（扫描要求 %2 KiB），设备很多时可能漏掉回答；可调高 net.core.rmem_max。</source>
        <extracomment>%1 the receive buffer the system granted, %2 the one the scan asked for, both in KiB.</extracomment>
        <translation>The system granted a receive buffer of only %1 KiB (the scan asks for %2 KiB); with very many devices some answers may be lost. Raising net.core.rmem_max allows more.</translation>
    </message>
    <message>
        <source>网卡</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>没有可用的网络接口</source>
        <translation>No network interface available</translation>
    </message>
    <message>
        <source>这台电脑无法访问该设备的地址 %1：它不在网卡 %2 的网段 %3 内。可用“临时IP”给设备一个该网段内的地址。</source>
        <extracomment>%1 the device&apos;s address, %2 the interface, %3 its address and prefix length.</extracomment>
        <translation>This computer cannot reach the device at %1: it is not in the subnet %3 of interface %2. “Temp IP” can give the device an address in that subnet.</translation>
    </message>
    <message>
        <source>已询问的网卡：%1
拒绝的回答：过期的挑战 %2，摘要错误 %3，长度或类型错误 %4</source>
        <extracomment>%1 the interfaces asked; %2, %3, %4 answers refused for a stale challenge, a wrong digest, a wrong length or type.</extracomment>
        <translation>Interfaces asked: %1
Answers refused: stale challenge %2, wrong digest %3, wrong length or type %4</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>、</source>
        <extracomment>Between the names of the interfaces asked.</extracomment>
        <translation>, </translation>
    </message>
    <message>
        <source>按地址段扫描…</source>
        <translation>Scan Address Ranges…</translation>
    </message>
    <message>
        <source>按地址段扫描</source>
        <translation>Scan Address Ranges</translation>
    </message>
    <message>
        <source>地址段（CIDR，如 192.168.5.0/24，每段最多 /16，可填多段）：</source>
        <translation>Address ranges (CIDR such as 192.168.5.0/24, at most /16 each, several allowed):</translation>
    </message>
    <message>
        <source>每秒发送：</source>
        <translation>Requests per second:</translation>
    </message>
    <message>
        <source>地址段不正确：%1</source>
        <translation>Not an address range: %1</translation>
    </message>
    <message>
        <source>地址段太大（最多 /16）：%1</source>
        <translation>Address range too large (at most /16): %1</translation>
    </message>
    <message>
        <source>地址段合计超过 65536 个地址</source>
        <translation>The ranges hold more than 65536 addresses in all</translation>
    </message>
    <message>
        <source>请输入地址段</source>
        <translation>Enter an address range</translation>
    </message>
    <message>
        <source>设备名</source>
        <translation>Device Name</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>MAC地址</source>
        <translation>MAC Address</translation>
    </message>
    <message>
        <source>串口数</source>
        <translation>Ports</translation>
    </message>
    <message>
        <source>修改ip</source>
        <translation>Change IP</translation>
    </message>
    <message>
        <source>修改临时IP</source>
        <translation>Temporary IP</translation>
    </message>
    <message>
        <source>正在设置临时IP...</source>
        <translation>Setting the temporary IP...</translation>
    </message>
    <message>
        <source>IP地址不正确</source>
        <translation>Invalid IP address</translation>
    </message>
    <message>
        <source>设置临时IP地址成功！</source>
        <translation>Temporary IP address set!</translation>
    </message>
    <message>
        <source>设置临时IP地址失败！</source>
        <translation>Setting the temporary IP address failed!</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial Port Settings</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>通知模式</source>
        <translation>Notify</translation>
    </message>
    <message>
        <source>保活间隔</source>
        <translation>Keep-alive</translation>
    </message>
    <message>
        <source>串口号不正确</source>
        <translation>Invalid serial port number</translation>
    </message>
    <message>
        <source>状态通知不正确</source>
        <translation>Invalid notification mode</translation>
    </message>
    <message>
        <source>保活时间不正确</source>
        <translation>Invalid keep-alive time</translation>
    </message>
    <message>
        <source>端口名</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>状态通知</source>
        <translation>Notification</translation>
    </message>
    <message>
        <source>保活时间</source>
        <translation>Keep-alive</translation>
    </message>
    <message>
        <source>串口配置</source>
        <translation>Configure</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>不发送</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>及时发送</source>
        <translation>Immediate</translation>
    </message>
    <message>
        <source>周期发送</source>
        <translation>Periodic</translation>
    </message>
    <message>
        <source>系统占用</source>
        <translation>Used by system</translation>
    </message>
    <message>
        <source>设置已修改，是否保存？</source>
        <translation>The settings have changed. Save them?</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <extracomment>%1 is why the change was not made (the port and the driver&apos;s reason)</extracomment>
        <translation>Not saved: %1</translation>
    </message>
    <message>
        <source>设备未确认：%1</source>
        <extracomment>%1 the settings the device did not confirm, such as dtr,rts</extracomment>
        <translation>Not confirmed by the device: %1</translation>
    </message>
    <message>
        <source>端口类型：字符设备（数据位、校验、控制线和中断都送到设备）</source>
        <translation>Port kind: character device (data bits, parity, modem lines and break reach the device)</translation>
    </message>
    <message>
        <source>端口类型：伪终端（不带控制线、中断、数据位和校验）</source>
        <translation>Port kind: pseudo-terminal (no modem lines, break, data bits or parity)</translation>
    </message>
    <message>
        <source>发往设备 %1 字节，来自设备 %2 字节，丢弃 %3 字节；连接 %4 次，断开 %5 次</source>
        <extracomment>%1 to %5: bytes to the device, bytes from it, bytes dropped, connections made, connections lost</extracomment>
        <translation>%1 bytes to the device, %2 from it, %3 dropped; %4 connections made, %5 lost</translation>
    </message>
    <message>
        <source>最后错误（%1）：%2</source>
        <extracomment>%1 is when (date and time), %2 the error as the system words it</extracomment>
        <translation>Last error (%1): %2</translation>
    </message>
    <message>
        <source>加密：%1，%2，由 %3 验证；设备证书 %4，公钥 %5</source>
        <extracomment>%1 the TLS version, %2 the cipher, %3 what verified the device (pin, ca or system), %4 the subject of its certificate, %5 the sha256// pin of its key</extracomment>
        <translation>Encrypted: %1, %2, verified by %3; device certificate %4, key %5</translation>
    </message>
    <message>
        <source>端口监视</source>
        <translation>Port monitor</translation>
    </message>
    <message>
        <source>端口监视 - %1</source>
        <extracomment>%1 is the port, such as COM5</extracomment>
        <translation>Port monitor - %1</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>十六进制</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>文本</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>发往设备</source>
        <translation>To device</translation>
    </message>
    <message>
        <source>来自设备</source>
        <translation>From device</translation>
    </message>
    <message>
        <source>丢失 %1 段</source>
        <extracomment>%1 is how many chunks the view was too slow to take</extracomment>
        <translation>%1 chunks lost</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>Modbus RTU 帧</source>
        <translation>Modbus RTU frames</translation>
    </message>
    <message>
        <source>端口服务已重启：两次监视之间 %1 秒未见</source>
        <extracomment>a monitor&apos;s line where the port service restarted; %1 the seconds between the end of one watch and the start of the next, in which what crossed the port was not seen</extracomment>
        <translation>the port service restarted: %1 s not seen between the two watches</translation>
    </message>
    <message>
        <source>端口服务已停止</source>
        <translation>the port service stopped</translation>
    </message>
    <message>
        <source>端口服务 %1 秒内没有回来</source>
        <extracomment>%1 how many seconds the monitor waited for the port service to come back</extracomment>
        <translation>the port service did not come back within %1 s</translation>
    </message>
    <message>
        <source>无法监视：%1</source>
        <extracomment>%1 is why (the service&apos;s reason)</extracomment>
        <translation>Cannot monitor: %1</translation>
    </message>
    <message>
        <source>初始化驱动失败，请重新安装</source>
        <translation>Failed to initialise the driver, please reinstall</translation>
    </message>
    <message>
        <source>连接状态</source>
        <translation>Link State</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>Not open</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>正在协商</source>
        <translation>Negotiating</translation>
    </message>
    <message>
        <source>已连接（RFC 2217）</source>
        <translation>Connected (RFC 2217)</translation>
    </message>
    <message>
        <source>已连接（无串口控制）</source>
        <translation>Connected (no port control)</translation>
    </message>
    <message>
        <source>已连接（透传）</source>
        <translation>Connected (raw)</translation>
    </message>
    <message>
        <source>无法连接</source>
        <translation>Unreachable</translation>
    </message>
    <message>
        <source>无法连接：%1</source>
        <extracomment>%1 the last error, as the system words it.</extracomment>
        <translation>Unreachable: %1</translation>
    </message>
    <message>
        <source>端口服务未运行</source>
        <translation>Port service not running</translation>
    </message>
    <message>
        <source>虚拟串口</source>
        <translation>Virtual COM Ports</translation>
    </message>
    <message>
        <source>文档</source>
        <translation>Documents</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>Device list</translation>
    </message>
    <message>
        <source>串口列表</source>
        <translation>Port list</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>IP地址第%1段</source>
        <extracomment>%1 the field&apos;s number, 1 to 4.</extracomment>
        <translation>IP address field %1</translation>
    </message>
    <message>
        <source>%1（网段不符）</source>
        <extracomment>%1 the interface a device answered on, whose subnet its address is not in.</extracomment>
        <translation>%1 (other subnet)</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <extracomment>%1 the port&apos;s link state, %2 the path applications open it at.</extracomment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>时间显示</source>
        <extracomment>how the time column tells a row&apos;s time: one of the three choices below</extracomment>
        <translation>Time shown</translation>
    </message>
    <message>
        <source>时刻</source>
        <translation>Time of day</translation>
    </message>
    <message>
        <source>距开始</source>
        <extracomment>seconds since the monitor started</extracomment>
        <translation>Since start</translation>
    </message>
    <message>
        <source>距上一行</source>
        <extracomment>seconds since the row before</extracomment>
        <translation>Since previous row</translation>
    </message>
    <message>
        <source>%1 不是目录</source>
        <extracomment>%1 a folder</extracomment>
        <translation>%1 is not a directory</translation>
    </message>
    <message>
        <source>%1 属于其他用户</source>
        <extracomment>%1 a folder</extracomment>
        <translation>%1 belongs to another user</translation>
    </message>
    <message>
        <source>%1 对其他用户开放（权限 %2，需要 %3）</source>
        <extracomment>%1 a folder, %2 its mode, %3 the mode it needs (such as 0700)</extracomment>
        <translation>%1 is open to other users (mode %2; %3 is needed)</translation>
    </message>
    <message>
        <source>LUMO_SCOPE 是“%1”，应为 user 或 system</source>
        <extracomment>%1 the value of the environment variable LUMO_SCOPE</extracomment>
        <translation>LUMO_SCOPE is &apos;%1&apos;; it is user or system</translation>
    </message>
    <message>
        <source>本机的端口服务未运行：systemctl start lumod</source>
        <translation>the machine&apos;s port service is not running: systemctl start lumod</translation>
    </message>
    <message>
        <source>%1：无法创建</source>
        <extracomment>%1 the store of port mappings</extracomment>
        <translation>%1: cannot be created</translation>
    </message>
    <message>
        <source>%1：无法读取或格式不正确</source>
        <extracomment>%1 the store of port mappings</extracomment>
        <translation>%1: cannot be read or does not parse</translation>
    </message>
    <message>
        <source>%1：无法读取、锁定、解析或写入</source>
        <extracomment>%1 the store of port mappings</extracomment>
        <translation>%1: cannot be read, locked, parsed or written</translation>
    </message>
    <message>
        <source>驱动库旁没有安装端口服务 lumod</source>
        <translation>the port service lumod is not installed beside the driver library</translation>
    </message>
    <message>
        <source>端口服务 %1 无法运行：%2</source>
        <extracomment>%1 the port service&apos;s program, %2 the system&apos;s words for what went wrong</extracomment>
        <translation>the port service %1 cannot be run: %2</translation>
    </message>
    <message>
        <source>端口服务没有在 %1 启动</source>
        <extracomment>%1 the folder of the service&apos;s ports</extracomment>
        <translation>the port service did not start in %1</translation>
    </message>
    <message>
        <source>无法启动端口服务：%1</source>
        <extracomment>%1 the system&apos;s words for what went wrong</extracomment>
        <translation>the port service cannot be started: %1</translation>
    </message>
    <message>
        <source>%1 已被另一个存储的端口服务占用</source>
        <extracomment>%1 the folder of the service&apos;s ports</extracomment>
        <translation>%1 is in use by the port service of another store</translation>
    </message>
    <message>
        <source>找不到 %1</source>
        <extracomment>%1 the driver library&apos;s file name</extracomment>
        <translation>%1 not found</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>COM%1 不在 COM1 到 COM256 之间</source>
        <extracomment>%1 the COM number asked for</extracomment>
        <translation>COM%1 is not between COM1 and COM256</translation>
    </message>
    <message>
        <source>COM%1 是系统自己的串口</source>
        <extracomment>%1 the COM number</extracomment>
        <translation>COM%1 is the system&apos;s own serial port</translation>
    </message>
    <message>
        <source>COM%1 未映射</source>
        <extracomment>%1 the COM number</extracomment>
        <translation>COM%1 is not mapped</translation>
    </message>
    <message>
        <source>端口服务的回答无法理解：“%1”</source>
        <extracomment>%1 the first characters of an answer that could not be read</extracomment>
        <translation>the port service answered &apos;%1&apos;</translation>
    </message>
    <message>
        <source>端口服务没有回答监视请求</source>
        <translation>the port service did not answer the watch</translation>
    </message>
    <message>
        <source>%1 中没有端口服务回答：%2</source>
        <extracomment>%1 the folder of the service&apos;s ports, %2 the system&apos;s words for what went wrong</extracomment>
        <translation>no port service answers in %1: %2</translation>
    </message>
    <message>
        <source>用户 %1 不是 root，也不在可修改本机端口的 %2 组中</source>
        <extracomment>%1 a user id, %2 the group that may change the machine&apos;s ports</extracomment>
        <translation>user %1 is neither root nor in group %2, which may change the machine&apos;s ports</translation>
    </message>
    <message>
        <source>用户 %1 不是 root，也不在可监视端口的 %2 组中</source>
        <extracomment>%1 a user id, %2 the group that may watch the machine&apos;s ports</extracomment>
        <translation>user %1 is neither root nor in group %2, which may watch the ports</translation>
    </message>
    <message>
        <source>用户 %1 不能重启本服务</source>
        <extracomment>%1 a user id</extracomment>
        <translation>user %1 may not restart this service</translation>
    </message>
    <message>
        <source>本服务随其单元重启：%1</source>
        <extracomment>%1 the command that restarts it, such as systemctl restart lumod</extracomment>
        <translation>this service restarts with its unit: %1</translation>
    </message>
    <message>
        <source>重启失败：%1</source>
        <extracomment>%1 what failed and why</extracomment>
        <translation>the restart failed: %1</translation>
    </message>
    <message>
        <source>只有 root 和 %1 组可以停止本机的端口服务</source>
        <extracomment>%1 the group that may stop the machine&apos;s port service</extracomment>
        <translation>only root and group %1 may stop the machine&apos;s port service</translation>
    </message>
    <message>
        <source>%1：无法读取、解析或写入</source>
        <extracomment>%1 the store of port mappings</extracomment>
        <translation>%1: cannot be read, parsed or written</translation>
    </message>
    <message>
        <source>错误 %1</source>
        <extracomment>%1 a number the driver library answered</extracomment>
        <translation>error %1</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <extracomment>%1 what failed (a path, a COM port such as COM5, or 初始化驱动失败，请重新安装), %2 why</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1“%2”被拒绝：%3；未写入任何内容</source>
        <extracomment>mavo: %1 what was refused (a COM port or setting), %2 the value given, %3 why</extracomment>
        <translation>%1 &apos;%2&apos; refused: %3; nothing was written</translation>
    </message>
    <message>
        <source>COM 端口</source>
        <translation>COM port</translation>
    </message>
    <message>
        <source>应为 COM1 到 COM256</source>
        <translation>COM1 to COM256</translation>
    </message>
    <message>
        <source>用法：mavo [--version] [--help] [--lang zh|en] COMMAND [ARGS]
  scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]... [--receive-buffer BYTES]
                                 查找设备服务器（所有网卡，或按地址段）
  temp-ip DEVICE NEW_ADDRESS     给设备（MAC 或当前地址）一个临时地址
  ports [--json]                 已映射的 COM 端口和系统占用的端口
  ports export                   把本范围的映射和端口服务设置输出为一个文件
  ports apply FILE [--dry-run] [--prune]
                                 使本范围与 FILE 一致，要么全部修改，要么都不改
  port set COMn [ADDRESS SERIAL_PORT] [--notify MODE] [--keep-alive SECONDS] [--hold MS] ...
                                 把 COMn 映射到设备服务器的一个串口，修改它的设置
  port show COMn [--json]        COMn 的每项设置及其来源
  port delete COMn               删除 COMn 的映射
  port trust COMn [--yes]        显示 COMn 的 TLS 设备的证书；信任它的公钥
  monitor COMn [--json | --time clock|relative|delta] [--modbus]
                                 实时显示经过已映射端口的数据
“mavo COMMAND --help”给出详细说明。
</source>
        <translation>usage: mavo [--version] [--help] [--lang zh|en] COMMAND [ARGS]
  scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]... [--receive-buffer BYTES]
                                 find the device servers (every interface, or the ranges)
  temp-ip DEVICE NEW_ADDRESS     give a device (MAC or current address) a temporary address
  ports [--json]                 the mapped COM ports and those taken by the system
  ports export                   the scope&apos;s mappings and port service settings, as one file
  ports apply FILE [--dry-run] [--prune]
                                 make the scope say what FILE says, all of it or nothing
  port set COMn [ADDRESS SERIAL_PORT] [--notify MODE] [--keep-alive SECONDS] [--hold MS] ...
                                 map COMn to a serial port of a device server, change its settings
  port show COMn [--json]        every setting of COMn and where it comes from
  port delete COMn               remove COMn&apos;s mapping
  port trust COMn [--yes]        show the certificate of COMn&apos;s TLS device; trust its key
  monitor COMn [--json | --time clock|relative|delta] [--modbus]
                                 what crosses a mapped port, as it crosses it
`mavo COMMAND --help` tells more.
</translation>
    </message>
    <message>
        <source>用法：mavo scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...
                [--receive-buffer BYTES]
向每个能广播的网卡（或 --interface 指定的网卡）询问六次，每次间隔一秒，
有哪些设备服务器；用 --range 时改为询问各地址段的每个地址（可跨路由器，
每段最多 /16）。每台设备一回答就显示。--json 每行一个 JSON 对象，--csv 为 CSV；
--seconds N 扫描 N 秒（默认 6.5 秒）。
--receive-buffer BYTES 为每个套接字向系统要求 BYTES 字节的接收缓冲区，而不是
4 MiB（套接字得到的较少时，最多 20 个套接字共用端口）。
退出状态：0 扫描已进行，1 无法发送，2 用法错误。
</source>
        <translation>usage: mavo scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...
                 [--receive-buffer BYTES]
Asks every interface that can broadcast (or those named) six times, a second apart,
which device servers are there; with --range, every address of the ranges instead
(across routers; each at most a /16). Prints each device as it answers: --json one
JSON object a line, --csv CSV; --seconds N scans for N seconds (6.5 by default).
--receive-buffer BYTES asks the system for another receive buffer a socket than
4 MiB (where a socket gets less, up to 20 share the port).
Exit: 0 the scan ran, 1 nothing could be sent, 2 usage.
</translation>
    </message>
    <message>
        <source>用法：mavo temp-ip DEVICE NEW_ADDRESS
DEVICE 是 MAC（001a2b3c4d5e、00:1a:2b:3c:4d:5e、00-1a-2b-3c-4d-5e）或设备的
当前地址。先扫描找到设备，请它改用 NEW_ADDRESS，再等待 3 秒。
退出状态：0 设备已确认，1 超时或没有该设备，2 用法错误。
</source>
        <translation>usage: mavo temp-ip DEVICE NEW_ADDRESS
DEVICE is a MAC (001a2b3c4d5e, 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e) or the device&apos;s
current address. Finds it by a scan, asks it to take NEW_ADDRESS and waits 3 s.
Exit: 0 the device confirmed, 1 time-out or no such device, 2 usage.
</translation>
    </message>
    <message>
        <source>用法：mavo ports [--json]
      mavo ports export
      mavo ports apply FILE [--dry-run] [--prune]
每个已映射或被系统占用的 COM 端口，及其端口路径；端口服务运行时还有连接状态。
--json 每行一个 JSON 对象，带有端口服务的计数。
export 输出本范围的映射和端口服务中不是默认值的每项设置，键与 lumod.conf 相同，
另有映射自己的键（COM5.device、COM5.serial_port、COM5.notify、COM5.keep_alive），
见 lumod.conf(5)。apply 使本范围与 FILE（同一格式）一致：映射经驱动库修改，设置由端口
服务修改并立即生效；FILE 有一行错误或任何修改被拒绝时都不做修改。全局设置只能在
lumod.conf 中修改。FILE 未提到的保持不变，除非加 --prune（这时删除映射，端口设置恢复
默认值）。逐项显示修改；--dry-run 只显示不改。
退出状态：0 已修改（--dry-run：将会修改），3 无需修改，1 失败且未修改，2 用法错误。
</source>
        <translation>usage: mavo ports [--json]
       mavo ports export
       mavo ports apply FILE [--dry-run] [--prune]
Every COM port that is mapped or taken by the system, with its port path and, when
the port service runs, its link state. --json: one JSON object a line, with what the
port service counted.
export prints the mappings of the scope in use and every setting of its port service that
is not a default, in lumod.conf&apos;s keys and the mappings&apos; own (COM5.device, COM5.serial_port,
COM5.notify, COM5.keep_alive): see lumod.conf(5).
apply makes the scope say what FILE (that format) says: its mappings through the driver
library, its port settings through the port service, which applies them at once; a bad
line of FILE, or any change refused, changes nothing. The global settings change only in
lumod.conf. What FILE does not mention stays, unless --prune: then mappings are removed
and port settings go back to their defaults. It prints each change; --dry-run prints them
and changes nothing.
Exit: 0 changed (with --dry-run: would change), 3 nothing to change, 1 failed, nothing
changed, 2 usage.
</translation>
    </message>
    <message>
        <source>用法：mavo port set COMn [ADDRESS SERIAL_PORT [--notify none|instant|periodic]
                    [--keep-alive SECONDS]] [SETTING OPTIONS]
把 COMn 映射到地址为 ADDRESS 的设备服务器的串口 SERIAL_PORT（1 到 255），
默认 --notify instant，--keep-alive 30；并通过端口服务修改 COMn 的设置：
  --protocol auto|rfc2217|raw   --format 8E1（数据位和校验）   --hold MS
  --closing-wait SECONDS|none|infinite   --kind auto|device|pty   --tls on|off
  --tls-pin PIN（可重复，或以 ; 连接）   --tls-ca FILE   --tls-name NAME
  --tls-cert FILE   --tls-key FILE
只改设置时不需要 ADDRESS SERIAL_PORT。值的检查与 lumod.conf 相同。修改如 ports apply：
要么全部修改，要么都不改；端口服务立即应用，程序打开的端口保持打开；逐项显示修改。
退出状态：0 已修改或无需修改，1 被拒绝或失败且未修改，2 用法错误。
</source>
        <translation>usage: mavo port set COMn [ADDRESS SERIAL_PORT [--notify none|instant|periodic]
                     [--keep-alive SECONDS]] [SETTING OPTIONS]
Maps COMn to serial port SERIAL_PORT (1 to 255) of the device server at ADDRESS,
by default --notify instant, --keep-alive 30; and changes COMn&apos;s settings through the
port service:
  --protocol auto|rfc2217|raw   --format 8E1 (data bits and parity)   --hold MS
  --closing-wait SECONDS|none|infinite   --kind auto|device|pty   --tls on|off
  --tls-pin PIN (repeated, or joined by ;)   --tls-ca FILE   --tls-name NAME
  --tls-cert FILE   --tls-key FILE
Settings alone need no ADDRESS SERIAL_PORT. Values are checked as lumod.conf&apos;s are.
Changes are made as ports apply makes them: all or nothing, applied by the port service at
once (a port a program holds stays open), each change shown.
Exit status: 0 changed or nothing to change, 1 refused or failed and nothing changed, 2 usage.
</translation>
    </message>
    <message>
        <source>用法：mavo port show COMn [--json]
COMn 的连接状态（与 mavo ports 相同），以及它的映射和端口服务的每项设置：值和来源
（store：映射，service：通过端口服务修改，lumod.conf：文件中给出，default：默认值）。
</source>
        <translation>usage: mavo port show COMn [--json]
COMn&apos;s link as mavo ports shows it, and its mapping and each of its port service settings:
the value and where it comes from (store: the mapping, service: changed through the port
service, lumod.conf: the file gives it, default: the default).
</translation>
    </message>
    <message>
        <source>用法：mavo port delete COMn
删除 COMn 的映射。被拒绝时不做任何修改：退出状态 1。
</source>
        <translation>usage: mavo port delete COMn
Removes COMn&apos;s mapping. When refused, nothing changes: exit 1.
</translation>
    </message>
    <message>
        <source>用法：mavo port trust COMn [--yes]
通过 TLS 连接一次 COMn 的设备，显示它的证书：主体、颁发者、有效期、公钥的
sha256// 指纹，以及没有指纹时端口是否信任它。加上 --yes，或在终端上确认后，
由端口服务记下指纹（COMn.tls = on，COMn.tls_pin）并立即应用；服务拒绝时，
说明原因并显示这些设置，退出状态 1。
</source>
        <translation>usage: mavo port trust COMn [--yes]
Connects once to COMn&apos;s device over TLS and shows its certificate (subject, issuer,
validity, the sha256// pin of its key, and whether the port trusts it without a pin).
With --yes, or when confirmed on a terminal, the port service records the pin
(COMn.tls = on, COMn.tls_pin) and applies it at once; where the service refuses, the
reason and those settings are printed and the exit is 1.
</translation>
    </message>
    <message>
        <source>用法：mavo monitor COMn [--json | --time clock|relative|delta] [--modbus]
实时显示经过已映射端口 COMn 的每段数据：时间、方向、十六进制和可打印文本
（--json：每行一个对象，time 为自纪元起的秒数，还有 direction 和 data）。
--time 把时间显示为时刻，精确到微秒（clock，默认）、距监视开始的秒数
（relative）或距上一行的秒数（delta）；最前面和日期变化处有一行
“--- DATE UTC+hh:mm ---”。时间是端口服务自己记下的。
--modbus 按端口波特率下 3.5 个字符的静默把字节分成 Modbus RTU 帧，校验 CRC，
并指出单元、功能和寄存器。
端口服务重启时继续监视，先用一行说明端口有多久未被看到。一直运行到被中断。
无法监视该端口，或端口服务停止不再回来（它说明了，或 10 秒内未回来）时退出状态为 1。
</source>
        <translation>usage: mavo monitor COMn [--json | --time clock|relative|delta] [--modbus]
Shows each chunk that crosses the mapped port COMn, as it crosses it: time, direction,
hex and printable text (--json: one object a line with time in seconds since the epoch,
direction and data).
--time tells the time as the time of day, to the microsecond (clock, the default), the
seconds since the monitor started (relative) or since the line before (delta); a line
&quot;--- DATE UTC+hh:mm ---&quot; comes first and again where the day changes. The times are the
port service&apos;s own.
--modbus groups the bytes into Modbus RTU frames by the silence of 3.5 characters at the
port&apos;s baud rate, checks their CRC and names unit, function and registers.
Goes on through a restart of the port service, after a line saying how long the port
went unseen. Runs until interrupted. Exit: 1 when the port cannot be watched, or the
service stops for good (it says so, or is not back within 10 s).
</translation>
    </message>
    <message>
        <source>用户 %1 不是 root，也不在可重新加载本机端口服务设置的 %2 组中</source>
        <extracomment>%1 a user id, %2 the group that may change the machine&apos;s ports</extracomment>
        <translation>user %1 is neither root nor in group %2, which may reload the machine&apos;s port service&apos;s settings</translation>
    </message>
    <message>
        <source>%1 无法读取：设置未改变</source>
        <extracomment>%1 the port service&apos;s settings file</extracomment>
        <translation>%1 cannot be read: nothing was changed</translation>
    </message>
    <message>
        <source>%1 第 %2 行：%3；设置未改变</source>
        <extracomment>%1 the port service&apos;s settings file, %2 a line number, %3 what is wrong with that line</extracomment>
        <translation>%1: line %2: %3; nothing was changed</translation>
    </message>
    <message>
        <source>%1 第 %2 行：%3（日志中另有 %4 处）；设置未改变</source>
        <extracomment>%1 the port service&apos;s settings file, %2 a line number, %3 what is wrong with that line, %4 how many more lines are wrong</extracomment>
        <translation>%1: line %2: %3 (and %4 more in the log); nothing was changed</translation>
    </message>
    <message>
        <source>不是“键 = 值”的行</source>
        <translation>not a &apos;key = value&apos; line</translation>
    </message>
    <message>
        <source>未知的键“%1”</source>
        <extracomment>%1 a key of the settings file</extracomment>
        <translation>unknown key &apos;%1&apos;</translation>
    </message>
    <message>
        <source>tcp_port_base 应为 0 到 65279 的数</source>
        <translation>tcp_port_base must be a number from 0 to 65279</translation>
    </message>
    <message>
        <source>%1 应为从 / 开始的完整路径</source>
        <extracomment>%1 a key whose value is a file</extracomment>
        <translation>%1 must be a whole path, from /</translation>
    </message>
    <message>
        <source>%1 应为组名</source>
        <extracomment>%1 admin_group or port_group</extracomment>
        <translation>%1 must name a group</translation>
    </message>
    <message>
        <source>端口类型应为 auto、device 或 pty</source>
        <translation>a port kind is auto, device or pty</translation>
    </message>
    <message>
        <source>格式应为数据位和校验，如 8N1 或 7E1</source>
        <translation>a format is data bits and parity, such as 8N1 or 7E1</translation>
    </message>
    <message>
        <source>协议应为 auto、rfc2217 或 raw</source>
        <translation>a protocol is auto, rfc2217 or raw</translation>
    </message>
    <message>
        <source>保留时间应为 0 到 %1 毫秒</source>
        <extracomment>%1 the longest hold, in milliseconds</extracomment>
        <translation>a hold is milliseconds from 0 to %1</translation>
    </message>
    <message>
        <source>关闭等待应为 0 到 %1 秒、none 或 infinite</source>
        <extracomment>%1 the longest closing wait, in seconds</extracomment>
        <translation>a closing wait is seconds from 0 to %1, none or infinite</translation>
    </message>
    <message>
        <source>tls 应为 on 或 off</source>
        <translation>tls is on or off</translation>
    </message>
    <message>
        <source>公钥指纹应为 sha256// 加公钥 SHA-256 的 base64（44 个字符），多个以“;”分隔</source>
        <translation>a pin is sha256// and the base64 of a public key&apos;s SHA-256 (44 characters), several joined by &apos;;&apos;</translation>
    </message>
    <message>
        <source>tls_name 应为一个名称，如 device.example</source>
        <translation>tls_name is one name, such as device.example</translation>
    </message>
    <message>
        <source>%1 是端口映射，保存在映射存储中，由 mavo port set 或 mavo ports apply 修改</source>
        <extracomment>%1 a key of a port&apos;s mapping, such as COM5.device, which only the store holds</extracomment>
        <translation>%1 is a mapping, which the store keeps: mavo port set or mavo ports apply changes it</translation>
    </message>
    <message>
        <source>%1 的映射缺少 %2</source>
        <extracomment>%1 a COM port such as COM5, %2 the key its mapping lacks, such as COM5.serial_port</extracomment>
        <translation>%1&apos;s mapping lacks %2</translation>
    </message>
    <message>
        <source>%1 第 %2 行：%3</source>
        <extracomment>%1 a file, %2 a line number, %3 what is wrong with the line</extracomment>
        <translation>%1: line %2: %3</translation>
    </message>
    <message>
        <source>%1 第 %2 行：%3；已略过</source>
        <extracomment>%1 the port service&apos;s settings file, %2 a line number, %3 what is wrong with the line, which the service passes over as mavo does</extracomment>
        <translation>%1: line %2: %3; passed over</translation>
    </message>
    <message>
        <source>未修改任何内容</source>
        <translation>nothing was changed</translation>
    </message>
    <message>
        <source>新增 %1 = %2</source>
        <extracomment>%1 a key of the export format, such as COM5.hold, %2 its value</extracomment>
        <translation>added %1 = %2</translation>
    </message>
    <message>
        <source>修改 %1 = %2（原为 %3）</source>
        <extracomment>%1 a key of the export format, %2 its new value, %3 its value before</extracomment>
        <translation>changed %1 = %2 (was %3)</translation>
    </message>
    <message>
        <source>删除 %1（原为 %2）</source>
        <extracomment>%1 a key of the export format, %2 the value it had</extracomment>
        <translation>removed %1 (was %2)</translation>
    </message>
    <message>
        <source>试运行：以上修改均未进行</source>
        <translation>dry run: none of this was done</translation>
    </message>
    <message>
        <source>无需修改：已与 %1 一致</source>
        <extracomment>%1 the file applied</extracomment>
        <translation>nothing to change: already as %1 says</translation>
    </message>
    <message>
        <source>已做的修改未能全部撤销：%1</source>
        <extracomment>%1 why what an apply had changed before it failed could not all be undone</extracomment>
        <translation>what had been changed could not all be undone: %1</translation>
    </message>
    <message>
        <source>高级…</source>
        <translation>Advanced…</translation>
    </message>
    <message>
        <source>高级设置</source>
        <translation>Advanced settings</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>与设备的协议：auto 自动判断，rfc2217 始终用 RFC 2217，raw 只传数据（不发 Telnet）</source>
        <translation>How the port talks to its device: auto decides, rfc2217 always speaks RFC 2217, raw carries bytes only (no Telnet)</translation>
    </message>
    <message>
        <source>数据格式</source>
        <translation>Data format</translation>
    </message>
    <message>
        <source>设备串口的数据位和校验，如 8E1、7O1；空着则用设备自己的设置</source>
        <translation>Data bits and parity of the device&apos;s line, such as 8E1 or 7O1; empty: the device&apos;s own</translation>
    </message>
    <message>
        <source>保留时间（毫秒）</source>
        <translation>Hold (ms)</translation>
    </message>
    <message>
        <source>设备不在时，程序写的数据保留多少毫秒（0 到 3600000），更早的丢弃</source>
        <translation>How many milliseconds what the program writes while the device is away is kept for it (0 to 3600000); older bytes are dropped</translation>
    </message>
    <message>
        <source>关闭等待（秒）</source>
        <translation>Closing wait (s)</translation>
    </message>
    <message>
        <source>最后一个程序关闭端口后，剩下的数据还有多少秒发往设备（0 到 86400）；none 不等，infinite 一直等</source>
        <translation>After the last program closes the port, how many seconds its last bytes have to reach the device (0 to 86400); none: no wait, infinite: no limit</translation>
    </message>
    <message>
        <source>端口类型</source>
        <translation>Port kind</translation>
    </message>
    <message>
        <source>程序打开的端口：auto 能用字符设备时用字符设备，device 字符设备，pty 伪终端；空着则按服务的设置</source>
        <translation>What programs open: auto a character device where the service can serve one, device a character device, pty a pseudo-terminal; empty: the service&apos;s own setting</translation>
    </message>
    <message>
        <source>TLS 加密</source>
        <translation>TLS</translation>
    </message>
    <message>
        <source>设备使用 TLS（1.2 及以上）；设备须由公钥指纹、CA 证书或系统的证书验证</source>
        <translation>The device speaks TLS (1.2 or later); it must be verified by its key&apos;s pin, CA certificates or the system&apos;s</translation>
    </message>
    <message>
        <source>公钥指纹</source>
        <translation>Key pin</translation>
    </message>
    <message>
        <source>信任的设备公钥：sha256// 加 base64，多个以“;”分隔；“查看证书…”可取得</source>
        <translation>The device keys trusted: sha256// and base64, several joined by &quot;;&quot;; &quot;View certificate…&quot; gets one</translation>
    </message>
    <message>
        <source>CA 证书</source>
        <translation>CA certificates</translation>
    </message>
    <message>
        <source>没有指纹时，设备证书须由这个文件（PEM，完整路径）中的证书签发</source>
        <translation>Without a pin: the device&apos;s certificate must be signed by one in this file (PEM, a whole path)</translation>
    </message>
    <message>
        <source>证书名称</source>
        <translation>Certificate name</translation>
    </message>
    <message>
        <source>设备证书须带的名称，代替它的IP地址</source>
        <translation>The name the device&apos;s certificate must carry instead of its IP address</translation>
    </message>
    <message>
        <source>客户端证书</source>
        <translation>Client certificate</translation>
    </message>
    <message>
        <source>设备要求客户端证书时用的证书文件（PEM，完整路径）</source>
        <translation>The certificate file for a device that asks for one (PEM, a whole path)</translation>
    </message>
    <message>
        <source>客户端密钥</source>
        <translation>Client key</translation>
    </message>
    <message>
        <source>客户端证书的私钥文件（PEM，完整路径，只有所有者可读：chmod 600）</source>
        <translation>The client certificate&apos;s private key file (PEM, a whole path, readable by its owner alone: chmod 600)</translation>
    </message>
    <message>
        <source>空着的项恢复为 lumod.conf 的设置或默认值；按“保存”后生效。</source>
        <translation>An empty field returns to lumod.conf&apos;s setting or the default; changes take effect on Save.</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>default</translation>
    </message>
    <message>
        <source>端口服务</source>
        <translation>service</translation>
    </message>
    <message>
        <source>未保存</source>
        <translation>not saved</translation>
    </message>
    <message>
        <source>%1：%2（%3）</source>
        <extracomment>a setting in force in the link cell&apos;s tip: %1 its name, %2 its value, %3 where it comes from</extracomment>
        <translation>%1: %2 (%3)</translation>
    </message>
    <message>
        <source>查看证书…</source>
        <translation>View certificate…</translation>
    </message>
    <message>
        <source>正在连接设备…</source>
        <translation>Connecting to the device…</translation>
    </message>
    <message>
        <source>无法取得设备的证书：%1</source>
        <extracomment>%1 why the device&apos;s certificate could not be seen</extracomment>
        <translation>The device&apos;s certificate could not be seen: %1</translation>
    </message>
    <message>
        <source>设备 %1 出示的证书
主体：%2
颁发者：%3
有效期：%4 至 %5
公钥指纹：%6</source>
        <extracomment>%1 the device (address:TCP port), %2 the certificate&apos;s subject, %3 its issuer, %4 and %5 the start and end of its validity, %6 the sha256// pin of its key</extracomment>
        <translation>The certificate device %1 presented
Subject: %2
Issuer: %3
Valid: %4 to %5
Key pin: %6</translation>
    </message>
    <message>
        <source>没有指纹时：端口信任它</source>
        <translation>Without a pin: the port trusts it</translation>
    </message>
    <message>
        <source>没有指纹时：端口拒绝它，%1</source>
        <extracomment>%1 why the port would refuse the device without a pin</extracomment>
        <translation>Without a pin: the port refuses it, %1</translation>
    </message>
    <message>
        <source>信任这个公钥吗？</source>
        <translation>Trust this key?</translation>
    </message>
    <message>
        <source>已信任这个公钥。</source>
        <translation>This key is trusted already.</translation>
    </message>
    <message>
        <source>第 %1 行 %2：%3；设置未改变</source>
        <extracomment>%1 a line number of the settings asked for, %2 its key, such as COM5.hold, %3 what is wrong with it</extracomment>
        <translation>line %1, %2: %3; nothing was changed</translation>
    </message>
    <message>
        <source>%1 无法写入：%2；设置未改变</source>
        <extracomment>%1 the port service&apos;s file of the settings changed through it, %2 the system&apos;s words for what went wrong</extracomment>
        <translation>%1 cannot be written: %2; nothing was changed</translation>
    </message>
    <message>
        <source>%1 是整个端口服务的设置，只能在 lumod.conf 中修改</source>
        <extracomment>%1 a key of the whole port service, such as tcp_port_base, which only lumod.conf gives</extracomment>
        <translation>%1 is a setting of the whole port service, which only lumod.conf gives</translation>
    </message>
    <message>
        <source>%1：只有 %2 能这样设置，由它的所有者修改后重新加载服务</source>
        <extracomment>%1 a key of the export format, such as tcp_port_base, %2 the port service&apos;s settings file</extracomment>
        <translation>%1: only %2 can say that (its owner edits it, then reloads the service)</translation>
    </message>
    <message>
        <source>公钥指纹已填入；按“OK”，再按“保存”后生效。</source>
        <translation>The pin is filled in; it takes effect after OK, then Save.</translation>
    </message>
    <message>
        <source>生效的设置：</source>
        <translation>Settings in force:</translation>
    </message>
</context>
</TS>
