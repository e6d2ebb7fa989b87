"""Waiting in the end-to-end tests: for a condition, a bounded time, never for ever."""

import time


def wait_for(what, probe, seconds=15.0, every=0.05):
    """probe()'s first true answer, or an AssertionError naming what never came."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(every)
    raise AssertionError("timed out waiting for " + what)
