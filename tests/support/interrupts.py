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


class HeldTooLong(Exception):
    """A call kept the other threads waiting longer than it should have."""


def watched(call, longest):
    """`call` with a thread beside it that wakes every 5 ms: when the thread
    once waited more than `longest` seconds (for the interpreter lock, held
    by a stage of the call that neither lets threads run nor looks for
    signals), the call ends by HeldTooLong instead, whatever it raised."""
    import threading
    import time

    def watched_call():
        waits, stop = [0.0], threading.Event()

        def watch():
            last = time.monotonic()
            while not stop.wait(0.005):
                now = time.monotonic()
                waits[0] = max(waits[0], now - last)
                last = now

        t = threading.Thread(target=watch)
        t.start()
        try:
            call()
        finally:
            stop.set()
            t.join()
            if waits[0] > longest:
                raise HeldTooLong(f"other threads waited {waits[0]:.2f} s")

    return watched_call


def lost_alarms(call, error, times=9):
    """Runs `call` with an alarm set to go off part way through it (from a
    tenth to nine tenths of the shortest of three unalarmed calls), whose
    handler raises `error`, until `times` calls ended by `error` (or three
    times as many were made).  Returns (the alarms whose handler ran during
    a call that then returned: lost; the calls that ended by `error`)."""
    import signal
    import time

    state = {"in_call": False, "hit": False}

    def handler(*_):
        state["hit"] = state["in_call"]
        raise error("the alarm went off")

    old = signal.signal(signal.SIGALRM, handler)
    try:
        whole = float("inf")
        for _ in range(3):  # the shortest of three: under load most alarms still go off in time
            start = time.perf_counter()
            call()
            whole = min(whole, time.perf_counter() - start)
        lost = ended = 0
        for attempt in range(3 * times):  # until `times` alarms went off in their call
            if ended == times:
                break
            k = attempt % times
            state["hit"], returned = False, False
            try:
                try:
                    state["in_call"] = True
                    signal.setitimer(signal.ITIMER_REAL, whole * (k + 1) / (times + 1))
                    call()
                    state["in_call"] = False
                    returned = True
                finally:
                    state["in_call"] = False
                    signal.setitimer(signal.ITIMER_REAL, 0)
            except error:
                ended += not returned
            lost += returned and state["hit"]
        return lost, ended
    finally:
        signal.signal(signal.SIGALRM, old)
