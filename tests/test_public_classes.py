"""Every public class of every module says where it lives and pickles as
itself; records pickle and copy by value."""
import copy
import importlib
import pickle

import pytest

from modules import MODULES


def _own_classes():
    for name in MODULES:
        module = importlib.import_module(name)
        for attr, value in vars(module).items():
            if attr.startswith("__") or not isinstance(value, type):
                continue
            # A name a module takes from another one is that module's class.
            if value.__module__ != name:
                try:
                    home = importlib.import_module(value.__module__)
                except ImportError:
                    home = None
                if getattr(home, value.__qualname__, None) is value:
                    continue
            yield pytest.param(name, attr, value, id=f"{name}.{attr}")


@pytest.mark.parametrize("module, name, cls", list(_own_classes()))
def test_class_names_and_pickling(module, name, cls):
    assert cls.__module__ == module
    assert cls.__qualname__ == name
    assert getattr(importlib.import_module(cls.__module__), cls.__qualname__) is cls
    assert pickle.loads(pickle.dumps(cls)) is cls


def _records():
    from morvane.constructive.common import FALSUM
    from morvane.constructive.prefix import Prefix, PrefixConstant, PrefixSymbol, PrefixVariable
    from morvane.constructive.tableau import Sign, SignedFormula
    from morvane.constructive.tornel import Sequent, TornelProofNode
    from morvane.constructive.zelvik import World
    from morvane.core.ast import And, Forall, FunctionApp, Implies, PredicateApp, Variable
    from morvane.core.sorts import FunctionSort, Ind, Nat, ParameterizedSort
    from morvane.prover.clausifier import Clause, Literal
    from morvane.sol.ast_ext import ForallPred, FunctionVariable, PredicateVariable
    from morvane.config import SolverConfig
    from morvane.prover.proof import ProofDAG, ProofStep
    from morvane.constructive.resolution import PrefixedClause, PrefixedLiteral, clausify_prefixed

    x = Variable(0)
    p = PredicateApp("P", 1, (FunctionApp("f", 1, (x,)),))
    X = PredicateVariable("X", 0, 1)
    return [
        Nat,
        ParameterizedSort("List", (Ind,)),
        FunctionSort((Ind, Nat), Ind),
        x,
        Forall(x, And(p, FALSUM)),
        X,
        FunctionVariable("F", 1, 2),
        ForallPred(variable=X, body=PredicateApp(X, 1, (x,))),
        Sequent((p,), FALSUM),
        TornelProofNode(Sequent((p,), p), "Ax", ()),
        PrefixSymbol("x"),
        PrefixConstant("c0"),
        Prefix((PrefixConstant("c0"), PrefixVariable("V1"))),
        World(0, "w0"),
        SignedFormula(Sign.TRUE, And(p, FALSUM), World(1, "w1")),
        Literal(p, False),
        Clause(frozenset({Literal(p), Literal(PredicateApp("Q", 1, (x,)), False)})),
        SolverConfig(prover_max_steps=5, prover_timeout_sec=1.5),
        ProofStep(2, "resolution", (1, 1), "$false"),
        ProofDAG((ProofStep(1, "axiom", (), "$false"),), 1),
        PrefixedLiteral(Prefix((PrefixConstant("c0"), PrefixVariable("V1"))), 1, p),
        PrefixedClause(frozenset([PrefixedLiteral(Prefix((PrefixConstant("c0"),)), 0, p)])),
        clausify_prefixed(Implies(p, p))[0][0],
    ]


def _mutable_records():
    """Records without a hash: equal by value after a round trip."""
    from morvane.constructive.tessar import PrefixSubstitution, PrefixVariable, prove_tessar
    from morvane.core.ast import Implies, PredicateApp

    p = PredicateApp("P", 0, ())
    result = prove_tessar(Implies(p, p))
    return [
        PrefixSubstitution({PrefixVariable("V1"): ()}),
        result.tree.leaves[0],
        result.connections[0],
    ]


@pytest.mark.parametrize("record", _mutable_records(), ids=lambda r: type(r).__name__)
def test_mutable_records_pickle_and_copy_by_value(record):
    for clone in (pickle.loads(pickle.dumps(record)), copy.copy(record), copy.deepcopy(record)):
        assert type(clone) is type(record)
        assert clone == record and clone is not record


@pytest.mark.parametrize("record", _records(), ids=lambda r: type(r).__name__)
def test_records_pickle_and_copy_by_value(record):
    for clone in (pickle.loads(pickle.dumps(record)), copy.copy(record), copy.deepcopy(record)):
        assert type(clone) is type(record)
        assert clone == record
        assert hash(clone) == hash(record)
