"""The layout the README's Design section describes: engines never see the
interpreter, and no source file grows past what a reader takes in."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE = ROOT / "src" / "native" / "src"
KIT = NATIVE / "kit"
SOURCES = [p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".hpp")]

MAX_LINES = 800

INCLUDE = re.compile(r'#include\s+"(kit/[\w.]+)"')
PYTHON = re.compile(r"#include\s+[<\"](Python\.h|nanobind/)|\bPyObject\b|\bnb::")


def _python_free_kit_headers():
    """Kit headers that neither include the interpreter nor a kit header that does."""
    touches = {}

    def python(name):
        if name not in touches:
            touches[name] = True  # while looking: a cycle counts as touching
            text = (NATIVE / name).read_text()
            touches[name] = bool(PYTHON.search(text)) or any(python(inc) for inc in INCLUDE.findall(text))
        return touches[name]

    return {f"kit/{p.name}" for p in KIT.glob("*.hpp") if not python(f"kit/{p.name}")}


def _engines():
    for package in sorted(p for p in NATIVE.iterdir() if p.is_dir() and p.name != "kit"):
        for module in sorted(p for p in package.iterdir() if p.is_dir()):
            yield pytest.param(module, id=f"{package.name}/{module.name}")


@pytest.mark.parametrize("engine", list(_engines()))
def test_engines_never_see_the_interpreter(engine):
    free = _python_free_kit_headers()
    offenders = []
    for source in sorted(engine.iterdir()):
        text = source.read_text()
        if PYTHON.search(text):
            offenders.append(f"{source.name}: uses the interpreter")
        offenders += [f"{source.name}: includes {inc}" for inc in INCLUDE.findall(text) if inc not in free]
    assert offenders == []


def test_no_source_file_is_too_long():
    long = sorted(str(p.relative_to(ROOT)) for p in SOURCES
                  if len(p.read_text().splitlines()) > MAX_LINES)
    assert long == []


def test_no_thread_local_storage():
    # A module loaded at run time gets its thread-local storage on first use
    # in each thread, and the C library aborts when memory is short then.
    code = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
    users = sorted(str(p.relative_to(ROOT)) for p in SOURCES
                   if re.search(r"\bthread_local\b|\b__thread\b", code.sub("", p.read_text())))
    assert users == []
