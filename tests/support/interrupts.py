"""Ctrl-C in the middle of a long computation, for the tests."""
import contextlib
import signal


@contextlib.contextmanager
def interrupt_after(seconds):
    """Raises KeyboardInterrupt in the main thread `seconds` from now, as
    Ctrl-C would, unless the block has ended by then."""

    def interrupt(*_):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
