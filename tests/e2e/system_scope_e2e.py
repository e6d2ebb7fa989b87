#!/usr/bin/python3
"""The machine's port service as its system unit runs it: its own user, its own store, ports at
/run/lumo/COMn for every program, and other users acting on it with their own rights.

Run as root inside a private network namespace; the test makes a private mount namespace of
its own, with empty /run, /var/lib and a copy of /etc/passwd and /etc/group that know the
service's user and the groups, so nothing of the machine changes:
    tools/netns-run unshare -m /usr/bin/python3 tests/e2e/system_scope_e2e.py LUMO_CLIENT LUMOD DEVSIM MAVO
1. A member of the admin group maps COM5 and has the settings read again; a plain user is
   refused both with the reason and the store stays byte for byte the same.
2. A program of a member of dialout carries data through /run/lumo/COM5 to the device; anyone
   else is refused the port.
   While that program holds COM5 open, a member of lumo changes COM5's hold with mavo port set,
   applied to the running port on its link, then its TLS, which makes the link again (and back);
   a plain user is refused with the reason and nothing changes. The same member applies a file
   with mavo ports apply: --dry-run changes nothing, the real run changes it on the open link, a
   second run has nothing to change, and a file with a bad line, or a plain user's apply,
   changes nothing. The program's port stays open through all of it.
3. Stopping the service hangs its programs up; started again, COM5 is back at the same path.
4. A user's own service still works beside it (LUMO_SCOPE=user).
5. With the machine's service stopped, a change is refused with the reason, and nothing is
   written: neither the machine's store nor one of the user's own.
6. While another user floods the control socket (connections held silent, half requests,
   binary junk, over-long lines, several requests at once, changes it may not make), a member
   of the admin group maps a port time after time and a plain user asks for the status, each
   answered promptly, and the store holds exactly the admin's changes.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from waiting import wait_for

LUMO_CLIENT, LUMOD, DEVSIM, MAVO = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
HOSTILE_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_client.py")
SERVICE_UID, ADMIN_GID, DIALOUT_GID = 990, 991, 20
ADMIN, PLAIN, OPERATOR, HOSTILE = 1001, 1002, 1003, 1004  # in group lumo; in none; in dialout; in none
STORE, RUN = "/var/lib/mavo-config/ports", "/run/lumo"

# What a program run as another user does with a port: open it raw, send a message and print
# what comes back; or wait for the hang-up and say so.
APPLICATION = r"""
import os, select, sys, termios, tty
path, mode = sys.argv[1], sys.argv[2]
try:
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
except OSError as error:
    print("refused", error.errno, flush=True)
    sys.exit(0)
tty.setraw(fd)
if mode == "echo":
    message = b"through the machine's port \xff\r\n"
    os.write(fd, message)
    got = b""
    while len(got) < len(message) and select.select([fd], [], [], 5)[0]:
        got += os.read(fd, 100)
    print("echoed" if got == message else "got %r" % got, flush=True)
else:
    print("open", flush=True)
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    events = poller.poll(15000)
    print("hangup" if events and events[0][1] & (select.POLLHUP | select.POLLERR) else "nothing", flush=True)
"""


# A program that holds a port open and echoes through it each time it is told to.
HOLDER = r"""
import os, select, sys, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
print("open", flush=True)
for line in sys.stdin:
    message = b"held through the change \xff\r\n"
    os.write(fd, message)
    got = b""
    while len(got) < len(message) and select.select([fd], [], [], 10)[0]:
        got += os.read(fd, 100)
    print("echoed" if got == message else "got %r" % got, flush=True)
