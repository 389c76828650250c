"""The sort, exception and second-order modules the formula model leans on."""
import dataclasses

import pytest

from morvane.core import exceptions, sorts
from morvane.core.ast import Formula, PredicateApp, Variable
from morvane.sol import ast_ext

from formulas import P, c, x


def test_sorts_are_hashable_values_with_names():
    ind2 = sorts.PrimitiveSort("Ind")
    assert ind2 == sorts.Ind and hash(ind2) == hash(sorts.Ind) and ind2 is not sorts.Ind
    assert sorts.Ind.name == "Ind" and sorts.Nat != sorts.Ind and sorts.Bool.name == "Bool"
    lst = sorts.ParameterizedSort("List", (sorts.Ind,))
    fn = sorts.FunctionSort((sorts.Ind, sorts.Nat), sorts.Bool)
    assert lst == sorts.ParameterizedSort("List", (sorts.PrimitiveSort("Ind"),)) and lst.name == "List[Ind]"
    assert fn == sorts.FunctionSort((sorts.Ind, sorts.Nat), sorts.Bool) and fn != lst
    assert len({sorts.Ind, ind2, sorts.Nat, lst, fn}) == 4
    assert all(isinstance(s, sorts.Sort) for s in (sorts.Ind, lst, fn))
    assert repr(sorts.Ind) == "Ind"


def test_sort_functions():
    assert sorts.sort_of_term(Variable(0, sort=sorts.Nat)) is sorts.Nat
    assert sorts.sort_of_term(c()) is sorts.Ind
    assert sorts.is_compatible(sorts.Ind, sorts.PrimitiveSort("Ind"))
    assert not sorts.is_compatible(sorts.Ind, sorts.Nat)


def test_exceptions():
    err = exceptions.InvalidFormulaError("bad")
    assert str(err) == "bad" and isinstance(err, Exception)
    assert str(exceptions.UnificationError("no")) == "no"
    smm = exceptions.SortMismatchError("clash", expected_sort=sorts.Ind, actual_sort=sorts.Nat)
    assert str(smm) == "clash" and smm.expected_sort is sorts.Ind and smm.actual_sort is sorts.Nat
    with pytest.raises(exceptions.SortMismatchError):
        raise smm


def test_second_order_quantifiers():
    X = ast_ext.PredicateVariable("X", 0, 1)
    assert (X.name, X.index, X.arity) == ("X", 0, 1)
    for cls in (ast_ext.ForallPred, ast_ext.ExistsPred, ast_ext.ForallFunc, ast_ext.ExistsFunc):
        q = cls(variable=X, body=P(x(0)))
        assert isinstance(q, Formula) and q.variable is X and q.body == P(x(0))
        assert q == cls(variable=X, body=P(x(0))) and hash(q) == hash(cls(variable=X, body=P(x(0))))
        with pytest.raises(dataclasses.FrozenInstanceError):
            q.body = P()
    atom = PredicateApp(X, 1, (x(0),))
    assert "ForallPred(variable=PredicateVariable(name='X', index=0, arity=1)" in repr(
        ast_ext.ForallPred(variable=X, body=atom))
