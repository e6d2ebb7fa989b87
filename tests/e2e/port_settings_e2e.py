#!/usr/bin/python3
"""A port's other settings set from the window, as an operator sets them, through the
accessibility bus; what reaches the port service is read back through the driver library and
the service's status.

Run inside a private network namespace, under a virtual display and a session bus:
    tools/netns-run tools/xvfb-run-any dbus-run-session -- /usr/bin/python3 tests/e2e/port_settings_e2e.py \
        MAVO_CONFIG DEVSIM LUMO_CLIENT LUMOD
1. COM5 mapped to the simulator's serial port 2 in the port settings dialog; "高级…" gives its
   protocol, format, hold and closing wait. A hold that is no number is refused with lumod.conf's
   reason and the dialog stays; mended, both OKs and "保存" map the port with its settings, which
   the service has in force with itself as their origin, and the link speaks RFC 2217 from the
   start as told.
2. COM6 mapped to ser2net's TLS accepter with a self-signed certificate: "查看证书…" shows the
   device's certificate and the pin of its key; "No" fills in nothing, "Yes" turns TLS on with
   that pin, and once saved the port's link is verified by the pin and carries bytes to ser2net's
   serial line.
"""

import base64
import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from accessible import application, double_click, enter_text, find, press, table_rows, text_of
from waiting import wait_for

BINARY, DEVSIM, LUMO_CLIENT, LUMOD = sys.argv[1:5]
DEVICE = "10.200.0.1"  # netns-run's veth address, where the simulator serves its serial ports
TLS_SERIAL_PORT = 9  # ser2net's, at TCP 4009: beyond the simulator's four


