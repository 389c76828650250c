"""Running code in a child interpreter, so that a crash fails the test that
provoked it instead of ending the whole run."""
import os
import subprocess
import sys
import textwrap

SUPPORT = os.path.dirname(os.path.abspath(__file__))


def child_env():
    """The environment of a child interpreter: tests/support importable."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (SUPPORT, env.get("PYTHONPATH")) if p)
    return env


def run_child(code, timeout=900):
    """Runs `code` in a fresh interpreter (with tests/support importable) and
    returns what it printed.  A non-zero exit, a signal included, fails with
    the child's output."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=child_env())
    if proc.returncode != 0:
        how = f"signal {-proc.returncode}" if proc.returncode < 0 else f"exit status {proc.returncode}"
        raise AssertionError(f"child interpreter ended with {how}\n--- stdout\n{proc.stdout[-3000:]}"
                             f"\n--- stderr\n{proc.stderr[-6000:]}")
    return proc.stdout


# Sets an address-space limit of what the child uses now plus `room` bytes,
# so that memory runs out at once instead of after the machine's is gone.
# (An address-space limit stops the address sanitizer itself: tests that use
# it are skipped under the sanitizer.)
LIMIT_MEMORY = """
import resource
def limit_memory(room):
    with open("/proc/self/statm") as fh:
        used = int(fh.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + room, used + room))
"""


def run_child_limited(code, timeout=900):
    """run_child with `limit_memory(room)` defined for `code`."""
    return run_child(LIMIT_MEMORY + textwrap.dedent(code), timeout=timeout)
