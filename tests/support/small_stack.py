"""Running calls on threads with small stacks (threading.stack_size)."""
import threading

from morvane.core.ast import And, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable

from deep import SANITIZED

# Sizes a program may give its threads; 32 KiB is the least the interpreter
# accepts.  (The address sanitizer's frames are several times larger: the
# interpreter's own frames and a call's first few leave a 32 KiB stack
# without room, whatever the guards of recursive code do.)
SIZES = (512 * 1024, 256 * 1024, 64 * 1024) + (() if SANITIZED else (32 * 1024,))

_x = Variable(0)
_q = PredicateApp("q", 2, (_x, FunctionApp("f", 1, (_x,))))
_p = PredicateApp("p", 0, ())


def chain(depth, quantifiers=True):
    """A formula `depth` connectives deep, every operand kind on the way:
    Not, And, Implies, Or and (with `quantifiers`) Forall in turn."""
    node = _p
    kinds = 5 if quantifiers else 4
    for i in range(depth):
        k = i % kinds
        if k == 0:
            node = Not(node)
        elif k == 1:
            node = And(_q, node)
        elif k == 2:
            node = Implies(node, _p)
        elif k == 3:
            node = Or(node, _p)
        else:
            node = Forall(_x, node)
    return node


def on_thread(stack_size, calls):
    """Runs each `(fn, arg)` of `calls` on one new thread with the given
    stack size; returns, in order, ("ok", result) or ("raised", exception type)."""
    out = []

    def body():
        for fn, arg in calls:
            try:
                out.append(("ok", fn(arg)))
            except Exception as e:  # noqa: BLE001 - the test looks at the type
                out.append(("raised", type(e)))

    old = threading.stack_size(stack_size)
    try:
        t = threading.Thread(target=body)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    return out
