"""The exception classes the formula model and the substitutions raise."""
import pytest

from morvane.core import exceptions, sorts


def test_exceptions():
    err = exceptions.InvalidFormulaError("bad")
    assert str(err) == "bad" and isinstance(err, Exception)
    assert str(exceptions.UnificationError("no")) == "no"
    smm = exceptions.SortMismatchError("clash", expected_sort=sorts.Ind, actual_sort=sorts.Nat)
    assert str(smm) == "clash" and smm.expected_sort is sorts.Ind and smm.actual_sort is sorts.Nat
    with pytest.raises(exceptions.SortMismatchError):
        raise smm
