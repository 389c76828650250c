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


_CALL_IN_CHILD = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
from interrupts import ticking_thread
{setup}
with ticking_thread() as ticks:
    print("ready", flush=True)
    try:
        call()
        how = "returned"
    except BaseException as e:
        how = type(e).__name__
print(how, len(ticks), flush=True)
"""


def call_in_child(setup, interrupt=None, patience=5.0):
    """Runs `setup` (Python code that defines a function `call`) in a child
    interpreter, then `call()` there beside a thread that ticks every 10 ms;
    with `interrupt`, the child gets Ctrl-C (SIGINT) that many seconds after
    the call began.  Returns (how the call ended: the name of the exception
    it raised or "returned"; the ticks counted meanwhile), or (None, None)
    when the call had not ended `patience` seconds after it began: the
    child is then killed, so a call that holds on to the interpreter fails
    a test instead of hanging it."""
    import queue
    import subprocess
    import sys
    import textwrap
    import threading
    import time

    from child import child_env

    code = _CALL_IN_CHILD.format(setup=textwrap.dedent(setup))
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=child_env())
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout], daemon=True)
    reader.start()
    try:
        try:
            ready = lines.get(timeout=300)
        except queue.Empty:
            ready = None
        assert ready == "ready\n", f"the child did not start the call: {ready!r}"
        start = time.monotonic()
        if interrupt is not None:
            time.sleep(interrupt)
            proc.send_signal(signal.SIGINT)
        try:
            how, ticks = lines.get(timeout=max(0.0, start + patience - time.monotonic())).split()
        except queue.Empty:
            return None, None
        return how, int(ticks)
    finally:
        proc.kill()
        proc.wait()
        reader.join()
        proc.stdout.close()
