// The state of morvane.constructive.resolution's binding, shared by its
// files: the names it looks up, what it loads, and the small helpers every
// file uses.
#pragma once

#include <nanobind/nanobind.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "bindings/constructive/matrix/api.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "constructive/resolution/options.hpp"
#include "kit/binding.hpp"
#include "kit/names.hpp"
#include "kit/node.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;

namespace morvane::resolution_module {

using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
namespace rs = morvane::resolution;
namespace options = morvane::resolution::options;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::is_true;
using morvane::py::isinstance;
using morvane::py::new_int;

inline constexpr const char *kModuleName = "morvane.constructive.resolution";

#define RESOLUTION_NAMES(X)                                                                                     \
    X(prefix, "prefix") X(polarity, "polarity") X(atom, "atom") X(literals, "literals") X(symbols, "symbols")    \
    X(mapping, "mapping") X(name, "name") X(apply, "apply") X(copy, "copy") X(variables, "variables")          \
    X(constants, "constants") X(substitute, "substitute") X(to_string, "to_string") X(to_dict, "to_dict")     \
    X(id, "id") X(rule_name, "rule_name") X(premise_ids, "premise_ids") X(clause, "clause")                  \
    X(substitution, "substitution") X(is_valid, "is_valid") X(target, "target") X(premises, "premises")      \
    X(steps, "steps") X(empty_clause_id, "empty_clause_id") X(multiplicity, "multiplicity")                  \
    X(max_multiplicity, "max_multiplicity") X(max_steps, "max_steps") X(timeout_sec, "timeout_sec")          \
    X(method, "method") X(target_ipc, "target_ipc") X(premises_ipc, "premises_ipc")                         \
    X(target_fol, "target_fol") X(premises_fol, "premises_fol") X(frame_axioms, "frame_axioms")             \
    X(proof_dag, "proof_dag") X(get_paths, "get_paths") X(formula, "formula") X(tree_order, "tree_order")   \
    X(search_refutation, "_search_refutation") X(prove, "prove") X(register_predicate, "register_predicate") \
    X(register_constant, "register_constant") X(items, "items") X(lower, "lower") X(is_empty, "is_empty")   \
    X(R, "R") X(bot, "_bot") X(top, "_top") X(w0, "w0") X(initial, "initial") X(resolution, "resolution")    \
    X(empty_clause, "empty_clause") X(FormulaTree, "FormulaTree") X(unify_prefixes, "unify_prefixes")       \
    X(is_admissible, "is_admissible") X(normalize_formula, "normalize_formula") X(printer, "to_string")     \
    X(Signature, "Signature") X(SolverConfig, "SolverConfig") X(TheoremProver, "TheoremProver")             \
    X(Ind, "Ind") X(falsum_test, "_is_falsum") X(clausify, "clausify_prefixed")
MORVANE_NAMES(Names, RESOLUTION_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    const px::Api *px = nullptr;
    const mx::Api *mx = nullptr;
    Names names;
    PyObject *module_dict = nullptr;  // the module's namespace (the module lives as long as the process)
    // What the module loaded, to tell whether a caller replaced it.
    PyObject *orig_tree = nullptr, *orig_unify = nullptr, *orig_admissible = nullptr, *orig_normalize = nullptr,
             *orig_falsum_test = nullptr;
    PyObject *falsum = nullptr, *verum = nullptr, *normalize = nullptr;
    PyObject *literal_cls = nullptr, *clause_cls = nullptr, *clause_base = nullptr;
    records::Maker literal, clause, step, result, translation_result;
    PyObject *native_search = nullptr;  // the method object of PrefixedResolutionProver._search_refutation
    PyObject *zero = nullptr, *one = nullptr, *two = nullptr, *empty = nullptr, *eps_text = nullptr;
    PyObject *kw_tree = nullptr, *kw_clausify = nullptr, *kw_search = nullptr, *kw_prove = nullptr,
             *kw_translate = nullptr, *kw_config = nullptr, *kw_engine = nullptr, *kw_engine_prove = nullptr,
             *kw_prefixed = nullptr, *kw_translation = nullptr, *kw_facade = nullptr;
};
extern State S;

// ---------------------------------------------------------------------------
// Small helpers

// The module's current binding of a name it loaded (a caller may have
// replaced it); NameError when it was deleted.
inline nb::object loaded(PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(S.module_dict, name);
    if (v) return nb::borrow(v);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw nb::python_error();
}

inline nb::object call1(nb::handle fn, PyObject *arg) { return check(PyObject_CallOneArg(fn.ptr(), arg)); }

// fn(*args) with the keyword names `kwnames` for the last arguments.
inline nb::object vcall(nb::handle fn, std::initializer_list<PyObject *> args, PyObject *kwnames = nullptr) {
    std::vector<PyObject *> a(args);
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_Vectorcall(fn.ptr(), a.data(), a.size() - nkw, kwnames));
}

