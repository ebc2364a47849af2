"""Every limit a check waits within, times ZZ_TIME_SCALE (1 unless set; a slow
machine raises it). The build sets it for every test, from the same setting by
which it scales the tests' timeouts (cmake/Tests.cmake)."""
import os
import time


def scale():
    try:
        value = float(os.environ.get("ZZ_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return value if value > 0 else 1.0


def limit(seconds):
    """The limit of `seconds`, scaled."""
    return seconds * scale()


def deadline(seconds):
    """The monotonic time at which a wait of `seconds` (scaled) gives up."""
    return time.monotonic() + limit(seconds)
