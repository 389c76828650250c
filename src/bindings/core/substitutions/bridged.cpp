/*
 * Unifies and substitutes Python nodes by interning them into a store of ids, running the id-based
 * engines there and turning the outcome back into Python objects. Each call builds its own
 * Session, which owns the store, the bridge and the budget. Inputs and bindings are interned
 * first, then the engine runs, and results or error details are read back while the session still
 * exists. Callers get a new object, NULL with an exception, or the marker kGiveUp, which leaves
 * the decision to the step-by-step path.
 */
#include "bindings/core/substitutions/bridged.hpp"

#include <string>
#include <vector>

#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/walk.hpp"
#include "core/substitutions/options.hpp"
#include "core/substitutions/store_substitute.hpp"
#include "core/substitutions/store_unify.hpp"
#include "kit/bridge.hpp"
#include "kit/gc.hpp"
#include "kit/poll.hpp"

namespace morvane::substitutions {

namespace {

// Variable ids are Python ints behind the bridge's symbols.
class BridgeNumbers : public IdNumbers {
  public:
    explicit BridgeNumbers(store::Bridge &bridge) : bridge_(bridge) {}
    // Answers false when the symbol does not stand for an int or the int does not fit in 64 bits:
    // 2**63 sets `overflow`, for example. A failed conversion leaves no exception pending.
    bool number(Sym id, std::int64_t &out) override {
        PyObject *v = bridge_.value(id);
        if (!v || !PyLong_Check(v)) return false;
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        // -1 is also a valid id, so it counts as a failure only together with a pending exception.
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        out = n;
        return true;
    }
    Sym symbol(std::int64_t n) override {
        Sym s = bridge_.integer(n);
        // The engine learns of the failure from kNoSym alone, so the Python exception must not
        // stay set behind it.
        if (s == store::kNoSym) PyErr_Clear();
        return s;
    }

  private:
    store::Bridge &bridge_;
};

class Session {
  public:
    Session() : bridge_(S.ast, store_, &S.keys[kFirstSecondOrder]), budget_(signal_poll()) {}

    Id intern(PyObject *o) { return bridge_.intern(o); }

    // The supplied substitution's bindings; false with an exception.
    bool bindings(PyObject *subst, std::vector<Binding> &out) {
        // None stands for an empty substitution, so `out` stays as it was.
        if (subst == Py_None) return true;
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(subst, &pos, &k, &v)) {
            // Interning may let other threads run: the pair is held meanwhile.
            Ref hold_k = Ref::borrow(k), hold_v = Ref::borrow(v);
            // A key that fails to intern makes the value kNoId too. One test then covers both, and
            // no further interning runs after the failure.
            Id key = intern(k), value = key == store::kNoId ? store::kNoId : intern(v);
            if (value == store::kNoId) return false;
            out.push_back({key, value});
        }
        return true;
    }

    // `s` is both input and output: it brings the starting bindings and, on success, holds the
    // unifier that result() reads.
    UnifyFailure run(bool atoms, Id a, Id b, std::vector<Binding> &s) {
        Unifier unifier(store_, &budget_);
        auto go = [&] { return atoms ? unifier.unify_atoms(a, b, s) : unifier.unify_terms(a, b, s); };
        UnifyFailure why;
        // The engines work on ids and need no Python, so a large store is processed inside an
        // Unlocked scope. That scope closes before anything below runs.
        if (store_.size() > options::kUnlockAbove) {
            Unlocked unlocked;
            why = go();
        } else {
            why = go();
        }
        // Resolved here because the unifier ends with this call, while fail() needs the term later
        // for its message.
        if (why.failure == Failure::OccursCheck) occurs_in_ = unifier.resolve(why.b);
        return why;
    }

    // The unifier as a dictionary of Python nodes.
    PyObject *result(const std::vector<Binding> &s) {
        Ref dict(PyDict_New());
        if (!dict) return nullptr;
        for (const Binding &b : s) {
            // The bridge's objects are borrowed and PyDict_SetItem takes its own references, so
            // neither is released here. A missing key skips the value lookup, and an early return
            // drops the partly filled dictionary.
            PyObject *key = bridge_.object(b.var), *value = key ? bridge_.object(b.value) : nullptr;
            if (!value || PyDict_SetItem(dict.get(), key, value) < 0) return nullptr;
        }
        return dict.release();
    }

    // The module's exception for a failure; kGiveUp where the step-by-step
    // path must judge.
    PyObject *fail(const UnifyFailure &why);

    // bridged_substitute requires this of each mapping key and otherwise gives up before
    // substituting.
    bool plain_variable(Id id) const { return store_[id].op == store::Op::Variable && store_[id].cls == 0; }

    PyObject *substitute(Id node, const std::vector<Binding> &mapping) {
        BridgeNumbers numbers(bridge_);
        Substituter substituter(store_, numbers, &budget_);
        Id result = substituter.substitute(node, mapping);
        switch (substituter.failure()) {
            // The bridge only lends the object and the session ends soon after, so the caller
            // needs a reference of its own. The X form passes NULL through.
            case SubstituteFailure::None: return Py_XNewRef(bridge_.object(result));
            case SubstituteFailure::TooDeep: return raise_for(Outcome::TooDeep, " while substituting");
            case SubstituteFailure::Stopped: return raise_for(budget_.outcome(), " while substituting");
            default: return kGiveUp;
        }
    }

  private:
    PyObject *obj(Id id) { return bridge_.object(id); }
    // As the messages in fail() use the slots, 0 is the sort, 1 the name or variable id, and 2 the
    // arity.
    PyObject *sym(Id id, int slot) { return bridge_.value(store_[id].s[slot]); }
    PyObject *variable_id(Id var) { return sym(var, 1); }

