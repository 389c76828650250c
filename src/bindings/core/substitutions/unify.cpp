/*
 * Solves term and atom equations by building a substitution, a dict from variables to terms. Both
 * entry points first offer the work to the bridged store engine and fall back to the step-by-step
 * algorithm when the engine gives up or may not stand in. In that algorithm unify_into resolves
 * the heads of two terms, then binds a variable, compares constants, or descends through
 * unify_args. One dict is threaded through the whole recursion, so bindings made by earlier pairs
 * constrain later ones. A failure may leave that dict half extended; the entry points then drop it
 * and return NULL.
 */
#include "bindings/core/substitutions/unify.hpp"

#include <string>

#include "bindings/core/substitutions/bridged.hpp"
#include "bindings/core/substitutions/functions.hpp"
#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/walk.hpp"
#include "kit/guard.hpp"

namespace morvane::substitutions {

namespace {

// Whether the store engine may stand in for the algorithm: the sort
// functions are the sort module's own and the substitutions it makes would
// go through the transformer class as defined.  1, 0, or -1 on error.
int engine_applies() { return S.plain_sorts ? class_as_defined() : 0; }

// Follows bindings from variable to variable.  A variable bound to itself
// ends the chain; a chain longer than the substitution has keys runs in a
// cycle, which is an error.  New reference or NULL.
PyObject *deref(PyObject *t, PyObject *s) {
    // Holds its own reference to the current term, because the dict lends its values and the
    // comparisons below can run Python code.
    Ref cur = Ref::borrow(t);
    Py_ssize_t steps = 0;
    for (;;) {
        int var = is_variable(cur.get());
        if (var <= 0) return var < 0 ? nullptr : cur.release();
        PyObject *bound = PyDict_GetItemWithError(s, cur.get());
        if (!bound) return PyErr_Occurred() ? nullptr : cur.release();
        int same = PyObject_RichCompareBool(bound, cur.get(), Py_EQ);
        if (same < 0) return nullptr;
        if (same) return cur.release();
        // A chain without a cycle follows at most one binding per key. With {x: y, y: x} the steps
        // are x to y (1), y to x (2) and x to y again (3), and 3 > 2 keys raises the error. With
        // {x: y, y: z} the walk ends at z after two steps.
        if (++steps > PyDict_GET_SIZE(s)) {
            Ref id(PyObject_GetAttr(t, S.names.id));
            if (!id) return nullptr;
            return unification_error(
                PyUnicode_FromFormat("Cyclic substitution: resolving variable v%S runs into a cycle", id.get()));
        }
        cur = Ref::borrow(bound);
    }
}

// Binds variable t1 to t2 in s (steps 4.1 to 4.5).
bool bind(PyObject *t1, PyObject *t2_given, PyObject *s) {
    // Existing bindings are applied before the occurs check, so that it sees through them. With s
    // = {y: f(x)}, binding x to g(y) tests g(f(x)) and finds x; a test of g(y) itself would miss
    // it and let a cyclic binding in.
    Ref t2(substitute_term(t2_given, s));
    if (!t2) return false;
    Ref fv(S.ast->free_variables(t2.get()));
    if (!fv) return false;
    int occurs = PySet_Contains(fv.get(), t1);
    if (occurs < 0) return false;
    if (occurs) {
        Ref id(PyObject_GetAttr(t1, S.names.id));
        if (id) occurs_error(id.get(), t2.get());
        return false;
    }
    // The sort is taken from the substituted term, the one that will be stored. Nothing has been
    // written to s up to here, so a failed occurs or sort check leaves it as it was.
    Ref t2_sort(sort_of(t2.get()));
    Ref t1_sort(t2_sort ? PyObject_GetAttr(t1, S.names.sort) : nullptr);
    if (!t1_sort) return false;
    int ok = compatible(t1_sort.get(), t2_sort.get());
    if (ok < 0) return false;
    if (!ok) {
        Ref id(PyObject_GetAttr(t1, S.names.id));
        if (!id) return false;
        sort_mismatch(PyUnicode_FromFormat("Sort mismatch unifying v%S (%S) with term (%S)", id.get(), t1_sort.get(),
                                           t2_sort.get()),
                      t1_sort.get(), t2_sort.get());
        return false;
    }
    if (PyDict_SetItem(s, t1, t2.get()) < 0) return false;
    // The new binding is now pushed into the older values: s = {y: f(x)} with x bound to a becomes
    // {y: f(a), x: a}. The loop runs over a separate list of the items, which keeps the old values
    // alive while s is rewritten.
    Ref items(PyDict_Items(s)), single(items ? PyDict_New() : nullptr);
    if (!single || PyDict_SetItem(single.get(), t1, t2.get()) < 0) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        PyObject *k = PyTuple_GET_ITEM(pair, 0);
        int other = PyObject_RichCompareBool(k, t1, Py_NE);
        if (other < 0) return false;
        // The entry just stored is skipped: the occurs check showed that t1 is not free in its own
        // value.
        if (!other) continue;
        Ref v(substitute_term(PyTuple_GET_ITEM(pair, 1), single.get()));
        if (!v || PyDict_SetItem(s, k, v.get()) < 0) return false;
    }
    return true;
}

// Two fields of t1 and t2 differ (or the comparison failed: -1).
int differ(PyObject *a, PyObject *b) { return PyObject_RichCompareBool(a, b, Py_NE); }

// Raises UnificationError "{what} symbol/arity mismatch: ..." when the
// symbols (attribute `symbol`) or else the arities of x and y differ.
// 1 raised, 0 they agree, -1 another error.
int symbol_mismatch(PyObject *x, PyObject *y, PyObject *symbol, const char *what) {
    // The four attributes are read in a chain, so the first failed lookup skips the others and its
    // exception survives to the test of a2.
    Ref s1(PyObject_GetAttr(x, symbol)), s2(s1 ? PyObject_GetAttr(y, symbol) : nullptr);
    Ref a1(s2 ? PyObject_GetAttr(x, S.names.arity) : nullptr);
    Ref a2(a1 ? PyObject_GetAttr(y, S.names.arity) : nullptr);
    if (!a2) return -1;
    int d = differ(s1.get(), s2.get());
    // Arities are compared only when the symbols agree; a failed comparison (-1) passes straight
    // through to the return.
    if (d == 0) d = differ(a1.get(), a2.get());
    if (d <= 0) return d;
    unification_error(PyUnicode_FromFormat("%s symbol/arity mismatch: '%S/%S' vs '%S/%S'", what, s1.get(), a1.get(),
                                           s2.get(), a2.get()));
    // Both 1 and -1 leave an exception set, which is why callers stop on any nonzero result.
    return 1;
}

// Declared ahead because unify_args and unify_into call each other.
bool unify_into(PyObject *t1_given, PyObject *t2_given, PyObject *s);

// Threads `s` through the argument pairs of two applications or atoms,
// from the first to the last.
bool unify_args(PyObject *x, PyObject *y, PyObject *s) {
    Ref args1(PyObject_GetAttr(x, S.names.args));
    Ref args2(args1 ? PyObject_GetAttr(y, S.names.args) : nullptr);
    // Snapshots: unification runs code (equality of symbols and sorts) that
    // may change a list of arguments.
    Ref seq1(args2 ? snapshot(args1.get(), "args must be a sequence") : nullptr);
    Ref seq2(seq1 ? snapshot(args2.get(), "args must be a sequence") : nullptr);
    if (!seq2) return false;
    // The first tuple sets the count, and the stored arity is not consulted. A shorter second
    // tuple raises IndexError only when the missing position is reached, after the earlier pairs
    // have been unified.
    Py_ssize_t n = PyTuple_GET_SIZE(seq1.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i >= PyTuple_GET_SIZE(seq2.get())) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return false;
        }
        // Sharing s makes repeated variables agree: for f(x, x) against f(a, b) the first pair
        // binds x to a, and the second then compares a with b and fails.
        if (!unify_into(PyTuple_GET_ITEM(seq1.get(), i), PyTuple_GET_ITEM(seq2.get(), i), s))
            return false;
    }
    return true;
}

