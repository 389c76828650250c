"""How a cost grows with the input, for the tests that run one call at two
sizes in one process and compare the two as a ratio (never against a clock
reading of their own)."""
import gc
import time
import tracemalloc


def least_cpu_time(call, runs=5):
    """The least processor time of `runs` calls, the cyclic collector paused
    (its passes cost by what the whole process holds, not by the call)."""
    best = float("inf")
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            start = time.process_time()
            call()
            best = min(best, time.process_time() - start)
    finally:
        gc.enable()
    return best


def traced_peak(call):
    """The peak of the memory the interpreter's allocators traced during the call."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def growth(measure, small, large, allowed, tries=3):
    """measure(large) / measure(small), taken again (up to `tries` times in
    all) while it is not under `allowed`: the machine is shared, and other
    work can spoil one reading.  Returns the least ratio seen."""
    best = float("inf")
    for _ in range(tries):
        best = min(best, measure(large) / max(measure(small), 1e-6))
        if best < allowed:
            break
    return best
