// morvane.constructive.common: falsum and verum, the atom tests, the
// normal form of negation and equivalence the intuitionistic provers start
// from, and the formula weight.
#include <nanobind/nanobind.h>

#include "bindings/constructive/common/api.hpp"
#include "bindings/constructive/common/normal.hpp"
#include "kit/binding.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
namespace ast = morvane::ast;
using morvane::Count;
using morvane::Ref;
using namespace morvane::common;

namespace {

// The truth of the value of is_nullary (the last comparison made).
int nullary_truth(PyObject *formula, PyObject *symbol) {
    // The result is the object of the last comparison, whatever its type, so its truth is taken
    // here and the new reference is dropped afterwards.
    PyObject *r = is_nullary(formula, symbol);
    if (!r) return -1;
    // Taking the truth can itself raise. The -1 it then gives is already the error value of the
    // table, so it is returned unchanged.
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

// The entries follow the field order of `Api`. The table has static storage because its address
// goes into the capsule and is used by importers long after loading has ended.
Api api{
    API_VERSION,
    [](PyObject *formula) { return nullary_truth(formula, S.names.bot); },
    [](PyObject *formula) { return nullary_truth(formula, S.names.top); },
    [](PyObject *formula) {
        // -2 becomes the table's error value -1 and has to be tested first, since `k < 0` alone
        // would report a failed isinstance test as atomic. A conjunction gives 0, a predicate atom
        // 1.
        int k = connective(formula);
        return k == -2 ? -1 : int(k < 0);
    },
    &normalize,
};

}  // namespace

NB_MODULE(common, m) {
    morvane::translate_memory_errors();
    m.doc() = "Falsum, verum, atom tests, normalisation of negation and equivalence into implication, "
              "and the formula weight shared by the intuitionistic provers.";
    // The connective test, the atom tests and both walks reach the node classes and constructors
    // through this pointer without testing it, so loading stops here when it is NULL.
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    // Has to come before the two atoms below, whose predicate symbols are the interned `bot` and
    // `top`.
    S.names.intern_all();
    S.zero = PyLong_FromLong(0);
    Ref empty(PyTuple_New(0));
    if (!S.zero || !empty) throw nb::python_error();
    S.falsum = S.ast->new_predicate_app(S.names.bot, S.zero, empty.get());
    // Left NULL when falsum could not be made, so one test below catches a failure of either atom.
    S.verum = S.falsum ? S.ast->new_predicate_app(S.names.top, S.zero, empty.get()) : nullptr;
    if (!S.verum) throw nb::python_error();
    m.attr("FALSUM") = nb::handle(S.falsum);
    m.attr("VERUM") = nb::handle(S.verum);

    namespace records = morvane::records;
    // The lambda passes on the comparison's own object without turning it into a bool; the
    // capsule's entry for the same test gives an int instead.
    records::def(
        m, "_is_falsum",
        "Whether `formula` is falsum: a PredicateApp (or an instance of a class derived from it) whose\n"
        "`pred` equals \"_bot\" and whose `arity` equals 0.  Any object is accepted; anything else gives\n"
        "False without a field being read.  Returns the outcome of the last comparison made.",
        [](nb::handle formula) { return morvane::check(is_nullary(formula.ptr(), S.names.bot)); },
        nb::arg("formula").none());
    records::def(
        m, "_is_verum",
        "Whether `formula` is verum: a PredicateApp (or an instance of a class derived from it) whose\n"
        "`pred` equals \"_top\" and whose `arity` equals 0.  Any object is accepted; anything else gives\n"
        "False without a field being read.  Returns the outcome of the last comparison made.",
        [](nb::handle formula) { return morvane::check(is_nullary(formula.ptr(), S.names.top)); },
        nb::arg("formula").none());
    records::def(
        m, "_is_atomic",
        "False when `formula` is an instance of Not, And, Or, Implies or Iff (derived classes included),\n"
        "True for everything else: falsum and verum, every PredicateApp and Equality, quantified\n"
        "formulas whatever their bodies, terms and objects that are no formula.",
        [](nb::handle formula) {
            int k = connective(formula.ptr());
            if (k == -2) throw nb::python_error();
            return k < 0;
        },
        nb::arg("formula").none());
    // Sharing is kept within one call only: `normalize` starts with an empty memo, so two calls on
    // the same compound formula give two separate results.
    records::def(
        m, "normalize_formula",
        "The normal form the intuitionistic provers start from: ~A becomes A => FALSUM and A <=> B\n"
        "becomes (A => B) & (B => A), with the normalised sides A' and B' made once and shared by both\n"
        "implications; And, Or and Implies become new nodes of the plain classes over their normalised\n"
        "sides.  Every other object (atoms, falsum, verum, equalities, quantified formulas, whose\n"
        "bodies are not entered, non-formulas) is returned as it is.  Nothing is simplified, and\n"
        "normalising a normal form gives an equal formula.\n\n"
        "Raises RecursionError for formulas nested deeper than the stack allows.",
        [](nb::handle formula) { return morvane::check(normalize(formula.ptr())); }, nb::arg("formula").none());
    records::def(
        m, "_formula_weight",
        "The weight of a normalised formula, an integer of unbounded size: 1 for an atom (and for a Not\n"
        "or Iff, which a normal form does not hold), 1 + w(A) + w(B) for A & B and A | B, and\n"
        "1 + w(A) * (w(B) + 1) for A => B.",
        [](nb::handle formula) {
            // Both steps can fail, the walk by returning false and the conversion by returning
            // NULL. Either way an exception is pending, and `check` throws it.
            Count w;
            morvane::check(weight(formula.ptr(), w));
            return morvane::check(w.to_py());
        },
        nb::arg("formula").none());

    nb::list all;
    for (const char *n : {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula",
                          "_formula_weight"})
        all.append(n);
    m.attr("__all__") = all;
    // Exported last, once `S` is filled, because the functions in the table read it without
    // testing. A failed export makes the whole import fail.
    if (!morvane::export_api(m.ptr(), kCapsule, &api)) throw nb::python_error();
}