class Service:
    """What the port service has, as the machine's programs read it: through the driver library
    (the tests' own client of it) and lumod --status."""

    def __init__(self, environment):
        self.environment = environment

    def _run(self, *command):
        done = subprocess.run(command, env=self.environment, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    def settings(self, com):
        """COMn's settings in force: value and origin by key."""
        text = self._run(LUMO_CLIENT, "settings", str(com))
        return {key: (value, origin) for key, value, origin in
                (line.split("\t") for line in text.splitlines())} if text is not None else None

    def link(self, com):
        """COMn's status line, field by field."""
        for line in (self._run(LUMOD, "--status") or "").splitlines():
            if line.split(" ", 1)[0] == "COM%d" % com:
                return dict(field.split("=", 1) for field in line.split(" ")[1:] if "=" in field)
        return None


def dialog(app, name):
    return wait_for("the dialog " + name, lambda: find(app, pyatspi.ROLE_DIALOG, name))


def field(root, name, role=pyatspi.ROLE_TEXT):
    return wait_for("the field " + name, lambda: find(root, role, name))


def message(app, words):
    """The message box whose text holds `words`, and its text."""
    def shown():
        for box in (find(app, pyatspi.ROLE_ALERT), find(app, pyatspi.ROLE_DIALOG, "mavo_config")):
            label = find(box, pyatspi.ROLE_LABEL) if box else None
            if label is not None and words in label.name:
                return box, label.name
        return None
    return wait_for("a message saying " + words, shown)


def answer(box, button):
    press(wait_for("the button " + button, lambda: find(box, pyatspi.ROLE_PUSH_BUTTON, button)))


def open_port_dialog(app, table, row):
    """The port settings dialog of the port in `row`, opened by a double click on its row."""
    double_click(table.queryTable().getAccessibleAt(row, 1))
    return dialog(app, "串口设置")


def enter_mapping(settings, address, serial_port):
    for number, part in enumerate(address.split("."), start=1):
        enter_text(field(settings, "IP地址第%d段" % number), part)
    enter_text(field(settings, "串口号"), str(serial_port))


def closed(app, name):
    wait_for("the dialog %s to close" % name, lambda: find(app, pyatspi.ROLE_DIALOG, name) is None)


def settings_from_the_window(app, table, service):
    settings = open_port_dialog(app, table, 4)
    enter_mapping(settings, DEVICE, 2)
    press(field(settings, "高级…", pyatspi.ROLE_PUSH_BUTTON))
    advanced = dialog(app, "高级设置")
    hold = field(advanced, "保留时间（毫秒）")
    assert text_of(hold) == "500", text_of(hold)
    enter_text(hold, "soon")
    enter_text(field(advanced, "协议"), "rfc2217")
    enter_text(field(advanced, "数据格式"), "7E1")
    enter_text(field(advanced, "关闭等待（秒）"), "7")
    press(field(advanced, "OK", pyatspi.ROLE_PUSH_BUTTON))
    box, said = message(app, "保留时间")
    assert said == "保留时间应为 0 到 3600000 毫秒", said
    answer(box, "OK")
    assert find(app, pyatspi.ROLE_DIALOG, "高级设置") is not None, "a refused entry keeps the dialog open"
    enter_text(hold, "30000")
    press(field(advanced, "OK", pyatspi.ROLE_PUSH_BUTTON))
    closed(app, "高级设置")
    press(field(settings, "OK", pyatspi.ROLE_PUSH_BUTTON))
    closed(app, "串口设置")
    assert service.settings(5)["hold"] == ("500", "default"), "nothing reaches the service before 保存"
    press(field(app, "保存", pyatspi.ROLE_PUSH_BUTTON))
    # The format as lumod.conf writes it back: data bits and parity, the stop bits being the program's.
    wanted = {"protocol": ("rfc2217", "service"), "format": ("7E", "service"), "hold": ("30000", "service"),
              "closing_wait": ("7", "service"), "tls": ("off", "default")}
    try:
        in_force = wait_for("COM5's settings at the service",
                            lambda: (lambda now: now if all(now.get(k) == v for k, v in wanted.items()) else None)(
                                service.settings(5) or {}))
    except AssertionError:
        print("COM5's settings at the service: %s" % service.settings(5))
        raise
    link = wait_for("COM5's port", lambda: service.link(5))
    assert link["device"] == "%s:4002" % DEVICE, link
    assert table_rows(table)[4][1:5] == [DEVICE, "2", "及时发送", "30"], table_rows(table)[4]
    # Told to speak RFC 2217, the port does so from the start: the simulator agrees to it.
    port = os.open(link["path"], os.O_RDWR | os.O_NOCTTY)
    try:
        wait_for("COM5's link in RFC 2217", lambda: service.link(5)["state"] == "rfc2217")
    finally:
        os.close(port)
    print("ok: COM5's settings from the window are in force at the service: %s"
          % {key: in_force[key] for key in wanted})


def make_certificate(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-keyout", "device.key", "-out", "device.pem", "-subj", "/CN=rtu e2e"],
                   cwd=folder, check=True, capture_output=True)
    der = subprocess.run("openssl x509 -in device.pem -pubkey -noout | openssl pkey -pubin -outform der", shell=True,
                         cwd=folder, check=True, capture_output=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


def tls_device(folder):
    """ser2net's TLS accepter at TCP 4009 before a serial line; the line's far end, raw."""
    serial, far = os.path.join(folder, "serial"), os.path.join(folder, "far")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial, "pty,raw,echo=0,link=" + far])
    wait_for("socat's pseudo-terminals", lambda: os.path.exists(serial) and os.path.exists(far))
    settings = os.path.join(folder, "ser2net.yaml")
    with open(settings, "w") as config:
        config.write("connection: &tls\n  accepter: telnet(rfc2217),ssl(key=%s,cert=%s),tcp,%s,%d\n"
                     "  connector: serialdev,%s,115200n81,local\n"
                     % (os.path.join(folder, "device.key"), os.path.join(folder, "device.pem"), DEVICE,
                        4000 + TLS_SERIAL_PORT, serial))
    ser2net = subprocess.Popen(["ser2net", "-n", "-d", "-u", "-c", settings],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return socat, ser2net, os.open(far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


def trust_from_the_window(app, table, service, folder):
    pin = make_certificate(folder)
    socat, ser2net, far = tls_device(folder)
    try:
        settings = open_port_dialog(app, table, 5)
        enter_mapping(settings, DEVICE, TLS_SERIAL_PORT)
        press(field(settings, "高级…", pyatspi.ROLE_PUSH_BUTTON))
        advanced = dialog(app, "高级设置")
        view = field(advanced, "查看证书…", pyatspi.ROLE_PUSH_BUTTON)
        pins = field(advanced, "公钥指纹")
        tls = field(advanced, "TLS 加密", pyatspi.ROLE_CHECK_BOX)
        # ser2net may still be starting: its first refusal is said, and asked again.
        for _ in range(3):
            press(view)
            box, said = message(app, "证书")
            if said.startswith("设备 "):
                break
            answer(box, "OK")
        lines = said.splitlines()
        assert lines[0] == "设备 %s:%d 出示的证书" % (DEVICE, 4000 + TLS_SERIAL_PORT), said
        assert "主体：/CN=rtu e2e" in lines and "颁发者：/CN=rtu e2e" in lines, said
        assert "公钥指纹：" + pin in lines, said
        assert lines[-1] == "信任这个公钥吗？", said
        assert any(line.startswith("没有指纹时：端口拒绝它，") for line in lines), said
        answer(box, "No")
        wait_for("the question to go", lambda: find(app, pyatspi.ROLE_ALERT) is None)
        assert text_of(pins) == "" and not tls.getState().contains(pyatspi.STATE_CHECKED), "No records nothing"
        press(view)
        box, said = message(app, pin)
        answer(box, "Yes")
        wait_for("the pin filled in", lambda: text_of(pins) == pin)
        assert tls.getState().contains(pyatspi.STATE_CHECKED)
        press(field(advanced, "OK", pyatspi.ROLE_PUSH_BUTTON))
        closed(app, "高级设置")
        press(field(settings, "OK", pyatspi.ROLE_PUSH_BUTTON))
        closed(app, "串口设置")
        press(field(app, "保存", pyatspi.ROLE_PUSH_BUTTON))
        wait_for("COM6 trusted by the pin at the service",
                 lambda: (service.settings(6) or {}).get("tls_pin") == (pin, "service"))
        assert service.settings(6)["tls"] == ("on", "service")
        link = wait_for("COM6's port", lambda: service.link(6))
        port = os.open(link["path"], os.O_RDWR | os.O_NOCTTY)
        try:
            up = wait_for("COM6's TLS link", lambda: (lambda now: now if now.get("tls_verified_by") else None)(
                service.link(6)), seconds=30)
            assert up["tls_verified_by"] == "pin" and up["tls_pin"] == pin, up
            os.write(port, b"trusted by its key\r\n")
            heard = bytearray()

            def arrived():
                if select.select([far], [], [], 0)[0]:
                    heard.extend(os.read(far, 4096))
                return heard.endswith(b"trusted by its key\r\n")
            wait_for("the bytes on ser2net's serial line", arrived)
        finally:
            os.close(port)
        print("ok: COM6 trusts the device's key %s, recorded from the window, and carries bytes over TLS" % pin)
    finally:
        ser2net.terminate()
        ser2net.wait(5)
        socat.terminate()
        socat.wait(5)
        os.close(far)


def main():
    home = tempfile.mkdtemp()
    os.makedirs(os.path.join(home, "sys"))
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", LUMO_SCOPE="user",
                       XDG_CONFIG_HOME=os.path.join(home, "config"), LUMO_STORE=os.path.join(home, "ports"),
                       LUMO_RUN_DIR=os.path.join(home, "run"), LUMO_SYSFS_ROOT=os.path.join(home, "sys"))
    simulator = subprocess.Popen([DEVSIM, "--device", "loop;001a2b000001;%s;4" % DEVICE], stdout=subprocess.PIPE)
    program = subprocess.Popen([BINARY], env=environment)
    try:
        assert simulator.stdout.readline().startswith(b"ready 910")
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid), seconds=60)
        press(wait_for("the port window's tab", lambda: find(app, pyatspi.ROLE_PAGE_TAB, "虚拟串口")))
        table = wait_for("the port list", lambda: find(app, pyatspi.ROLE_TABLE, "串口列表"))
        wait_for("the ports read", lambda: table.queryTable().nRows == 256)
        service = Service(environment)
        settings_from_the_window(app, table, service)
        trust_from_the_window(app, table, service, home)
    finally:
        program.kill()
        program.wait()
        simulator.terminate()
        simulator.wait()
        # The port service the program started goes with the test.
        subprocess.run([LUMOD, "--stop"], env=environment, check=False)
        shutil.rmtree(home)


main()
