"""Signals during the substitution functions.

`compose N`: compose_substitutions of two substitutions of N bindings each
(x_i -> f(y_i), z_i -> x_i); a timer raises KeyboardInterrupt at several
moments of the call, in a fresh process each.  Prints how late the
interrupt came and how long a thread beside the call waited at most.

`alarms`: alarms whose handler raises TimeoutError go off at nine moments
of substitute_formula, both SubstitutionTransformer classes and
compose_substitutions; prints how many the call lost (returned a result
after the handler ran).

    python bench/signals_substitutions.py compose 1000000
    python bench/signals_substitutions.py alarms
"""

from __future__ import annotations

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")

COMPOSE = """
import signal, threading, time
from morvane.core.ast import FunctionApp, Variable
from morvane.core.substitutions import compose_substitutions
n, at = {n}, {at}
s1 = {{Variable(i): FunctionApp("f", 1, (Variable(n + i),)) for i in range(n)}}
s2 = {{Variable(2 * n + i): Variable(i) for i in range(n)}}
waits, stop = [0.0], threading.Event()
def watch():
    last = time.monotonic()
    while not stop.wait(0.005):
        now = time.monotonic(); waits[0] = max(waits[0], now - last); last = now
def interrupt(*_):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
t = threading.Thread(target=watch); t.start()
start = time.monotonic()
signal.setitimer(signal.ITIMER_REAL, at)
try:
    compose_substitutions(s1, s2)
    how = "returned"
except KeyboardInterrupt:
    how = "interrupted"
end = time.monotonic()
stop.set(); t.join()
print(how, f"{{end - start - at:.3f}}", f"{{waits[0]:.3f}}")
"""

ALARMS = """
import sys
sys.path.insert(0, {tests!r})
import test_interrupts as T
for case, call in T.ALARMED.items():
    print(case, end=": ", flush=True)
    exec(T.ALARMS.format(var="Variable", atoms=40_000, errors="(TimeoutError,)", call=call), {{"__name__": "bench"}})
"""


def run(code: str) -> str:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (SUPPORT, os.environ.get("PYTHONPATH")) if p))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True).stdout


def main() -> int:
    if len(sys.argv) >= 3 and sys.argv[1] == "compose":
        n = int(sys.argv[2])
        print(f"compose_substitutions, {n} bindings: the interrupt's delay, the longest wait of another thread")
        for at in (0.1, 0.3, 0.6, 1.0, 1.5):
            how, late, wait = run(COMPOSE.format(n=n, at=at)).split()
            print(f"  signal at {at:.1f} s: {how}, {late if how == 'interrupted' else '-'} s late, waited {wait} s")
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "alarms":
        print("TimeoutError from an alarm handler: the error, the alarms lost, the calls it ended")
        print(run(ALARMS.format(tests=os.path.join(HERE, "..", "tests"))), end="")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