// unify_terms step by step, extending `s` in place (each call of the
// algorithm works on its own copy; nothing sees the intermediate ones).
bool unify_into(PyObject *t1_given, PyObject *t2_given, PyObject *s) {
    // Recursion follows the nesting of the terms, so the guard must be tested before any deeper
    // work.
    StackGuard guard(" while unifying terms");
    if (!guard) return false;
    // Only the heads are resolved here; variables inside arguments are looked up when the
    // recursion reaches them.
    Ref t1(deref(t1_given, s));
    Ref t2(t1 ? deref(t2_given, s) : nullptr);
    if (!t2) return false;
    int eq = PyObject_RichCompareBool(t1.get(), t2.get(), Py_EQ);
    // Equal terms need no binding. This test must come before bind: a variable met with itself
    // would otherwise fail the occurs check. A failed comparison (-1) returns false with its
    // exception.
    if (eq != 0) return eq > 0;
    int v1 = is_variable(t1.get());
    if (v1 < 0) return false;
    if (v1) return bind(t1.get(), t2.get(), s);
    int v2 = is_variable(t2.get());
    if (v2 < 0) return false;
    // Swaps the sides so that bind gets the variable first; the repeated call takes the v1 branch.
    if (v2) return unify_into(t2.get(), t1.get(), s);

    // The second term is tested only if the first is a constant; a mixed pair falls through to the
    // structure error at the end.
    int c1 = is_constant(t1.get()), c2 = c1 > 0 ? is_constant(t2.get()) : 0;
    if (c1 < 0 || c2 < 0) return false;
    if (c1 && c2) {
        Ref n1(PyObject_GetAttr(t1.get(), S.names.name)), n2(n1 ? PyObject_GetAttr(t2.get(), S.names.name) : nullptr);
        if (!n2) return false;
        int d = differ(n1.get(), n2.get());
        if (d < 0) return false;
        if (d) {
            unification_error(PyUnicode_FromFormat("Constant mismatch: '%S' vs '%S'", n1.get(), n2.get()));
            return false;
        }
        Ref s1(PyObject_GetAttr(t1.get(), S.names.sort)), s2(s1 ? PyObject_GetAttr(t2.get(), S.names.sort) : nullptr);
        if (!s2) return false;
        // Constants that are not equal as whole objects still unify when their names agree and
        // their sorts are compatible; no binding is made.
        int ok = compatible(s1.get(), s2.get());
        if (ok < 0) return false;
        if (!ok)
            sort_mismatch(PyUnicode_FromFormat("Sort mismatch unifying constant '%S' (%S) with (%S)", n1.get(),
                                               s1.get(), s2.get()),
                          s1.get(), s2.get());
        return ok > 0;
    }
    int f1 = is_function_app(t1.get()), f2 = f1 > 0 ? is_function_app(t2.get()) : 0;
    if (f1 < 0 || f2 < 0) return false;
    if (f1 && f2) {
        if (symbol_mismatch(t1.get(), t2.get(), S.names.func, "Function") != 0) return false;
        // Return sorts are checked before the arguments, so a mismatch here is reported ahead of
        // one further inside.
        Ref r1(PyObject_GetAttr(t1.get(), S.names.return_sort));
        Ref r2(r1 ? PyObject_GetAttr(t2.get(), S.names.return_sort) : nullptr);
        if (!r2) return false;
        int ok = compatible(r1.get(), r2.get());
        if (ok < 0) return false;
        if (!ok) {
            sort_mismatch(PyUnicode_FromFormat("Return sort mismatch in function unification: %S vs %S", r1.get(),
                                               r2.get()),
                          r1.get(), r2.get());
            return false;
        }
        return unify_args(t1.get(), t2.get(), s);
    }
    // Reached by pairs of different kinds, such as a constant against a function application, and
    // by kinds not handled above.
    std::string n1 = type_name(t1.get()), n2 = type_name(t2.get());
    unification_error(PyUnicode_FromFormat("Cannot unify incompatible term structures: %s and %s", n1.c_str(),
                                           n2.c_str()));
    return false;
}

}  // namespace

