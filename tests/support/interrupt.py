"""Ctrl-C in the middle of a call, for the tests of long searches."""
import contextlib
import signal


@contextlib.contextmanager
def ctrl_c_after(seconds):
    """Raises KeyboardInterrupt in the main thread once `seconds` have passed,
    as Ctrl-C would."""

    def interrupt(*_):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