// self.name(*args) with keyword names as above.
inline nb::object vmethod(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args, PyObject *kwnames = nullptr) {
    std::vector<PyObject *> a{self.ptr()};
    a.insert(a.end(), args.begin(), args.end());
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_VectorcallMethod(name, a.data(), (a.size() - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

inline nb::object call_method(nb::handle self, PyObject *name) { return check(PyObject_CallMethodNoArgs(self.ptr(), name)); }

inline nb::object join(const char *sep, nb::handle items) { return check(PyUnicode_Join(nb::str(sep).ptr(), items.ptr())); }

// What the printer (as the module binds it now) returns for a formula: the
// dictionaries hold it as it is; the text renderings need a str.
inline nb::object text_of(PyObject *formula) { return call1(loaded(S.names.printer), formula); }
inline nb::object printed(PyObject *formula) { return morvane::py::text(text_of(formula), "to_string"); }

// A text method's result (`to_string()` of a literal or a clause).
inline nb::object text_method(nb::handle self, PyObject *name) { return morvane::py::text(call_method(self, name), "to_string"); }

// Loops over formulas, clauses, literals, steps and symbols tick once an
// item (or `units` for a longer one): now and then other threads run and
// signals are looked for.
extern morvane::Ticker item_ticker;
inline void tick(std::uint32_t units = 1) { check(item_ticker.tick(units)); }

// Integer parameter: an int unchanged, another number cut toward zero,
// anything else refused (no lower bound).
inline long long int_arg(PyObject *o, const char *name) {
    long long v;
    check(morvane::int_param(o, name, LLONG_MIN, &v));
    return v;
}

// An integer parameter as a Python int, unbounded above: the converted
// value, or `min` when it is smaller.
inline nb::object int_value(PyObject *o, const char *name, long long min = LLONG_MIN) {
    return check(morvane::int_number(o, name, min));
}

inline double float_arg(PyObject *o) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

inline void check_type(PyObject *o, PyTypeObject *tp, const char *name, const char *expected, bool none_ok) {
    check(morvane::check_exact(o, tp, name, expected, none_ok));
}

// The falsum test as the formula model defines it (a PredicateApp named
// "_bot" of arity 0).
inline bool is_named_atom(PyObject *o, PyObject *name) {
    if (ast::kind_of(S.ast, o) != ast::PREDICATE_APP) return false;
    ast::Node *n = ast::as_node(o);
    return equal(n->f[ast::PRED_SYM], name) && equal(n->f[ast::PRED_ARITY], S.zero);
}
inline bool is_falsum(PyObject *o) { return is_named_atom(o, S.names.bot); }
inline bool is_verum(PyObject *o) { return is_named_atom(o, S.names.top); }

inline nb::object new_subst(PyObject *mapping) { return check(S.px->new_subst(mapping)); }
inline nb::object empty_subst() { return new_subst(check(PyDict_New()).ptr()); }
inline nb::object str_of(PyObject *o) { return check(PyObject_Str(o)); }

}  // namespace morvane::resolution_module
