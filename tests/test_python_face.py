"""What help() and the type checkers see: every public class, function,
method and property has a docstring, inspect.signature reads every public
function and method, and the type stubs agree with the modules."""
import importlib
import inspect
import os
import shutil
import subprocess
import sys

import pytest

from modules import MODULES

STUB_ALLOWLIST = os.path.join(os.path.dirname(__file__), "support", "stubtest_allowlist.txt")


def _own(module, value):
    """Whether `value` is defined by `module` (not a name it takes from another one)."""
    return getattr(value, "__module__", None) == module.__name__


def _public_names(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in vars(module) if not n.startswith("_")]
    return names


def public_objects(module_name):
    """(qualified name, object, what) for every public function, class,
    method and property that `module_name` defines."""
    module = importlib.import_module(module_name)
    for name in _public_names(module):
        value = getattr(module, name)
        if not _own(module, value) or inspect.ismodule(value):
            continue
        if isinstance(value, type):
            yield f"{module_name}.{name}", value, "class"
            for attr, member in vars(value).items():
                if attr.startswith("_") and attr != "__init__":
                    continue
                if isinstance(member, property):
                    yield f"{module_name}.{name}.{attr}", member, "property"
                elif isinstance(member, (staticmethod, classmethod)):
                    yield f"{module_name}.{name}.{attr}", getattr(value, attr), "method"
                elif callable(member) and not isinstance(member, type):
                    what = "constructor" if attr == "__init__" else "method"
                    yield f"{module_name}.{name}.{attr}", getattr(value, attr), what
        elif callable(value):
            yield f"{module_name}.{name}", value, "function"


@pytest.mark.parametrize("module", MODULES)
def test_everything_public_has_a_docstring(module):
    missing = [name for name, value, what in public_objects(module)
               if what != "constructor" and not (inspect.getdoc(value) or "").strip()]
    assert missing == []


@pytest.mark.parametrize("module", MODULES)
def test_inspect_reads_every_signature(module):
    unreadable = []
    for name, value, what in public_objects(module):
        if what == "property" or (what == "class" and issubclass(value, BaseException)):
            continue
        try:
            inspect.signature(value)
        except (TypeError, ValueError) as e:
            unreadable.append(f"{name}: {e}")
    assert unreadable == []


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
@pytest.mark.parametrize("module", MODULES)
def test_stubs_match_the_module(module, tmp_path):
    # Run outside the checkout, with a mypy cache of its own: runs in parallel
    # sharing one cache lock each other out ("database is locked").
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", module, "--allowlist", STUB_ALLOWLIST],
                         capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-2000:]
