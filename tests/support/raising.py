"""Values whose Python methods raise at a chosen call, for the tests that no
call into Python is made while an exception is pending.

`FAULT` counts the calls of every hooked method (the hash and equality of
names, numbers and sorts, the attribute reads of a `Reading`) and raises
`Raised` at the one numbered `FAULT.at`.  `sweep(call)` runs `call` once to count its calls, then once
per call with the fault at that call, and returns what went wrong: a run
must raise that very exception, or (where the call falls back on another
way after an ordinary error) give the result of the run without a fault.
A call made with the exception still set ends in SystemError on an
ordinary interpreter and aborts a debug build, so `sweep` runs in a child
interpreter (see `sweep_in_child`)."""
from morvane.core.sorts import PrimitiveSort


class Raised(Exception):
    """The exception a hooked method raises."""


class Fault:
    def __init__(self):
        self.calls = 0
        self.at = None
        self.raised = None

    def __call__(self):
        self.calls += 1
        if self.calls == self.at:
            self.raised = Raised(f"raised at call {self.calls}")
            raise self.raised


FAULT = Fault()


def _hooked(base, name, doc):
    """A class derived from `base` whose hash and equality are hooked calls."""

    def __hash__(self):
        FAULT()
        return base.__hash__(self)

    def __eq__(self, other):
        FAULT()
        return base.__eq__(self, other)

    return type(name, (base,), {"__hash__": __hash__, "__eq__": __eq__, "__doc__": doc, "__module__": __name__})


Name = _hooked(str, "Name", "A symbol name.")
Number = _hooked(int, "Number", "A variable id or an arity.")
Sort = _hooked(PrimitiveSort, "Sort", "A sort.")


class Reading:
    """Stands for `target` where a method is called with it as `self`: each
    attribute read is a hooked call."""

    def __init__(self, target):
        object.__setattr__(self, "_target", target)

    def __getattr__(self, name):
        FAULT()
        return getattr(object.__getattribute__(self, "_target"), name)


def sweep(call):
    """The faults of `call` (a list of texts; empty when every run raised its
    own exception or gave the unfaulted result)."""
    FAULT.calls, FAULT.at = 0, None
    expected = call()
    total = FAULT.calls
    assert total > 0, "the call makes no hooked call"
    faults = []
    for at in range(1, total + 1):
        FAULT.calls, FAULT.at, FAULT.raised = 0, at, None
        try:
            result = call()
        except Raised as e:
            if e is not FAULT.raised:
                faults.append(f"call {at}: another Raised: {e}")
            continue
        except BaseException as e:  # noqa: BLE001 - what came out instead is the finding
            faults.append(f"call {at}: {type(e).__name__}: {e}")
            continue
        finally:
            FAULT.at = None
        if FAULT.raised is not None and result != expected:
            faults.append(f"call {at}: the error was dropped and the result differs")
    return faults


SWEEP_IN_CHILD = """
from raising import FAULT, Name, Number, Reading, Sort, sweep
{setup}
for line in sweep(call):
    print(line)
print("swept")
"""


def sweep_in_child(*setup):
    """`sweep(call)` in a child interpreter, `call` defined by the pieces of
    code `setup` run one after the other (they see Name, Number, Sort and
    Reading): the faults, or the child's crash as an AssertionError."""
    import textwrap

    from child import run_child

    code = "\n".join(textwrap.dedent(piece) for piece in setup)
    out = run_child(SWEEP_IN_CHILD.format(setup=code)).splitlines()
    assert out and out[-1] == "swept", out
    return out[:-1]
