"""The second-order quantifiers and the symbol variables they bind."""
import dataclasses

import pytest

from morvane.core.ast import Formula, PredicateApp
from morvane.sol import ast_ext

from formulas import P, x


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
