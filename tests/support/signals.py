"""Interrupting a call from a timer, as Ctrl-C would."""
import contextlib
import signal


@contextlib.contextmanager
def interrupt_after(seconds):
    """Raises KeyboardInterrupt in the main thread `seconds` from now."""
    def interrupt(*_):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
