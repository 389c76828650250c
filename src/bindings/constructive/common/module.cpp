// morvane.constructive.common: falsum and verum, the atom tests, the
// normal form of negation and equivalence the intuitionistic provers start
// from, and the formula weight.
#include <nanobind/nanobind.h>

#include "bindings/constructive/common/normal.hpp"
#include "kit/binding.hpp"
#include "kit/pyutil.hpp"

namespace nb = nanobind;
namespace ast = morvane::ast;
using morvane::Count;
using morvane::Ref;
using namespace morvane::common;

NB_MODULE(common, m) {
    morvane::translate_memory_errors();
    m.doc() = "Falsum, verum, atom tests, normalisation of negation and equivalence into implication, "
              "and the formula weight shared by the intuitionistic provers.";
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    S.names.intern_all();
    S.zero = PyLong_FromLong(0);
    Ref empty(PyTuple_New(0));
    if (!S.zero || !empty) throw nb::python_error();
    S.falsum = S.ast->new_predicate_app(S.names.bot, S.zero, empty.get());
    S.verum = S.falsum ? S.ast->new_predicate_app(S.names.top, S.zero, empty.get()) : nullptr;
    if (!S.verum) throw nb::python_error();
    m.attr("FALSUM") = nb::handle(S.falsum);
    m.attr("VERUM") = nb::handle(S.verum);

    m.def("_is_falsum", [](nb::handle formula) { return morvane::check(is_nullary(formula.ptr(), S.names.bot)); },
          nb::arg("formula").none(), "Whether `formula` is the falsum atom (a nullary predicate `_bot`).");
    m.def("_is_verum", [](nb::handle formula) { return morvane::check(is_nullary(formula.ptr(), S.names.top)); },
          nb::arg("formula").none(), "Whether `formula` is the verum atom (a nullary predicate `_top`).");
    m.def(
        "_is_atomic",
        [](nb::handle formula) {
            int k = connective(formula.ptr());
            if (k == -2) throw nb::python_error();
            return k < 0;
        },
        nb::arg("formula").none(), "False for negations, conjunctions, disjunctions, implications and "
                                   "equivalences; true for everything else.");
    m.def(
        "normalize_formula", [](nb::handle formula) { return morvane::check(normalize(formula.ptr())); },
        nb::arg("formula").none(),
        "Rewrites ~A as A => _bot and A <=> B as (A => B) & (B => A) through the connectives; atoms, "
        "quantifiers and anything else stay as they are.");
    m.def(
        "_formula_weight",
        [](nb::handle formula) {
            Count w;
            morvane::check(weight(formula.ptr(), w));
            return morvane::check(w.to_py());
        },
        nb::arg("formula").none(),
        "Weight of a normalised formula: atoms 1, A & B and A | B 1 + w(A) + w(B), A => B 1 + w(A) * (w(B) + 1).");

    nb::list all;
    for (const char *n : {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula",
                          "_formula_weight"})
        all.append(n);
    m.attr("__all__") = all;
}
