"""The sort values and sort functions the formula model leans on."""

from morvane.core import sorts
from morvane.core.ast import Variable

from formulas import c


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
