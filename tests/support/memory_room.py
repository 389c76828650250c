"""An address-space limit around a block of a test, so that a call whose
work would grow until the machine's memory is half gone (a search whose only
bound is the memory left) stops early with MemoryError instead."""
import contextlib
import resource

from deep import SANITIZED


@contextlib.contextmanager
def memory_room(room):
    """Lets the process map at most `room` more bytes while the block runs.
    Only the soft limit moves, so it is raised back afterwards.  Under the
    address sanitizer, which an address-space limit stops, the block runs
    without one."""
    if SANITIZED:
        yield
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as fh:
        limit = int(fh.read().split()[0]) * resource.getpagesize() + room
    for bound in (soft, hard):
        if bound != resource.RLIM_INFINITY:
            limit = min(limit, bound)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
