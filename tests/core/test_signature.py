"""morvane.core.signature: the symbols of a first-order problem."""
import copy
import pickle

import pytest

from growth import growth, least_cpu_time
from morvane.core.signature import Signature
from morvane.core.sorts import Ind, Nat
from morvane.sol.ast_ext import PredicateVariable


def test_a_new_signature_is_empty():
    sig = Signature()
    assert sig.predicates == {} and sig.functions == {} and sig.constants == {}
    assert "R" not in sig
    assert repr(sig) == "Signature(predicates={}, functions={}, constants={})"


def test_registrations():
    sig = Signature()
    assert sig.register_predicate("R", 2, (Ind, Ind)) is None
    assert sig.register_constant("w0", Ind) is None
    assert sig.register_function("sk_f0", 1, (Nat,), Ind) is None
    assert sig.predicates == {("R", 2): (Ind, Ind)}
    assert sig.constants == {"w0": Ind}
    assert sig.functions == {("sk_f0", 1): ((Nat,), Ind)}
    assert "R" in sig and "w0" in sig and "sk_f0" in sig and "p" not in sig


def test_keywords_and_iterables():
    sig = Signature()
    sig.register_predicate(name="P", arity=1, arg_sorts=[Ind])
    sig.register_function(name="f", arity=2, arg_sorts=(s for s in (Ind, Nat)), return_sort=Nat)
    sig.register_constant(name="c", sort=Nat)
    assert sig.predicates == {("P", 1): (Ind,)}
    assert sig.functions == {("f", 2): ((Ind, Nat), Nat)}
    assert sig.constants == {"c": Nat}


def test_a_name_registered_again_with_another_arity():
    sig = Signature()
    sig.register_predicate("R", 2, (Ind, Ind))
    sig.register_predicate("R", 1, (Ind,))
    assert sig.predicates == {("R", 2): (Ind, Ind), ("R", 1): (Ind,)}
    sig.register_function("f", 1, (Ind,), Ind)
    sig.register_function("f", 0, (), Nat)
    assert set(sig.functions) == {("f", 1), ("f", 0)}


def test_registering_the_same_symbol_again_replaces_it():
    sig = Signature()
    sig.register_constant("c", Ind)
    sig.register_constant("c", Nat)
    sig.register_predicate("P", 1, (Ind,))
    sig.register_predicate("P", 1, (Nat,))
    assert sig.constants == {"c": Nat} and sig.predicates == {("P", 1): (Nat,)}


def test_non_string_names():
    sig = Signature()
    X = PredicateVariable("X", 0, 1)
    sig.register_predicate(X, 1, (Ind,))
    sig.register_predicate(7, 0, ())
    sig.register_constant(("w", 0), Ind)
    assert sig.predicates == {(X, 1): (Ind,), (7, 0): ()}
    assert X in sig and ("w", 0) in sig
    with pytest.raises(TypeError):
        sig.register_constant(["unhashable"], Ind)
    with pytest.raises(TypeError):
        [] in sig  # noqa: B015


def test_views_are_copies():
    sig = Signature()
    sig.register_constant("c", Ind)
    view = sig.constants
    view["d"] = Nat
    assert sig.constants == {"c": Ind}
    with pytest.raises(AttributeError):
        sig.constants = {}


@pytest.mark.parametrize("call, error", [
    (lambda s: s.register_predicate("P", -1, ()), ValueError),
    (lambda s: s.register_predicate("P", 2, (Ind,)), ValueError),
    (lambda s: s.register_function("f", 1, (), Ind), ValueError),
    (lambda s: s.register_predicate("P", "1", (Ind,)), TypeError),
    (lambda s: s.register_predicate("P", 1.0, (Ind,)), TypeError),
    (lambda s: s.register_predicate("P", 1, 5), TypeError),
    (lambda s: s.register_predicate("P", 1), TypeError),
    (lambda s: s.register_constant("c"), TypeError),
])
def test_bad_registrations(call, error):
    sig = Signature()
    with pytest.raises(error):
        call(sig)
    assert sig.predicates == {} and sig.functions == {} and sig.constants == {}


def test_messages():
    sig = Signature()
    with pytest.raises(ValueError) as e:
        sig.register_predicate("P", 2, (Ind,))
    assert str(e.value) == "P: arity 2 but 1 argument sorts"
    with pytest.raises(ValueError) as e:
        sig.register_function("f", -1, (), Ind)
    assert str(e.value) == "f: arity must be non-negative, got -1"


