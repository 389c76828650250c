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


@contextlib.contextmanager
def ticking_thread():
    """Runs a thread that appends to the yielded list every 10 ms while the
    block runs: a search that lets other threads run leaves many ticks."""
    import threading

    ticks, stop = [], threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    t = threading.Thread(target=count)
    t.start()
    try:
        yield ticks
    finally:
        stop.set()
        t.join()