// The dict test comes first, so it holds for the engine as well as for the steps below.
PyObject *unify_terms(PyObject *t1, PyObject *t2, PyObject *subst) {
    if (!check_dict(subst, "subst", true)) return nullptr;
    int engine = engine_applies();
    if (engine < 0) return nullptr;
    if (engine) {
        PyObject *done = bridged_unify_terms(t1, t2, subst);
        // NULL from the engine is a final answer with its exception; only kGiveUp leads on to the
        // step-by-step algorithm.
        if (done != kGiveUp) return done;
    }
    // Works on a copy, so the caller's dict stays unchanged whether unification succeeds or fails.
    Ref s(subst == Py_None ? PyDict_New() : PyDict_Copy(subst));
    if (!s || !unify_into(t1, t2, s.get())) return nullptr;
    return s.release();
}

// Takes no starting substitution: the step-by-step path begins with an empty dict.
PyObject *unify_formulas(PyObject *f1, PyObject *f2) {
    int engine = engine_applies();
    if (engine < 0) return nullptr;
    if (engine) {
        PyObject *done = bridged_unify_formulas(f1, f2);
        if (done != kGiveUp) return done;
    }
    int p1 = is_predicate_app(f1), p2 = p1 > 0 ? is_predicate_app(f2) : 0;
    if (p1 < 0 || p2 < 0) return nullptr;
    if (p1 && p2) {
        if (symbol_mismatch(f1, f2, S.names.pred, "Predicate") != 0) return nullptr;
        Ref s(PyDict_New());
        if (!s || !unify_args(f1, f2, s.get())) return nullptr;
        return s.release();
    }
    int e1 = is_equality(f1), e2 = e1 > 0 ? is_equality(f2) : 0;
    if (e1 < 0 || e2 < 0) return nullptr;
    if (e1 && e2) {
        // Both sides of both equalities are fetched before unification starts, as it may run code
        // that changes the formulas.
        Ref l1(PyObject_GetAttr(f1, S.names.left)), l2(l1 ? PyObject_GetAttr(f2, S.names.left) : nullptr);
        Ref r1(l2 ? PyObject_GetAttr(f1, S.names.right) : nullptr);
        Ref r2(r1 ? PyObject_GetAttr(f2, S.names.right) : nullptr);
        Ref s(r2 ? PyDict_New() : nullptr);
        // Left is matched with left, then right with right under the bindings already made. The
        // sides are not tried crosswise: for distinct constants, a = b against b = a fails at the
        // first pair.
        if (!s || !unify_into(l1.get(), l2.get(), s.get()) || !unify_into(r1.get(), r2.get(), s.get())) return nullptr;
        return s.release();
    }
    // Also the outcome for a predicate atom against an equality, though both are atomic.
    return unification_error(
        PyUnicode_FromString("Unification is strictly restricted to first-order atomic formulas."));
}

}  // namespace morvane::substitutions
