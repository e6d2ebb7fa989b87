#!/usr/bin/python3
"""The real mavo_config binary, as an operator uses it, reached through the accessibility bus.

Run inside a private network namespace, under a virtual display and a session bus:
    tools/netns-run tools/xvfb-run-any dbus-run-session -- /usr/bin/python3 tests/e2e/app_e2e.py BINARY DEVSIM
1. With the device simulator answering: the program starts, a scan lists the simulator's
   devices, and closing the main window ends it with status 0.
   What a screen reader reads is named: the status field announces its text in its description,
   and no menu item, check box or button is read as a bare symbol or nothing.
2. SIGTERM closes the program as its close command does: status 0.
3. Without its driver library: showing the port window gives "初始化驱动失败，请重新安装", and
   after OK the program ends with status 1.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from Xlib import X, display, protocol

from accessible import application, descendants, find, press, table_rows
from waiting import wait_for

BINARY, DEVSIM = sys.argv[1], sys.argv[2]
DEVICES = ["Lab box 1;001a2b000001;10.200.0.21;4", "串口服务器;001a2b000002;10.200.0.22;16"]


def close_main_window(pid):
    """What a window manager's close box does: ask the window to close."""
    screen = display.Display()
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    pid_atom = screen.intern_atom("_NET_WM_PID")
    for window in screen.screen().root.query_tree().children:
        owner = window.get_full_property(pid_atom, X.AnyPropertyType)
        if owner and owner.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            screen.flush()
            return
    raise AssertionError("no main window to close")


def start(environment, binary=BINARY):
    return subprocess.Popen([binary], env=environment)


def scan_lists_the_devices_and_closing_exits_0(environment):
    simulator = subprocess.Popen([DEVSIM] + sum((["--device", d] for d in DEVICES), []), stdout=subprocess.PIPE)
    assert simulator.stdout.readline().startswith(b"ready 910")
    program = start(environment)
    try:
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid), seconds=60)
        button = wait_for("the scan button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "扫描"))
        status = wait_for("the status line", lambda: find(app, pyatspi.ROLE_TEXT, "状态"))
        wait_for("the scan window's set-up", lambda: status.queryText().getText(0, -1) == "扫描结束")
        press(button)
        wait_for("the scan to start", lambda: status.queryText().getText(0, -1) == "正在扫描．．．")
        wait_for("the scan to end", lambda: status.queryText().getText(0, -1) == "扫描结束", seconds=12)
        table = find(app, pyatspi.ROLE_TABLE, "设备列表")
        rows = wait_for("two rows", lambda: table_rows(table) if len(table_rows(table)) == 2 else None)
        listed = sorted(row[0] + "|" + row[1] for row in rows)
        assert listed == ["Lab box 1|10.200.0.21", "串口服务器|10.200.0.22"], listed
        assert status.description == "扫描结束", repr(status.description)
        unnamed = [(node.getRoleName(), node.name) for node in descendants(app)
                   if node.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON)
                   and node.name.strip() in ("", "⌄")]
        assert not unnamed, unnamed
        close_main_window(program.pid)
        status_code = program.wait(timeout=15)
        assert status_code == 0, "exit status %d" % status_code
        print("ok: the scan listed %s; the program ended with 0" % listed)
    finally:
        if program.poll() is None:
            program.kill()
        simulator.terminate()
        simulator.wait()


def sigterm_closes_with_0(environment):
    program = start(environment)
    try:
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid), seconds=60)
        wait_for("the scan window", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "扫描"))
        program.send_signal(signal.SIGTERM)
        status_code = program.wait(timeout=15)
        assert status_code == 0, "exit status %d" % status_code
        print("ok: SIGTERM closed the program with 0")
    finally:
        if program.poll() is None:
            program.kill()


def missing_driver_ends_with_1(environment):
    folder = tempfile.mkdtemp()
    lonely = os.path.join(folder, "mavo_config")
    shutil.copy(BINARY, lonely)  # its library is looked for beside it, and is not there
    environment = {name: value for name, value in environment.items() if name != "LD_LIBRARY_PATH"}
    program = start(environment, lonely)
    try:
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid), seconds=60)
        tab = wait_for("the port window's tab", lambda: find(app, pyatspi.ROLE_PAGE_TAB, "虚拟串口"))
        press(tab)
        message = wait_for("the driver message", lambda: find(app, pyatspi.ROLE_LABEL, "初始化驱动失败，请重新安装"))
        assert message is not None
        press(wait_for("OK", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "OK")))
        status_code = program.wait(timeout=15)
        assert status_code == 1, "exit status %d" % status_code
        print("ok: without its driver library the program said so and ended with 1")
    finally:
        if program.poll() is None:
            program.kill()
        shutil.rmtree(folder)


def main():
    home = tempfile.mkdtemp()
    os.makedirs(os.path.join(home, "sys"))
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                       XDG_CONFIG_HOME=os.path.join(home, "config"), LUMO_STORE=os.path.join(home, "ports"),
                       LUMO_RUN_DIR=os.path.join(home, "run"),
                       LUMO_SYSFS_ROOT=os.path.join(home, "sys"))
    try:
        scan_lists_the_devices_and_closing_exits_0(environment)
        sigterm_closes_with_0(environment)
        missing_driver_ends_with_1(environment)
    finally:
        # The port service the program started goes with the test.
        subprocess.run([os.path.join(os.path.dirname(BINARY), "lumod"), "--stop"], env=environment, check=False)
        shutil.rmtree(home)


main()
