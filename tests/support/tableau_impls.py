"""The two implementations of the possible-worlds models and the tableau
prover that the tests run against: the native modules and the plain-Python
rendering in zelvik_reference.py and tableau_reference.py."""
import pytest

KINDS = ["native", "reference"]


def zelvik(kind):
    """The possible-worlds model module of one implementation."""
    if kind == "reference":
        import zelvik_reference

        return zelvik_reference
    return pytest.importorskip("morvane.constructive.zelvik")


def load(kind):
    """(zelvik module, tableau module) of one implementation."""
    if kind == "reference":
        import tableau_reference
        import zelvik_reference

        return zelvik_reference, tableau_reference
    zelvik = pytest.importorskip("morvane.constructive.zelvik")
    tableau = pytest.importorskip("morvane.constructive.tableau")
    return zelvik, tableau