    // Must be declared before the bridge, which is constructed with a reference to it; members are
    // initialized in declaration order.
    Store store_;
    store::Bridge bridge_;
    morvane::Budget budget_;
    // Set by run() only for an occurs check failure and read by fail() in that same case.
    Id occurs_in_ = store::kNoId;
};

// Whatever is not a Constant is reported as a FunctionApp, so the answer fits only nodes of these
// two kinds.
const char *class_name(const store::Node &n) { return n.op == store::Op::Constant ? "Constant" : "FunctionApp"; }

// Turns a failure into the module's exception and returns NULL, or returns kGiveUp with no
// message. It must run on the session that produced `why`, since the ids mean nothing in another
// store and the budget holds the reason for a stop.
PyObject *Session::fail(const UnifyFailure &why) {
    Id a = why.a, b = why.b;
    switch (why.failure) {
        case Failure::None:
            return nullptr;
        case Failure::OccursCheck: {
            // `a` is the variable and the resolved term is the one it occurs in.
            PyObject *term = obj(occurs_in_);
            if (!term) return nullptr;
            return occurs_error(variable_id(a), term);
        }
        // Sort errors pass both sorts along besides the text, which reads like "Sort mismatch
        // unifying v3 (Ind) with term (Nat)".
        case Failure::BindingSort:
            return sort_mismatch(PyUnicode_FromFormat("Sort mismatch unifying v%S (%S) with term (%S)", variable_id(a),
                                                      sym(a, 0), sym(b, 0)),
                                 sym(a, 0), sym(b, 0));
        case Failure::ConstantName:
            return unification_error(PyUnicode_FromFormat("Constant mismatch: '%S' vs '%S'", sym(a, 1), sym(b, 1)));
        case Failure::ConstantSort:
            return sort_mismatch(PyUnicode_FromFormat("Sort mismatch unifying constant '%S' (%S) with (%S)", sym(a, 1),
                                                      sym(a, 0), sym(b, 0)),
                                 sym(a, 0), sym(b, 0));
        // Name and arity are shown together, so f with one argument against f with two reads 'f/1'
        // vs 'f/2'.
        case Failure::FunctionSymbol:
            return unification_error(PyUnicode_FromFormat("Function symbol/arity mismatch: '%S/%S' vs '%S/%S'",
                                                          sym(a, 1), sym(a, 2), sym(b, 1), sym(b, 2)));
        case Failure::ReturnSort:
            return sort_mismatch(PyUnicode_FromFormat("Return sort mismatch in function unification: %S vs %S",
                                                      sym(a, 0), sym(b, 0)),
                                 sym(a, 0), sym(b, 0));
        case Failure::Structure:
            return unification_error(PyUnicode_FromFormat("Cannot unify incompatible term structures: %s and %s",
                                                          class_name(store_[a]), class_name(store_[b])));
        case Failure::SubstitutionSort:
            return sort_mismatch(PyUnicode_FromFormat("Sort mismatch in substitution: variable v%S has sort %S, but "
                                                      "replacement term has sort %S.",
                                                      variable_id(a), sym(a, 0), sym(b, 0)),
                                 sym(a, 0), sym(b, 0));
        case Failure::PredicateSymbol:
            return unification_error(PyUnicode_FromFormat("Predicate symbol/arity mismatch: '%S/%S' vs '%S/%S'",
                                                          sym(a, 1), sym(a, 2), sym(b, 1), sym(b, 2)));
        case Failure::NotAtoms:
            return unification_error(
                PyUnicode_FromString("Unification is strictly restricted to first-order atomic formulas."));
        case Failure::Stopped:
            return raise_for(budget_.outcome(), " while unifying");
        // These outcomes have no exception here; they leave the switch and hand the problem to the
        // step-by-step path.
        case Failure::Cycle:
        case Failure::NotSolved:
        case Failure::Unsupported:
            break;
    }
    return kGiveUp;
}

// After a failure to intern: retried step by step when clear_for_retry
// allows it.
PyObject *intern_failed(const RetryMark &mark) { return clear_for_retry(mark) ? kGiveUp : nullptr; }

PyObject *unify(bool atoms, PyObject *x, PyObject *y, PyObject *subst) {
    RetryMark mark;
    // Declared before the session, so it is destroyed after it and the pause also covers tearing
    // down the store and bridge.
    GcPause pause;
    Session session;
    std::vector<Binding> s;
    // If the first node fails, `b` takes the same kNoId and the second is not interned, so the
    // check below sees either failure.
    Id a = session.intern(x), b = a == store::kNoId ? a : session.intern(y);
    if (b == store::kNoId || !session.bindings(subst, s)) return intern_failed(mark);
    UnifyFailure why = session.run(atoms, a, b, s);
    return why ? session.fail(why) : session.result(s);
}

}  // namespace

PyObject *bridged_unify_terms(PyObject *t1, PyObject *t2, PyObject *subst) { return unify(false, t1, t2, subst); }

// Formulas start from no bindings, which None expresses.
PyObject *bridged_unify_formulas(PyObject *f1, PyObject *f2) { return unify(true, f1, f2, Py_None); }

PyObject *bridged_substitute(PyObject *node, PyObject *mapping) {
    RetryMark mark;
    GcPause pause;
    Session session;
    std::vector<Binding> bindings;
    Id id = session.intern(node);
    if (id == store::kNoId || !session.bindings(mapping, bindings)) return intern_failed(mark);
    // Checked before any substitution is done, so giving up here leaves no partial result.
    for (const Binding &b : bindings)
        if (!session.plain_variable(b.var)) return kGiveUp;
    return session.substitute(id, bindings);
}

}  // namespace morvane::substitutions
