"""Uses cuse_smoke's echo device as a program uses a serial port: bytes, poll, a read that waits,
a signal to a waiting reader, and the terminal settings through ioctls the server asks to retry.

Usage: cuse_smoke_client.py DEVICE
"""

import errno
import fcntl
import os
import select
import signal
import sys
import termios
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from waiting import wait_for  # noqa: E402

BOUND = 30.0


class Interrupted(Exception):
    """Raised in the main thread by SIGUSR1."""


def interrupt_main():
    signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)


def sleeping_in(thread_id, kernel_function):
    """Whether a thread of ours sleeps in that kernel function (its wait channel)."""
    with open(f"/proc/self/task/{thread_id}/wchan") as wchan:
        return wchan.read().strip() == kernel_function


def blocked(call, kernel_function, action, release):
    """What call() returns in the main thread, or Interrupted. Another thread does action() once the
    main thread sleeps in kernel_function; if call() has not ended BOUND seconds later, that
    thread ends it with release() and the check fails."""
    caller = threading.get_native_id()
    ended = threading.Event()
    problems = []

    def helper():
        try:
            wait_for(f"the call to sleep in {kernel_function}", lambda: sleeping_in(caller, kernel_function), BOUND)
            action()
        except Exception as error:
            problems.append(str(error))
        if not ended.wait(BOUND):
            problems.append(f"the call slept on in {kernel_function} for {BOUND:.0f} s after it was acted on")
            release()

    thread = threading.Thread(target=helper)
    thread.start()
    try:
        outcome = call()
    except Interrupted:
        outcome = Interrupted
    finally:
        ended.set()
        thread.join()
    assert not problems, problems[0]
    return outcome


def echo(device):
    writer, reader = os.open(device, os.O_WRONLY), os.open(device, os.O_RDONLY)
    assert os.write(writer, b"ping") == 4
    assert os.read(reader, 16) == b"ping"
    os.close(writer)
    os.close(reader)


def nothing_to_read(device):
    port = os.open(device, os.O_RDWR | os.O_NONBLOCK)
    try:
        os.read(port, 16)
        raise AssertionError("a read with nothing written did not fail")
    except BlockingIOError:
        pass
    os.close(port)


def poll_woken(device):
    """A poller asleep in poll(2) wakes when bytes arrive: the server's poll notification."""
    port, writer = os.open(device, os.O_RDONLY), os.open(device, os.O_WRONLY)
    poller = select.poll()
    poller.register(port, select.POLLIN)
    assert poller.poll(0) == [], "readable with nothing written"
    # do_sys_poll: past its request to the server, asleep in poll itself.
    found = blocked(poller.poll, "do_sys_poll", lambda: os.write(writer, b"x"), interrupt_main)
    assert found == [(port, select.POLLIN)], f"poll gave {found}"
    assert os.read(port, 16) == b"x"
    os.close(port)
    os.close(writer)


def read_answered_later(device):
    """A read that finds nothing waits in the server until another opener writes."""
    port, writer = os.open(device, os.O_RDONLY), os.open(device, os.O_WRONLY)
    got = blocked(lambda: os.read(port, 16), "request_wait_answer", lambda: os.write(writer, b"late"),
                  interrupt_main)
    assert got == b"late", f"read gave {got}"
    os.close(port)
    os.close(writer)


def signal_to_reader(device):
    """A signal ends a read that waits in the server: the server answers FUSE's interrupt."""
    port, writer = os.open(device, os.O_RDONLY), os.open(device, os.O_WRONLY)
    outcome = blocked(lambda: os.read(port, 16), "request_wait_answer", interrupt_main,
                      lambda: os.write(writer, b"x"))
    assert outcome is Interrupted, f"the read gave {outcome}"
    os.close(port)
    os.close(writer)


def terminal_settings(device):
    """tcgetattr and tcsetattr go through TCGETS and TCSETS, each retried with the caller's memory."""
    port = os.open(device, os.O_RDWR)
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(port)
    assert (ispeed, ospeed) == (termios.B9600, termios.B9600), f"speeds {ispeed}, {ospeed}"
    assert cflag == termios.B9600 | termios.CS8 | termios.CREAD | termios.CLOCAL, f"cflag {cflag:o}"
    cc[termios.VMIN] = 3
    seven_even_two = termios.CS7 | termios.PARENB | termios.CSTOPB | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(port, termios.TCSANOW,
                      [termios.IXON, 0, seven_even_two, 0, termios.B115200, termios.B115200, cc])
    # The speed is kept in the control flags' baud bits.
    wanted = [termios.IXON, 0, seven_even_two | termios.B115200, 0, termios.B115200, termios.B115200, cc]
    got = termios.tcgetattr(port)
    assert got == wanted, f"read back {got}, not {wanted}"
    os.close(port)


def other_ioctl(device):
    port = os.open(device, os.O_RDWR)
    try:
        fcntl.ioctl(port, termios.TIOCMGET, b"\0" * 4)
        raise AssertionError("TIOCMGET was answered")
    except OSError as error:
        assert error.errno == errno.ENOTTY, error
    os.close(port)


CHECKS = [echo, nothing_to_read, poll_woken, read_answered_later, signal_to_reader, terminal_settings,
          other_ioctl]


def drain(device):
    """Takes what a failed check left, so that the next check starts from an empty device."""
    port = os.open(device, os.O_RDONLY | os.O_NONBLOCK)
    try:
        while os.read(port, 4096):
            pass
    except BlockingIOError:
        pass
    os.close(port)


def main():
    device = sys.argv[1]

    def raise_interrupted(signum, frame):
        raise Interrupted()

    signal.signal(signal.SIGUSR1, raise_interrupted)
    failed = 0
    for check in CHECKS:
        try:
            check(device)
            print(f"ok {check.__name__}", flush=True)
        except Exception as error:
            failed += 1
            print(f"FAILED {check.__name__}: {error!r}", flush=True)
            drain(device)
    print(f"{len(CHECKS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