"""
CHANGES = STORE + ".settings"


def private_machine(folder):
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for place in ("/run", "/var/lib"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", place], check=True)
    for name, extra in (("passwd", "_lumod:x:%d:%d::/nonexistent:/usr/sbin/nologin\n" % (SERVICE_UID, SERVICE_UID)),
                        ("group", "_lumod:x:%d:\nlumo:x:%d:\n" % (SERVICE_UID, ADMIN_GID))):
        copy = os.path.join(folder, name)
        with open("/etc/" + name) as original, open(copy, "w") as out:
            out.write(original.read() + extra)
        subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)
    # What the system unit's RuntimeDirectory= and StateDirectory= make.
    for place in (RUN, os.path.dirname(STORE)):
        os.makedirs(place, mode=0o755)
        os.chown(place, SERVICE_UID, SERVICE_UID)


def as_user(uid, groups, command, **options):
    group_list = ["--groups=" + ",".join(str(g) for g in groups)] if groups else ["--clear-groups"]
    return subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid] + group_list +
                          ["--inh-caps=-all"] + command, capture_output=True, text=True, **options)


def start_service(log):
    service = subprocess.Popen(["setpriv", "--reuid=%d" % SERVICE_UID, "--regid=%d" % SERVICE_UID,
                                "--groups=%d" % DIALOUT_GID, "--inh-caps=-all", LUMOD, "--system"],
                               stderr=log, env=dict(os.environ, LUMO_SCOPE=""))
    wait_for("the machine's service", lambda: os.path.exists(os.path.join(RUN, "lumod.sock")))
    return service


def application(uid, groups, mode):
    return as_user(uid, groups, ["/usr/bin/python3", "-c", APPLICATION, os.path.join(RUN, "COM5"), mode],
                   timeout=30).stdout.strip()


def answered_within(seconds, uid, groups, command):
    started = time.monotonic()
    done = as_user(uid, groups, command, timeout=30)
    took = time.monotonic() - started
    assert done.returncode == 0 and took < seconds, (command, took, done)
    return took


def hostile_user_starves_no_one(before, log_path):
    hostile = subprocess.Popen(["setpriv", "--reuid=%d" % HOSTILE, "--regid=%d" % HOSTILE, "--clear-groups",
                                "--inh-caps=-all", "/usr/bin/python3", HOSTILE_CLIENT,
                                os.path.join(RUN, "lumod.sock"), "10"], stdout=subprocess.PIPE, text=True)
    time.sleep(1)  # the flood in full swing
    took = []
    serial_port = 0
    while hostile.poll() is None:
        serial_port = serial_port % 255 + 1  # a fast machine asks more than 255 times
        took.append(answered_within(3, ADMIN, [ADMIN_GID], [MAVO, "port", "set", "COM6", "127.0.0.1",
                                                            str(serial_port)]))
        took.append(answered_within(3, PLAIN, [], [LUMOD, "--system", "--status"]))
    answers = dict(pair.split("=") for pair in hostile.stdout.read().split())
    assert hostile.wait() == 0
    # What the hostile user was answered shows its requests were read, and none was done.
    assert int(answers.get("refused", 0)) > 100 and "ok" not in answers and "stopping" not in answers, answers
    with open(STORE, "rb") as store:
        after = store.read()
    assert after == before + b"COM6 127.0.0.1 %d 1 30\n" % serial_port, after
    assert "user %d:" % HOSTILE not in open(log_path).read()
    assert as_user(ADMIN, [ADMIN_GID], [MAVO, "port", "delete", "COM6"]).returncode == 0
    print("ok: beside another user's flood (%s), %d changes and status requests answered, the slowest in %.2f s"
          % (" ".join("%s=%s" % pair for pair in sorted(answers.items())), len(took), max(took)))


def status_of(com):
    for line in subprocess.run([LUMOD, "--system", "--status"], capture_output=True, text=True).stdout.splitlines():
        head, _, rest = line.partition(" ")
        if head == "COM%d" % com:
            rest, _, error = rest.partition(" error=")
            return dict((pair.partition("=")[::2] for pair in rest.split()), error=error)
    return {}


def settings_of(uid, groups, com):
    told = as_user(uid, groups, [LUMO_CLIENT, "settings", str(com)])
    assert told.returncode == 0, told
    return {key: (value, origin) for key, value, origin in (line.split("\t") for line in told.stdout.splitlines())}


def changes():
    return open(CHANGES, "rb").read() if os.path.exists(CHANGES) else b""


def settings_through_the_service(folder):
    holder = subprocess.Popen(["setpriv", "--reuid=%d" % OPERATOR, "--regid=%d" % OPERATOR,
                               "--groups=%d" % DIALOUT_GID, "/usr/bin/python3", "-c", HOLDER,
                               os.path.join(RUN, "COM5")], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def echoes():
        holder.stdin.write("echo\n")
        holder.stdin.flush()
        return holder.stdout.readline().strip() == "echoed"

    def mavo(uid, groups, *arguments):
        return as_user(uid, groups, [MAVO, "--lang", "en", *arguments])

    try:
        assert holder.stdout.readline().strip() == "open" and echoes(), "no echo through the held COM5"
        link = status_of(5)
        assert link["state"] == "rfc2217", link

        held = mavo(ADMIN, [ADMIN_GID], "port", "set", "COM5", "--hold", "2000")
        assert held.returncode == 0 and held.stdout == "added COM5.hold = 2000\n", held
        assert settings_of(PLAIN, [], 5)["hold"] == ("2000", "service")
        assert os.stat(CHANGES).st_uid == SERVICE_UID and os.stat(CHANGES).st_mode & 0o777 == 0o644
        after = status_of(5)
        assert (after["state"], after["connects"], after["disconnects"]) == (
            "rfc2217", link["connects"], link["disconnects"]), (link, after)
        assert echoes(), "the held COM5 lost its link for a new hold"
        print("ok: a member of lumo changed COM5's hold through the service, on its open link")

        before = changes()
        for command in ([MAVO, "--lang", "en", "port", "set", "COM5", "--hold", "100"],
                        [LUMO_CLIENT, "set-settings", "5", "hold = 100"]):
            refused = as_user(PLAIN, [], command)
            assert refused.returncode == 1 and "neither root nor in group lumo" in refused.stderr, refused
        assert changes() == before and settings_of(PLAIN, [], 5)["hold"] == ("2000", "service")
        print("ok: a plain user was refused a change of COM5's settings with the reason, and nothing changed")

        secured = mavo(ADMIN, [ADMIN_GID], "port", "set", "COM5", "--tls", "on")
        assert secured.returncode == 0 and secured.stdout == "added COM5.tls = on\n", secured
        # The device speaks clear text: the link made again for TLS fails, and says why.
        wait_for("COM5 remade for TLS", lambda: status_of(5)["state"] != "rfc2217" and "TLS" in status_of(5)["error"])
        cleared = mavo(ADMIN, [ADMIN_GID], "port", "set", "COM5", "--tls", "off")
        assert cleared.returncode == 0 and cleared.stdout == "removed COM5.tls (was on)\n", cleared
        assert settings_of(PLAIN, [], 5)["tls"] == ("off", "default"), "the change was not given back"
        wait_for("COM5 back in clear", lambda: status_of(5)["state"] == "rfc2217")
        assert int(status_of(5)["connects"]) > int(link["connects"])
        assert echoes(), "the held COM5 lost its program through the TLS change"
        print("ok: COM5's TLS changed through the service made its link again, twice, the program's port held open")

        site = os.path.join(folder, "site.conf")
        lines = "COM5.device = 127.0.0.1\nCOM5.serial_port = 1\nCOM5.notify = none\nCOM5.keep_alive = 5\n"
        with open(site, "w") as out:
            out.write(lines + "COM5.hold = 3000\nCOM5.closing_wait = 60\n")
        said = ["changed COM5.hold = 3000 (was 2000)", "added COM5.closing_wait = 60"]
        before, link = changes(), status_of(5)
        dry = mavo(ADMIN, [ADMIN_GID], "ports", "apply", site, "--dry-run")
        assert dry.returncode == 0 and dry.stdout.splitlines() == said + ["dry run: none of this was done"], dry
        assert changes() == before
        refused = mavo(PLAIN, [], "ports", "apply", site)
        assert refused.returncode == 1 and "neither root nor in group lumo" in refused.stderr, refused
        assert changes() == before
        applied = mavo(ADMIN, [ADMIN_GID], "ports", "apply", site)
        assert applied.returncode == 0 and applied.stdout.splitlines() == said, applied
        assert settings_of(PLAIN, [], 5)["closing_wait"] == ("60", "service")
        again = mavo(ADMIN, [ADMIN_GID], "ports", "apply", site)
        assert again.returncode == 3 and "nothing to change" in again.stdout, again
        after = status_of(5)
        assert (after["state"], after["connects"]) == ("rfc2217", link["connects"]), (link, after)
        assert echoes(), "the held COM5 lost its link to an apply"
        with open(site, "w") as out:
            out.write(lines + "COM5.hold = 100\nCOM5.closing_wait = soon\n")
        before = changes()
        bad = mavo(ADMIN, [ADMIN_GID], "ports", "apply", site)
        assert bad.returncode == 1 and "site.conf: line 6: " in bad.stderr and bad.stderr.endswith(
            "mavo: nothing was changed\n"), bad
        assert changes() == before and settings_of(PLAIN, [], 5)["hold"] == ("3000", "service")
        print("ok: a member of lumo applied a file: --dry-run, at once on the open link, nothing the second time; "
              "a bad line and a plain user changed nothing")
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


def main():
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    private_machine(folder)
    for name in ("LUMO_STORE", "LUMO_RUN_DIR", "LUMO_SCOPE"):
        os.environ.pop(name, None)
    os.environ["LUMO_SYSFS_ROOT"] = os.path.join(folder, "sys")
    simulator = subprocess.Popen([DEVSIM, "--port", "9910", "--device", "loop;001a2b000001;127.0.0.1;1"],
                                 stdout=subprocess.PIPE)
    log = open(os.path.join(folder, "lumod.log"), "w")
    service = None
    try:
        assert simulator.stdout.readline().startswith(b"ready")
        service = start_service(log)

        mapped = as_user(ADMIN, [ADMIN_GID], [LUMO_CLIENT, "set", "5", "127.0.0.1", "1", "0", "5"])
        assert mapped.returncode == 0, mapped.stderr
        with open(STORE, "rb") as store:
            before = store.read()
        assert b"COM5 127.0.0.1 1 0 5" in before, before
        assert os.stat(STORE).st_uid == SERVICE_UID, "the store is the service's own"
        for command in (["set", "6", "127.0.0.1", "1", "0", "5"], ["delete", "5"]):
            refused = as_user(PLAIN, [], [LUMO_CLIENT] + command)
            assert refused.returncode == 1 and "neither root nor in group lumo" in refused.stderr, refused
        refused = as_user(PLAIN, [], [MAVO, "--lang", "en", "port", "set", "COM6", "127.0.0.1", "1"])
        assert refused.returncode == 1 and "neither root nor in group lumo" in refused.stderr, refused
        with open(STORE, "rb") as store:
            assert store.read() == before, "a refused change changed the store"
        refused = as_user(PLAIN, [], [LUMOD, "--system", "--reload"])
        assert refused.returncode == 1 and "neither root nor in group lumo, which may reload" in refused.stderr, refused
        reloaded = as_user(ADMIN, [ADMIN_GID], [LUMOD, "--system", "--reload"])
        assert (reloaded.returncode, reloaded.stdout) == (0, "reloaded /etc/mavo-config/lumod.conf\n"), reloaded
        listed = as_user(PLAIN, [], [MAVO, "ports"])
        assert listed.stdout.startswith("The machine's ports (%s)" % STORE), listed
        wait_for("COM5's path in mavo ports",
                 lambda: "/run/lumo/COM5" in as_user(PLAIN, [], [MAVO, "ports"]).stdout)
        print("ok: a member of lumo mapped COM5; a plain user was refused (mavo says why), the store untouched")
        hostile_user_starves_no_one(before, log.name)

        wait_for("/run/lumo/COM5", lambda: os.path.islink(os.path.join(RUN, "COM5")))
        assert application(OPERATOR, [DIALOUT_GID], "echo") == "echoed"
        assert application(PLAIN, [], "echo") == "refused 13", "a user outside dialout opened the port"
        status = as_user(PLAIN, [], [LUMOD, "--system", "--status"])
        assert "COM5 state=" in status.stdout and "path=/run/lumo/COM5" in status.stdout, status
        print("ok: a member of dialout carried data through /run/lumo/COM5; others were refused it")
        settings_through_the_service(folder)

        waiting = subprocess.Popen(["setpriv", "--reuid=%d" % OPERATOR, "--regid=%d" % OPERATOR,
                                    "--groups=%d" % DIALOUT_GID, "/usr/bin/python3", "-c", APPLICATION,
                                    os.path.join(RUN, "COM5"), "wait"], stdout=subprocess.PIPE, text=True)
        assert waiting.stdout.readline().strip() == "open"
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=10)
        assert waiting.stdout.readline().strip() == "hangup"
        waiting.wait(timeout=10)
        service = start_service(log)
        wait_for("COM5 back", lambda: os.path.islink(os.path.join(RUN, "COM5")))
        assert application(OPERATOR, [DIALOUT_GID], "echo") == "echoed"
        print("ok: stopping the service hung its program up; started again, COM5 was back")

        own = os.path.join(folder, "own")
        os.makedirs(own, mode=0o700)
        os.chown(own, ADMIN, ADMIN)
        user_scope = ["env", "LUMO_SCOPE=user", "LUMO_STORE=%s/ports" % own, "LUMO_RUN_DIR=%s/run" % own]
        private = as_user(ADMIN, [ADMIN_GID], user_scope + [LUMO_CLIENT, "set", "7", "127.0.0.1", "1", "0", "5"])
        assert private.returncode == 0, private.stderr
        assert "COM7" in open(os.path.join(own, "ports")).read()
        assert as_user(ADMIN, [ADMIN_GID], user_scope + [LUMO_CLIENT, "init"]).returncode == 0
        wait_for("the user's own COM7", lambda: os.path.islink(os.path.join(own, "run", "COM7")))
        assert "COM7" not in open(STORE).read()
        as_user(ADMIN, [ADMIN_GID], user_scope + [LUMOD, "--stop"])
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=10)
        service = None
        print("ok: a user's own ports beside the machine's")

        # The machine's service stopped: a change is refused with the reason, in one language,
        # and nothing is written anywhere: not the machine's store, nor a store or service of the
        # user's own that the machine's service would never show.
        with open(STORE, "rb") as store:
            before = store.read()
        home = os.path.join(folder, "home")
        os.makedirs(home, mode=0o700)
        os.chown(home, ADMIN, ADMIN)
        plain = ["env", "-u", "LANG", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANGUAGE", "-u", "XDG_RUNTIME_DIR",
                 "-u", "XDG_STATE_HOME", "HOME=" + home]
        stopped = "the machine's port service is not running: systemctl start lumod"
        for command, said in (
                # port set changes a port as ports apply does, and says so as it does.
                ([MAVO, "port", "set", "COM9", "127.0.0.1", "1"],
                 "mavo: COM9：本机的端口服务未运行：systemctl start lumod\nmavo: 未修改任何内容\n"),
                ([MAVO, "--lang", "en", "port", "set", "COM9", "127.0.0.1", "1"],
                 "mavo: COM9: %s\nmavo: nothing was changed\n" % stopped),
                ([MAVO, "--lang", "en", "port", "delete", "COM5"],
                 "mavo: COM port 'COM5' refused: %s; nothing was written\n" % stopped)):
            refused = as_user(ADMIN, [ADMIN_GID], plain + command)
            assert refused.returncode == 1 and refused.stderr == said, refused
        for command in (["init"], ["set", "9", "127.0.0.1", "1", "0", "5"]):
            forced = as_user(ADMIN, [ADMIN_GID], plain + ["LUMO_SCOPE=system", LUMO_CLIENT] + command)
            assert (forced.returncode == 0) == (command == ["init"]), forced
        assert stopped in forced.stderr, forced
        with open(STORE, "rb") as store:
            assert store.read() == before, "a change while the service was stopped reached the machine's store"
        assert os.listdir(home) == [], "a change while the service was stopped went to the user's own store"
        assert not os.path.exists("/tmp/lumo-%d" % ADMIN), "a service of the user's own was started"
        listed = as_user(ADMIN, [ADMIN_GID], plain + [MAVO, "ports"])
        assert listed.stdout.startswith("The machine's ports (%s)" % STORE) and "COM5" in listed.stdout, listed
        print("ok: with the machine's service stopped, a change is refused with the reason and nothing is written")
    finally:
        if service:
            service.terminate()
            service.wait()
        simulator.terminate()
        simulator.wait()
        log.close()
        shutil.rmtree(folder)


main()