def test_repr_and_pickle():
    sig = Signature()
    sig.register_predicate("R", 2, (Ind, Ind))
    sig.register_constant("w0", Ind)
    assert repr(sig) == ("Signature(predicates={('R', 2): (Ind, Ind)}, functions={}, constants={'w0': Ind})")
    clone = pickle.loads(pickle.dumps(sig))
    assert type(clone) is Signature and clone.predicates == sig.predicates and clone.constants == sig.constants


def test_subclassing():
    class Counting(Signature):
        def __init__(self):
            super().__init__()
            self.count = 0

        def register_constant(self, name, sort):
            self.count += 1
            super().register_constant(name, sort)

    sig = Counting()
    sig.register_constant("c", Ind)
    assert sig.count == 1 and sig.constants == {"c": Ind}


def test_membership_follows_every_change_of_the_tables():
    sig = Signature()
    sig.register_predicate("R", 2, (Ind, Ind))
    sig.register_function("f", 1, (Ind,), Ind)
    assert "R" in sig and "f" in sig and 1 not in sig
    predicates = sig._predicates
    predicates[("P", 1)] = (Ind,)
    assert "P" in sig
    del predicates[("P", 1)]
    assert "P" not in sig
    predicates.update({("Q", 0): ()}, S=())
    assert "Q" in sig  # a key of another shape: searched key by key, as far as needed
    with pytest.raises(TypeError, match="^expected a \\(name, arity\\) tuple as key of _predicates, got str$"):
        "Z" in sig  # noqa: B015
    assert predicates.pop("S") == ()
    assert "Q" in sig and "S" not in sig
    predicates.clear()
    assert "R" not in sig and "Q" not in sig
    predicates.setdefault((1, 0), ())
    assert 1 in sig and 1.0 in sig and True in sig  # names compare as values
    predicates |= {("T", 3): ()}
    assert "T" in sig and predicates is sig._predicates
    assert predicates.popitem() == (("T", 3), ()) and "T" not in sig
    predicates.__init__({("U", 0): ()})
    assert "U" in sig and 1 in sig
    assert repr(sig) == "Signature(predicates={(1, 0): (), ('U', 0): ()}, functions={('f', 1): ((Ind,), Ind)}, constants={})"
    assert sig.predicates == {(1, 0): (), ("U", 0): ()} and type(sig.predicates) is dict
    # a table put in place by other code
    sig._functions = {("g", 2): ((Ind, Ind), Ind)}
    assert "g" in sig and "f" not in sig
    sig.register_function("h", 0, (), Ind)
    assert "h" in sig


def test_a_registration_while_the_names_are_gathered():
    sig = Signature()

    class Name:
        """A name whose first hash registers another symbol."""

        def __init__(self, text, hook=None):
            self.text, self.hook = text, hook

        def __hash__(self):
            if self.hook:
                hook, self.hook = self.hook, None
                hook()
            return hash(self.text)

        def __eq__(self, other):
            return isinstance(other, Name) and other.text == self.text

    # stored past the table's own methods: the set of names is made anew at
    # the next question, and the name's hash registers "late" meanwhile
    dict.__setitem__(sig._predicates, (Name("a", lambda: sig.register_predicate("late", 0, ())), 1), ())
    assert "x" not in sig
    assert "late" in sig and Name("a") in sig


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_membership_after_pickling_and_copying(protocol):
    sig = Signature()
    sig.register_predicate("R", 2, (Ind, Ind))
    assert "R" in sig
    for clone in (pickle.loads(pickle.dumps(sig, protocol)), copy.deepcopy(sig)):
        assert "R" in clone and "P" not in clone
        clone.register_predicate("P", 0, ())
        assert "P" in clone and "P" not in sig
    shallow = copy.copy(sig)  # shares the tables, as it always did
    shallow.register_predicate("S", 0, ())
    assert "S" in sig


def test_membership_takes_constant_time():
    def signature_of(n):
        sig = Signature()
        for i in range(n):
            sig.register_predicate(f"p{i}", 1, (Ind,))
        return sig, [f"p{i}" for i in range(0, n, 2)] + [f"q{i}" for i in range(0, n, 2)]

    calls = [lambda s=s, names=names: [name in s for name in names] for s, names in map(signature_of, (2000, 8000))]
    assert growth(least_cpu_time, *calls, 8) < 8  # 4 when constant, 16 when linear
