// morvane.constructive.resolution: the resolution provers for intuitionistic
// propositional logic.
//
// Prefixed resolution: the paths of the polarised formula tree become
// prefixed clauses, and one admissible prefix substitution must close them
// all.  `PrefixedResolutionProver.prove` builds the tree of each
// multiplicity natively (the matrix module's capsule) and runs the search in
// the engine (constructive/resolution/search.hpp) on clauses of numbered
// literals, without the interpreter lock; Python steps, clauses and
// substitutions are made only for the derivation found.  `_search_refutation`
// called on Python clauses reads them into the same engine.  When a
// subclass or an instance replaces `_search_refutation`, `prove` calls it on
// the clauses of `clausify_prefixed`; when a caller replaces the formula
// tree, prefix unification, the admissibility test or the normalisation on
// the module, the search goes step by step over Python objects, calling
// them.
//
// Relational translation: the formula and its premises are translated into
// first-order logic over worlds, the frame axioms are added and the problem
// goes to the classical engine.  The signature, configuration, engine and
// printer are looked up on the module when a proof runs or a result prints,
// so a caller can replace them.  The translation prover proves only
// formulas made of nullary atoms and connectives: the translation keeps no
// argument of an atom and passes quantified formulas and equalities through
// untranslated, so a classical proof of anything else says nothing about
// the input.
//
// The records are data classes made with the standard facility.  A clause
// that `clausify_prefixed` made remembers the order in which it added its
// literals (the leaves along its path) in a native base class, outside its
// one field; the search visits the literals of such a clause in that order,
// those of any other clause in the order of its literal set.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/constructive/matrix/api.hpp"
#include "constructive/matrix/paths.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "constructive/resolution/search.hpp"
#include "kit/node.hpp"
#include "kit/binding.hpp"
#include "kit/capsule.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/gc.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"
#include "kit/walk.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
namespace rs = morvane::resolution;
using morvane::check;
using morvane::Ref;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::new_int;
using morvane::records::native_method;
using morvane::py::is_true;

namespace {

constexpr const char *kModuleName = "morvane.constructive.resolution";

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
} S;

// ---------------------------------------------------------------------------
// Small helpers

// The module's current binding of a name it loaded (a caller may have
// replaced it); NameError when it was deleted.
nb::object loaded(PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(S.module_dict, name);
    if (v) return nb::borrow(v);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw nb::python_error();
}

nb::object call1(nb::handle fn, PyObject *arg) { return check(PyObject_CallOneArg(fn.ptr(), arg)); }

// fn(*args) with the keyword names `kwnames` for the last arguments.
nb::object vcall(nb::handle fn, std::initializer_list<PyObject *> args, PyObject *kwnames = nullptr) {
    std::vector<PyObject *> a(args);
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_Vectorcall(fn.ptr(), a.data(), a.size() - nkw, kwnames));
}

// self.name(*args) with keyword names as above.
nb::object vmethod(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args, PyObject *kwnames = nullptr) {
    std::vector<PyObject *> a{self.ptr()};
    a.insert(a.end(), args.begin(), args.end());
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_VectorcallMethod(name, a.data(), (a.size() - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

nb::object call_method(nb::handle self, PyObject *name) { return check(PyObject_CallMethodNoArgs(self.ptr(), name)); }

nb::object join(const char *sep, nb::handle items) { return check(PyUnicode_Join(nb::str(sep).ptr(), items.ptr())); }

// What the printer (as the module binds it now) returns for a formula: the
// dictionaries hold it as it is; the text renderings need a str.
nb::object text_of(PyObject *formula) { return call1(loaded(S.names.printer), formula); }
nb::object printed(PyObject *formula) { return morvane::py::text(text_of(formula), "to_string"); }

// A text method's result (`to_string()` of a literal or a clause).
nb::object text_method(nb::handle self, PyObject *name) { return morvane::py::text(call_method(self, name), "to_string"); }

// Loops over formulas, clauses, literals, steps and symbols tick once an
// item (or `units` for a longer one): now and then other threads run and
// signals are looked for.
morvane::Ticker item_ticker{1024};
void tick(std::uint32_t units = 1) { check(item_ticker.tick(units)); }

// Integer parameter: an int unchanged, another number cut toward zero,
// anything else refused (no lower bound).
long long int_arg(PyObject *o, const char *name) {
    long long v;
    check(morvane::int_param(o, name, LLONG_MIN, &v));
    return v;
}

// An integer parameter as a Python int, unbounded above: the converted
// value, or `min` when it is smaller.
nb::object int_value(PyObject *o, const char *name, long long min = LLONG_MIN) {
    return check(morvane::int_number(o, name, min));
}

double float_arg(PyObject *o) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void check_type(PyObject *o, PyTypeObject *tp, const char *name, const char *expected, bool none_ok) {
    check(morvane::check_exact(o, tp, name, expected, none_ok));
}

// The falsum test as the formula model defines it (a PredicateApp named
// "_bot" of arity 0).
bool is_named_atom(PyObject *o, PyObject *name) {
    if (ast::kind_of(S.ast, o) != ast::PREDICATE_APP) return false;
    ast::Node *n = ast::as_node(o);
    return equal(n->f[ast::PRED_SYM], name) && equal(n->f[ast::PRED_ARITY], S.zero);
}
bool is_falsum(PyObject *o) { return is_named_atom(o, S.names.bot); }
bool is_verum(PyObject *o) { return is_named_atom(o, S.names.top); }

// ---------------------------------------------------------------------------
// The native base of PrefixedClause: where a clause made by
// clausify_prefixed keeps its literals in the order they were added.

struct ClauseBase {
    PyObject_HEAD
    PyObject *order;  // tuple of the literals, or NULL
};

int clause_base_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<ClauseBase *>(self)->order);
    return 0;
}

int clause_base_clear(PyObject *self) {
    Py_CLEAR(reinterpret_cast<ClauseBase *>(self)->order);
    return 0;
}

void clause_base_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clause_base_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyType_Slot clause_base_slots[] = {
    {Py_tp_traverse, (void *)clause_base_traverse},
    {Py_tp_clear, (void *)clause_base_clear},
    {Py_tp_dealloc, (void *)clause_base_dealloc},
    {Py_tp_doc, (void *)"Native base of PrefixedClause."},
    {0, nullptr},
};

PyType_Spec clause_base_spec = {
    "morvane.constructive.resolution._ClauseBase", sizeof(ClauseBase), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, clause_base_slots,
};

// The literals of a clause in the order the search visits them.
nb::object ordered_literals(PyObject *clause) {
    if (PyObject_TypeCheck(clause, reinterpret_cast<PyTypeObject *>(S.clause_base))) {
        PyObject *order = reinterpret_cast<ClauseBase *>(clause)->order;
        if (order) return nb::borrow(order);
    }
    return as_list(getattr(clause, S.names.literals).ptr());
}

nb::object make_clause(PyObject *literal_set, PyObject *order = nullptr) {
    nb::object c = S.clause({literal_set});
    if (order) reinterpret_cast<ClauseBase *>(c.ptr())->order = Py_NewRef(order);
    return c;
}

nb::object empty_clause() { return make_clause(check(PyFrozenSet_New(nullptr)).ptr()); }

nb::object make_literal(PyObject *prefix, PyObject *polarity, PyObject *atom) {
    return S.literal({prefix, polarity, atom});
}

nb::object new_subst(PyObject *mapping) { return check(S.px->new_subst(mapping)); }
nb::object empty_subst() { return new_subst(check(PyDict_New()).ptr()); }

// ---------------------------------------------------------------------------
// PrefixedLiteral

nb::object literal_field(nb::handle self, PyObject *name) { return getattr(self.ptr(), name); }

nb::object literal_negate(nb::handle self) {
    nb::object pol = literal_field(self, S.names.polarity);
    nb::object flipped = check(PyNumber_Subtract(S.one, pol.ptr()));
    return make_literal(literal_field(self, S.names.prefix).ptr(), flipped.ptr(), literal_field(self, S.names.atom).ptr());
}

nb::object literal_substitute(nb::handle self, nb::handle subst) {
    nb::object prefix = vmethod(subst, S.names.apply, {literal_field(self, S.names.prefix).ptr()});
    return make_literal(prefix.ptr(), literal_field(self, S.names.polarity).ptr(), literal_field(self, S.names.atom).ptr());
}

nb::object expect_set(nb::object value) {
    if (!value.is_none() && !PySet_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Expected set, got %.200s", morvane::type_name(value.ptr()));
        throw nb::python_error();
    }
    return value;
}

nb::object literal_variables(nb::handle self) {
    return expect_set(call_method(literal_field(self, S.names.prefix), S.names.variables));
}

nb::object literal_constants(nb::handle self) {
    return expect_set(call_method(literal_field(self, S.names.prefix), S.names.constants));
}

nb::object literal_text(PyObject *lit) {
    nb::object atom = getattr(lit, S.names.atom);
    nb::object text = is_falsum(atom.ptr()) ? nb::object(nb::str("_bot")) : printed(atom.ptr());
    nb::object pol = check(PyObject_Str(getattr(lit, S.names.polarity).ptr()));
    nb::object pre = check(PyObject_Str(getattr(lit, S.names.prefix).ptr()));
    return check(PyUnicode_FromFormat("%U^%U:%U", text.ptr(), pol.ptr(), pre.ptr()));
}

// ---------------------------------------------------------------------------
// PrefixedClause

nb::object clause_literals(nb::handle self) { return getattr(self.ptr(), S.names.literals); }

Py_ssize_t clause_len(nb::handle self) {
    Py_ssize_t n = PyObject_Length(clause_literals(self).ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

nb::object clause_substitute(nb::handle self, nb::handle subst) {
    nb::object lits = as_list(clause_literals(self).ptr());
    nb::object out = check(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        nb::object l = vmethod(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), S.names.substitute, {subst.ptr()});
        check(PySet_Add(out.ptr(), l.ptr()) == 0);
    }
    return make_clause(check(PyFrozenSet_New(out.ptr())).ptr());
}

nb::object clause_union(nb::handle self, PyObject *which) {
    nb::object out = check(PySet_New(nullptr));
    nb::object lits = as_list(clause_literals(self).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        nb::object part = call_method(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), which);
        check(PyObject_CallMethod(out.ptr(), "update", "O", part.ptr()));
    }
    return out;
}

nb::object clause_text(nb::handle self) {
    nb::object lits = as_list(clause_literals(self).ptr());
    if (PyList_GET_SIZE(lits.ptr()) == 0) return nb::str("[]");
    nb::object texts = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        check(PyList_Append(texts.ptr(), text_method(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), S.names.to_string).ptr()) == 0);
    }
    check(PyList_Sort(texts.ptr()) == 0);
    nb::object body = join(", ", texts);
    return check(PyUnicode_FromFormat("[ %U ]", body.ptr()));
}

// ---------------------------------------------------------------------------
// Steps and results

nb::object subst_dict(PyObject *subst) { return call_method(nb::handle(subst), S.names.to_dict); }

nb::object step_to_dict(nb::handle self) {
    nb::dict d;
    d["id"] = getattr(self.ptr(), S.names.id);
    d["rule"] = getattr(self.ptr(), S.names.rule_name);
    d["premises"] = as_list(getattr(self.ptr(), S.names.premise_ids).ptr());
    d["clause"] = call_method(getattr(self.ptr(), S.names.clause), S.names.to_string);
    d["substitution"] = subst_dict(getattr(self.ptr(), S.names.substitution).ptr());
    return d;
}

// The printer's results for formulas, in order; `as_text` requires str.
nb::object texts_of(PyObject *formulas, bool as_text = false) {
    nb::object items = as_list(formulas);
    nb::object out = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *f = PyList_GET_ITEM(items.ptr(), i);
        check(PyList_Append(out.ptr(), (as_text ? printed(f) : text_of(f)).ptr()) == 0);
    }
    return out;
}

nb::object result_to_dict(nb::handle self) {
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target"] = text_of(getattr(self.ptr(), S.names.target).ptr());
    d["premises"] = texts_of(getattr(self.ptr(), S.names.premises).ptr());
    d["multiplicity"] = getattr(self.ptr(), S.names.multiplicity);
    d["empty_clause_id"] = getattr(self.ptr(), S.names.empty_clause_id);
    d["substitution"] = subst_dict(getattr(self.ptr(), S.names.substitution).ptr());
    nb::list steps;
    nb::object items = as_list(getattr(self.ptr(), S.names.steps).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        steps.append(call_method(nb::handle(PyList_GET_ITEM(items.ptr(), i)), S.names.to_dict));
    }
    d["steps"] = steps;
    return d;
}

void add_line(nb::handle lines, nb::handle line) { check(PyList_Append(lines.ptr(), line.ptr()) == 0); }

nb::object str_of(PyObject *o) { return check(PyObject_Str(o)); }

// The "  sigma(V) = c1.V2" lines of a substitution's mapping.
void substitution_lines(nb::handle lines, PyObject *subst) {
    nb::object mapping = getattr(subst, S.names.mapping);
    if (!is_true(mapping)) return;
    add_line(lines, nb::str("Prefix Substitution:"));
    nb::object items = as_list(call_method(mapping, S.names.items).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, value] = morvane::py::pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object var = getattr(key.ptr(), S.names.name);
        nb::object word = as_list(value.ptr());
        nb::object names = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(word.ptr()); ++j) {
            tick();
            check(PyList_Append(names.ptr(), getattr(PyList_GET_ITEM(word.ptr(), j), S.names.name).ptr()) == 0);
        }
        nb::object w = join(".", names);
        add_line(lines, check(PyUnicode_FromFormat("  sigma(%U) = %U", str_of(var.ptr()).ptr(), w.ptr())));
    }
}

nb::object result_to_string(nb::handle self) {
    nb::object lines = check(PyList_New(0));
    add_line(lines, nb::str("=== Prefixed Resolution Proof (IPC) ==="));
    add_line(lines, check(PyUnicode_FromFormat("Target: %U", printed(getattr(self.ptr(), S.names.target).ptr()).ptr())));
    nb::object premises = getattr(self.ptr(), S.names.premises);
    if (is_true(premises)) {
        nb::object t = join(", ", texts_of(premises.ptr(), true));
        add_line(lines, check(PyUnicode_FromFormat("Premises: %U", t.ptr())));
    }
    bool valid = is_true(getattr(self.ptr(), S.names.is_valid));
    add_line(lines, nb::str(valid ? "Status: VALID (Intuitionistically Proven)" : "Status: UNPROVABLE"));
    add_line(lines, check(PyUnicode_FromFormat("Multiplicity: %U", str_of(getattr(self.ptr(), S.names.multiplicity).ptr()).ptr())));
    nb::object steps = as_list(getattr(self.ptr(), S.names.steps).ptr());
    if (PyList_GET_SIZE(steps.ptr()) > 0) {
        add_line(lines, nb::str("Derivation Steps:"));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(steps.ptr()); ++i) {
            tick();
            PyObject *s = PyList_GET_ITEM(steps.ptr(), i);
            nb::object ids = getattr(s, S.names.premise_ids);
            nb::object tail = is_true(ids) ? check(PyUnicode_FromFormat(" from %U", join(", ", ids).ptr())) : nb::object(nb::str(""));
            nb::object clause_txt = text_method(getattr(s, S.names.clause), S.names.to_string);
            add_line(lines, check(PyUnicode_FromFormat("  [%U] %U (%U%U)", str_of(getattr(s, S.names.id).ptr()).ptr(),
                                                       clause_txt.ptr(), str_of(getattr(s, S.names.rule_name).ptr()).ptr(),
                                                       tail.ptr())));
        }
    }
    substitution_lines(lines, getattr(self.ptr(), S.names.substitution).ptr());
    return join("\n", lines);
}

nb::object translation_to_dict(nb::handle self) {
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target_ipc"] = text_of(getattr(self.ptr(), S.names.target_ipc).ptr());
    d["premises_ipc"] = texts_of(getattr(self.ptr(), S.names.premises_ipc).ptr());
    d["target_fol"] = text_of(getattr(self.ptr(), S.names.target_fol).ptr());
    d["premises_fol"] = texts_of(getattr(self.ptr(), S.names.premises_fol).ptr());
    d["frame_axioms"] = texts_of(getattr(self.ptr(), S.names.frame_axioms).ptr());
    d["has_proof_dag"] = !getattr(self.ptr(), S.names.proof_dag).is_none();
    return d;
}

nb::object translation_to_string(nb::handle self) {
    nb::object lines = check(PyList_New(0));
    add_line(lines, nb::str("=== Relational Translation Resolution Proof (IPC -> FOL) ==="));
    add_line(lines, check(PyUnicode_FromFormat("Target (IPC): %U", printed(getattr(self.ptr(), S.names.target_ipc).ptr()).ptr())));
    nb::object premises = getattr(self.ptr(), S.names.premises_ipc);
    if (is_true(premises))
        add_line(lines, check(PyUnicode_FromFormat("Premises (IPC): %U", join(", ", texts_of(premises.ptr(), true)).ptr())));
    add_line(lines, check(PyUnicode_FromFormat("Target (FOL): %U", printed(getattr(self.ptr(), S.names.target_fol).ptr()).ptr())));
    bool valid = is_true(getattr(self.ptr(), S.names.is_valid));
    add_line(lines, nb::str(valid ? "Status: VALID (Proven via FOL Superposition/Resolution)" : "Status: UNPROVABLE"));
    Py_ssize_t axioms = PyObject_Length(getattr(self.ptr(), S.names.frame_axioms).ptr());
    if (axioms < 0) throw nb::python_error();
    add_line(lines, check(PyUnicode_FromFormat("Frame Axioms Count: %zd", axioms)));
    nb::object dag = getattr(self.ptr(), S.names.proof_dag);
    if (!dag.is_none()) {
        Py_ssize_t n = PyObject_Length(getattr(dag.ptr(), S.names.steps).ptr());
        if (n < 0) throw nb::python_error();
        add_line(lines, check(PyUnicode_FromFormat("Reconstructed Proof Steps: %zd", n)));
    }
    return join("\n", lines);
}

// ---------------------------------------------------------------------------
// Prefixed clausification

// The normalised premises, in order, as a new list: none when `premises` is
// None or empty (any value whose truth value is false).
nb::object normalized_list(nb::handle premises) {
    nb::object normalize = loaded(S.names.normalize_formula);
    nb::object out = check(PyList_New(0));
    if (!is_true(premises)) return out;
    nb::object it = check(PyObject_GetIter(premises.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(p);
        tick();
        check(PyList_Append(out.ptr(), call1(normalize, p).ptr()) == 0);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::object clausify_prefixed(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    nb::object mult = int_value(multiplicity.ptr(), "multiplicity", 1);
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyps = normalized_list(premises);
    nb::object tree = vcall(loaded(S.names.FormulaTree), {goal.ptr(), hyps.ptr(), mult.ptr()}, S.kw_tree);
    nb::object paths = as_list(call_method(tree, S.names.get_paths).ptr());
    nb::object clauses = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths.ptr()); ++i) {
        nb::object path = as_list(PyList_GET_ITEM(paths.ptr(), i));
        nb::object seen = check(PySet_New(nullptr));
        nb::object order = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(path.ptr()); ++j) {
            tick();
            PyObject *pos = PyList_GET_ITEM(path.ptr(), j);
            nb::object lit = make_literal(getattr(pos, S.names.prefix).ptr(), getattr(pos, S.names.polarity).ptr(),
                                          getattr(pos, S.names.formula).ptr());
            int known = PySet_Contains(seen.ptr(), lit.ptr());
            if (known < 0) throw nb::python_error();
            if (known) continue;
            check(PySet_Add(seen.ptr(), lit.ptr()) == 0);
            check(PyList_Append(order.ptr(), lit.ptr()) == 0);
        }
        nb::object set = check(PyFrozenSet_New(order.ptr()));
        check(PyList_Append(clauses.ptr(), make_clause(set.ptr(), check(PyList_AsTuple(order.ptr())).ptr()).ptr()) == 0);
    }
    return nb::make_tuple(clauses, tree);
}

// ---------------------------------------------------------------------------
// Binary resolution and factoring

nb::object start_subst(nb::handle subst) {
    return subst.is_none() ? empty_subst() : call_method(subst, S.names.copy);
}

// The unifiers of two prefixes under `start` that count: all of them, or
// the admissible ones when a tree is given.
std::vector<nb::object> counted_unifiers(PyObject *p1, PyObject *p2, PyObject *start, nb::handle tree) {
    nb::object unifiers = vcall(loaded(S.names.unify_prefixes), {p1, p2, start});
    nb::object items = as_list(unifiers.ptr());
    std::vector<nb::object> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *u = PyList_GET_ITEM(items.ptr(), i);
        if (!tree.is_none() && !is_true(vcall(loaded(S.names.is_admissible), {tree.ptr(), u}))) continue;
        out.push_back(nb::borrow(u));
    }
    return out;
}

// A clause of `lits` each instantiated by `u`.
nb::object instantiated(const std::vector<PyObject *> &lits, PyObject *u) {
    nb::object out = check(PySet_New(nullptr));
    for (PyObject *l : lits) {
        tick();
        check(PySet_Add(out.ptr(), vmethod(nb::handle(l), S.names.substitute, {u}).ptr()) == 0);
    }
    return make_clause(check(PyFrozenSet_New(out.ptr())).ptr());
}

bool polarities_differ(PyObject *a, PyObject *b) {
    int r = PyObject_RichCompareBool(getattr(a, S.names.polarity).ptr(), getattr(b, S.names.polarity).ptr(), Py_NE);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

bool same_atom(PyObject *a, PyObject *b) {
    return equal(getattr(a, S.names.atom).ptr(), getattr(b, S.names.atom).ptr());
}

nb::object resolve_prefixed_clauses(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object l1s = as_list(clause_literals(c1).ptr()), l2s = as_list(clause_literals(c2).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l1s.ptr()); ++i) {
        PyObject *l1 = PyList_GET_ITEM(l1s.ptr(), i);
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(l2s.ptr()); ++j) {
            tick();
            PyObject *l2 = PyList_GET_ITEM(l2s.ptr(), j);
            if (!same_atom(l1, l2) || !polarities_differ(l1, l2)) continue;
            auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                             start.ptr(), tree);
            if (unifiers.empty()) continue;
            // The other literals of both clauses, each once.
            std::vector<PyObject *> rest;
            nb::object seen = check(PySet_New(nullptr));
            auto keep = [&](nb::handle lits, PyObject *skip) {
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(lits.ptr()); ++k) {
                    tick();
                    PyObject *l = PyList_GET_ITEM(lits.ptr(), k);
                    if (equal(l, skip)) continue;
                    int in = PySet_Contains(seen.ptr(), l);
                    if (in < 0) throw nb::python_error();
                    if (in) continue;
                    check(PySet_Add(seen.ptr(), l) == 0);
                    rest.push_back(l);
                }
            };
            keep(l1s, l1);
            keep(l2s, l2);
            for (auto &u : unifiers)
                check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
        }
    }
    return results;
}

nb::object factor_prefixed_clause(nb::handle clause, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object lits = as_list(clause_literals(clause).ptr());
    Py_ssize_t n = PyList_GET_SIZE(lits.ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        for (Py_ssize_t j = i + 1; j < n; ++j) {
            tick();
            PyObject *l1 = PyList_GET_ITEM(lits.ptr(), i), *l2 = PyList_GET_ITEM(lits.ptr(), j);
            if (!same_atom(l1, l2) || polarities_differ(l1, l2)) continue;
            auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                             start.ptr(), tree);
            std::vector<PyObject *> rest;
            for (Py_ssize_t k = 0; k < n; ++k) {
                tick();
                if (!equal(PyList_GET_ITEM(lits.ptr(), k), l2)) rest.push_back(PyList_GET_ITEM(lits.ptr(), k));
            }
            for (auto &u : unifiers)
                check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
        }
    return results;
}

// ---------------------------------------------------------------------------
// The prefixed search: problems read from Python clauses or built from the
// native tree, and the Python objects of the derivation found.

// Literals and clauses numbered for the engine, with the Python objects
// that stand for the symbols and literals.
struct Prepared {
    rs::Problem problem;
    px::Kinds kinds;
    px::Ordering ordering;
    std::vector<nb::object> symbol_objs;   // by symbol (filled lazily for native trees)
    std::vector<nb::object> literal_objs;  // by literal
};

struct WordHash {
    std::size_t operator()(const px::Word &w) const {
        std::uint64_t h = 1469598103934665603ULL;
        for (px::Sym s : w) h = (h ^ s) * 1099511628211ULL;
        return std::size_t(h);
    }
};

// Numbers words and literals by content.
class Numbering {
  public:
    explicit Numbering(rs::Problem &p) : p_(p) {}
    std::uint32_t word(const px::Word &w) {
        auto [it, fresh] = words_.emplace(w, std::uint32_t(p_.words.size()));
        if (fresh) p_.words.push_back(w);
        return it->second;
    }
    // The literal's number, and whether it is new.
    std::pair<std::uint32_t, bool> literal(const rs::Literal &l) {
        std::uint64_t key = (std::uint64_t(l.word) << 32) ^ (std::uint64_t(l.atom) << 8) ^ l.polarity;
        auto range = literals_.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            const rs::Literal &k = p_.literals[it->second];
            if (k.word == l.word && k.atom == l.atom && k.polarity == l.polarity) return {it->second, false};
        }
        std::uint32_t id = std::uint32_t(p_.literals.size());
        p_.literals.push_back(l);
        literals_.emplace(key, id);
        return {id, true};
    }

  private:
    rs::Problem &p_;
    std::unordered_map<px::Word, std::uint32_t, WordHash> words_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> literals_;
};

// Numbers Python values by equality.
class ByEquality {
  public:
    ByEquality() : dict_(check(PyDict_New())) {}
    // (number, whether it is new)
    std::pair<std::uint32_t, bool> of(PyObject *o) {
        PyObject *found = PyDict_GetItemWithError(dict_.ptr(), o);
        if (found) return {std::uint32_t(PyLong_AsUnsignedLong(found)), false};
        if (PyErr_Occurred()) throw nb::python_error();
        std::uint32_t id = next_++;
        check(PyDict_SetItem(dict_.ptr(), o, new_int(id).ptr()) == 0);
        return {id, true};
    }

  private:
    nb::object dict_;
    std::uint32_t next_ = 0;
};

// The problem of Python clauses and a Python tree.
void prepare_from_python(Prepared &pr, PyObject *clauses, PyObject *tree) {
    ByEquality symbols, polarities, atoms;
    Numbering numbering(pr.problem);
    auto symbol = [&](PyObject *o) {
        auto [id, fresh] = symbols.of(o);
        if (fresh) {
            pr.symbol_objs.push_back(nb::borrow(o));
            pr.kinds.push_back(isinstance(o, S.px->variable_cls) ? px::VARIABLE
                               : isinstance(o, S.px->constant_cls) ? px::CONSTANT
                                                                    : px::OTHER);
        }
        return px::Sym(id);
    };
    std::vector<std::uint32_t> lits;
    px::Word w;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses); ++i) {
        nb::object order = ordered_literals(PyList_GET_ITEM(clauses, i));
        nb::object items = as_list(order.ptr());
        lits.clear();
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.ptr()); ++j) {
            tick();
            PyObject *lo = PyList_GET_ITEM(items.ptr(), j);
            nb::object syms = as_list(getattr(getattr(lo, S.names.prefix).ptr(), S.names.symbols).ptr());
            w.clear();
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(syms.ptr()); ++k) w.push_back(symbol(PyList_GET_ITEM(syms.ptr(), k)));
            nb::object pol = getattr(lo, S.names.polarity), atom = getattr(lo, S.names.atom);
            rs::Literal l{numbering.word(w), polarities.of(pol.ptr()).first, atoms.of(atom.ptr()).first,
                          equal(pol.ptr(), S.one), is_falsum(atom.ptr())};
            auto [id, fresh] = numbering.literal(l);
            if (fresh) pr.literal_objs.push_back(nb::borrow(lo));
            if (std::find(lits.begin(), lits.end(), id) == lits.end()) lits.push_back(id);
        }
        pr.problem.add_clause(lits);
    }
    // The tree order: each symbol before the symbols made directly under it.
    std::vector<std::pair<px::Sym, px::Sym>> edges;
    nb::object order = getattr(tree, S.names.tree_order);
    nb::object items = as_list(call_method(order, S.names.items).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        auto [key, value] = morvane::py::pair(PyList_GET_ITEM(items.ptr(), i));
        px::Sym parent = symbol(key.ptr());
        nb::object kids = as_list(value.ptr());
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(kids.ptr()); ++k)
            edges.emplace_back(parent, symbol(PyList_GET_ITEM(kids.ptr(), k)));
    }
    pr.ordering.reset(pr.kinds.size());
    for (auto &[a, b] : edges) pr.ordering.add_edge(a, b);
    pr.problem.kinds = &pr.kinds;
    pr.problem.ordering = &pr.ordering;
}

nb::object subst_object(Prepared &pr, const px::Subst &s) {
    nb::object mapping = check(PyDict_New());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto w = s.value(i);
        tick(1 + std::uint32_t(w.size()));
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), pr.symbol_objs[w[j]].inc_ref().ptr());
        check(PyDict_SetItem(mapping.ptr(), pr.symbol_objs[s.var(i)].ptr(), t.ptr()) == 0);
    }
    return new_subst(mapping.ptr());
}

nb::object step_id(const char *stem, unsigned long long n) { return check(PyUnicode_FromFormat("%s%llu", stem, n)); }

nb::object new_step(PyObject *id, PyObject *rule, PyObject *premise_ids, PyObject *clause, PyObject *subst,
                    PyObject *parents) {
    return S.step({id, rule, premise_ids, clause, subst, parents});
}

// The result of a successful search over `clauses` (Python clause objects).
nb::object build_result(Prepared &pr, const rs::Search &search, PyObject *target, PyObject *premises,
                        PyObject *clauses, PyObject *multiplicity) {
    nb::object steps = check(PyList_New(0));
    std::vector<nb::object> init_ids;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses); ++i) {
        tick();
        init_ids.push_back(step_id("init_", (unsigned long long)(i + 1)));
        nb::object empty_ids = check(PyTuple_New(0));
        check(PyList_Append(steps.ptr(), new_step(init_ids.back().ptr(), S.names.initial, empty_ids.ptr(),
                                                  PyList_GET_ITEM(clauses, i), empty_subst().ptr(), Py_None).ptr()) == 0);
    }
    nb::object last_subst;
    for (const rs::Step &st : search.steps()) {
        tick();
        last_subst = subst_object(pr, st.subst);
        nb::object ids = nb::make_tuple(init_ids[st.clause]);
        nb::object pair = nb::make_tuple(pr.literal_objs[st.pair.positive], pr.literal_objs[st.pair.negative]);
        check(PyList_Append(steps.ptr(), new_step(step_id("s", st.number).ptr(), S.names.resolution, ids.ptr(),
                                                  empty_clause().ptr(), last_subst.ptr(), pair.ptr()).ptr()) == 0);
    }
    nb::object final_subst = last_subst.is_valid() ? last_subst : subst_object(pr, search.substitution());
    Py_ssize_t n = PyList_GET_SIZE(steps.ptr());
    nb::object ids = check(PyTuple_New(std::min<Py_ssize_t>(n, 2)));
    for (Py_ssize_t i = std::max<Py_ssize_t>(0, n - 2), k = 0; i < n; ++i, ++k)
        PyTuple_SET_ITEM(ids.ptr(), k, getattr(PyList_GET_ITEM(steps.ptr(), i), S.names.id).release().ptr());
    nb::object final_id = step_id("s", search.final_number());
    check(PyList_Append(steps.ptr(), new_step(final_id.ptr(), S.names.empty_clause, ids.ptr(), empty_clause().ptr(),
                                              final_subst.ptr(), Py_None).ptr()) == 0);
    return S.result({Py_True, target, premises, check(PyList_AsTuple(steps.ptr())).ptr(), final_id.ptr(),
                     final_subst.ptr(), multiplicity});
}

// Runs the engine on a prepared problem; the outcome, with a Python error
// set for the failures that raise.
morvane::Outcome run_search(rs::Search &search) {
    morvane::Outcome outcome;
    {
        morvane::Unlocked unlocked;
        try {
            outcome = search.run();
        } catch (const std::bad_alloc &) {
            outcome = morvane::Outcome::OutOfMemory;
        }
    }
    if (outcome == morvane::Outcome::OutOfMemory) {
        morvane::raise_does_not_fit("the branch of the prefixed resolution search");
        throw nb::python_error();
    }
    if (outcome != morvane::Outcome::Proved && outcome != morvane::Outcome::Failed) {
        morvane::raise_for(outcome, " in the prefixed resolution search");
        throw nb::python_error();
    }
    return outcome;
}

// The proof at one multiplicity, searched on the native tree, or None.
nb::object engine_prove(const mx::Formulas &f, PyObject *goal, PyObject *premises, long long mult) {
    mx::Tree tree;
    if (!S.mx->build(&f, std::uint64_t(mult), tree)) throw nb::python_error();
    std::vector<mx::Node> nodes = mx::nodes_of(tree);
    double count, entries;
    mx::measure(nodes, tree.children, tree.root, count, entries);
    // The paths, the clauses made of them and the search's tables.
    if (!morvane::memory_fits(count * 12 + entries * 8 + rs::Search::footprint(count, entries))) {
        PyErr_SetString(PyExc_MemoryError, "the clauses of this formula tree do not fit in memory");
        throw nb::python_error();
    }
    morvane::Budget budget(morvane::signal_poll());
    mx::Paths paths;
    Prepared pr;
    std::vector<std::uint32_t> literal_leaf;
    // The paths, numbered into clauses, are Python-free work that grows with
    // the multiplicity: done without the lock, counted against the budget.
    auto list_clauses = [&]() -> bool {
        if (!mx::build(nodes, tree.children, tree.root, budget, paths)) return false;
        // Literals by (prefix word, polarity, atom), each clause's in path order.
        pr.kinds = tree.kinds;
        pr.ordering.reset(pr.kinds.size());
        for (auto &[a, b] : tree.edges) pr.ordering.add_edge(a, b);
        pr.ordering.set_acyclic(true);
        pr.problem.kinds = &pr.kinds;
        pr.problem.ordering = &pr.ordering;
        Numbering numbering(pr.problem);
        std::vector<std::uint32_t> leaf_literal(tree.leaves.size());
        const std::vector<std::uint32_t> leaf_atom = f.leaf_atoms(tree);
        const std::vector<std::uint8_t> leaf_falsum = f.leaf_falsum(tree);
        for (std::size_t li = 0; li < tree.leaves.size(); ++li) {
            if (!budget.spend()) return false;
            const mx::Position &pos = tree.positions[tree.leaves[li]];
            auto word = tree.prefix(pos.prefix);
            rs::Literal l{numbering.word(px::Word(word.begin(), word.end())), pos.polarity, leaf_atom[li],
                          pos.polarity == 1, leaf_falsum[li] != 0};
            auto [id, fresh] = numbering.literal(l);
            if (fresh) literal_leaf.push_back(std::uint32_t(li));
            leaf_literal[li] = id;
        }
        std::vector<std::uint32_t> lits;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!budget.spend(1 + paths[i].size())) return false;
            lits.clear();
            for (std::uint32_t leaf : paths[i]) {
                std::uint32_t id = leaf_literal[leaf];
                if (std::find(lits.begin(), lits.end(), id) == lits.end()) lits.push_back(id);
            }
            pr.problem.add_clause(lits);
        }
        return true;
    };
    bool listed;
    {
        morvane::Unlocked unlocked;
        try {
            listed = list_clauses();
        } catch (const std::bad_alloc &) {
            budget.stop(morvane::Outcome::OutOfMemory);
            listed = false;
        }
    }
    if (!listed) {
        if (budget.outcome() == morvane::Outcome::OutOfMemory) morvane::raise_does_not_fit("the clauses of this formula tree");
        else morvane::raise_for(budget.outcome(), " while listing the clauses");
        throw nb::python_error();
    }
    rs::Search search(pr.problem, budget);
    if (run_search(search) == morvane::Outcome::Failed) return nb::none();

    // The Python objects of this multiplicity's clauses (and their initial
    // steps), about a kilobyte a clause.  The collector waits until they are
    // all made: it would otherwise traverse them again and again as they grow.
    morvane::GcPause pause;
    if (!morvane::memory_fits(count * 1024 + entries * 32)) {
        PyErr_SetString(PyExc_MemoryError, "the derivation found has more initial clauses than fit in memory");
        throw nb::python_error();
    }
    for (std::size_t s = 0; s < pr.kinds.size(); ++s) {
        tick();
        pr.symbol_objs.push_back(check(S.px->new_symbol(pr.kinds[s] == px::VARIABLE, tree.number[s])));
    }
    std::vector<nb::object> prefixes;
    for (const px::Word &w : pr.problem.words) {
        tick(1 + std::uint32_t(w.size()));
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j) PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), pr.symbol_objs[w[j]].inc_ref().ptr());
        prefixes.push_back(check(S.px->new_prefix(t.ptr())));
    }
    for (std::size_t id = 0; id < pr.problem.literals.size(); ++id) {
        tick();
        const rs::Literal &l = pr.problem.literals[id];
        const mx::Position &pos = tree.positions[tree.leaves[literal_leaf[id]]];
        pr.literal_objs.push_back(make_literal(prefixes[l.word].ptr(), l.one ? S.one : S.zero, f.formulas[pos.node]));
    }
    nb::object clauses = check(PyList_New(0));
    for (std::size_t i = 0; i < pr.problem.clauses(); ++i) {
        auto c = pr.problem.clause(i);
        tick(1 + std::uint32_t(c.size()));
        nb::object order = check(PyTuple_New(Py_ssize_t(c.size())));
        for (std::size_t j = 0; j < c.size(); ++j) PyTuple_SET_ITEM(order.ptr(), Py_ssize_t(j), pr.literal_objs[c[j]].inc_ref().ptr());
        nb::object set = check(PyFrozenSet_New(order.ptr()));
        check(PyList_Append(clauses.ptr(), make_clause(set.ptr(), order.ptr()).ptr()) == 0);
    }
    return build_result(pr, search, goal, premises, clauses.ptr(), new_int(mult).ptr());
}

// The search of `_search_refutation` over Python objects, one level per
// call, calling the module's unification, admissibility test and falsum
// test as it binds them now.
class StepSearch {
  public:
    StepSearch(nb::handle tree) : tree_(tree) {}

    bool closed(PyObject *clause, PyObject *subst) {
        nb::object inst = vmethod(nb::handle(clause), S.names.substitute, {subst});
        nb::object lits = as_list(clause_literals(inst).ptr());
        Py_ssize_t n = PyList_GET_SIZE(lits.ptr());
        nb::object falsum_test = loaded(S.names.falsum_test);
        for (Py_ssize_t i = 0; i < n; ++i) {
            tick();
            PyObject *l = PyList_GET_ITEM(lits.ptr(), i);
            if (is_true(call1(falsum_test, getattr(l, S.names.atom).ptr())) && equal(getattr(l, S.names.polarity).ptr(), S.one))
                return true;
        }
        for (Py_ssize_t i = 0; i < n; ++i)
            for (Py_ssize_t j = i + 1; j < n; ++j) {
                tick();
                PyObject *a = PyList_GET_ITEM(lits.ptr(), i), *b = PyList_GET_ITEM(lits.ptr(), j);
                if (same_atom(a, b) && polarities_differ(a, b) &&
                    equal(getattr(a, S.names.prefix).ptr(), getattr(b, S.names.prefix).ptr()))
                    return true;
            }
        return false;
    }

    std::vector<std::pair<nb::object, nb::object>> candidates(PyObject *clause) {
        nb::object lits = as_list(ordered_literals(clause).ptr());
        std::vector<std::pair<nb::object, nb::object>> out;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i)
            for (Py_ssize_t j = i + 1; j < PyList_GET_SIZE(lits.ptr()); ++j) {
                tick();
                PyObject *a = PyList_GET_ITEM(lits.ptr(), i), *b = PyList_GET_ITEM(lits.ptr(), j);
                if (!same_atom(a, b) || !polarities_differ(a, b)) continue;
                if (equal(getattr(a, S.names.polarity).ptr(), S.one)) out.emplace_back(nb::borrow(a), nb::borrow(b));
                else out.emplace_back(nb::borrow(b), nb::borrow(a));
            }
        return out;
    }

    // entries: (clause, id); returns (steps, final id, subst) or None.
    nb::object backtrack(const std::vector<std::pair<nb::object, nb::object>> &remaining, nb::handle subst,
                         nb::handle steps, long long counter) {
        morvane::StackGuard guard(" in the prefixed resolution search");
        if (!guard) throw nb::python_error();
        check(morvane::signals_ok());
        std::vector<std::pair<nb::object, nb::object>> open;
        for (auto &e : remaining)
            if (!closed(e.first.ptr(), subst.ptr())) open.push_back(e);
        if (open.empty()) {
            if (!is_true(vcall(loaded(S.names.is_admissible), {tree_.ptr(), subst.ptr()}))) return nb::none();
            Py_ssize_t n = PyList_GET_SIZE(steps.ptr());
            nb::object ids = check(PyTuple_New(std::min<Py_ssize_t>(n, 2)));
            for (Py_ssize_t i = std::max<Py_ssize_t>(0, n - 2), k = 0; i < n; ++i, ++k)
                PyTuple_SET_ITEM(ids.ptr(), k, getattr(PyList_GET_ITEM(steps.ptr(), i), S.names.id).release().ptr());
            nb::object id = step_id("s", (unsigned long long)(counter + 1));
            nb::object all = as_list(steps.ptr());
            check(PyList_Append(all.ptr(), new_step(id.ptr(), S.names.empty_clause, ids.ptr(), empty_clause().ptr(),
                                                    subst.ptr(), Py_None).ptr()) == 0);
            return nb::make_tuple(all, id, subst);
        }
        std::vector<std::pair<std::size_t, std::size_t>> keyed;
        for (std::size_t i = 0; i < open.size(); ++i) keyed.emplace_back(candidates(open[i].first.ptr()).size(), i);
        std::stable_sort(keyed.begin(), keyed.end(), [](auto &a, auto &b) { return a.first < b.first; });
        auto &selected = open[keyed[0].second];
        std::vector<std::pair<nb::object, nb::object>> rest;
        for (std::size_t i = 1; i < keyed.size(); ++i) rest.push_back(open[keyed[i].second]);
        auto cands = candidates(selected.first.ptr());
        long long n = counter;
        for (auto &[pos, neg] : cands) {
            nb::object unifiers = vcall(loaded(S.names.unify_prefixes),
                                        {getattr(pos.ptr(), S.names.prefix).ptr(), getattr(neg.ptr(), S.names.prefix).ptr(),
                                         subst.ptr()});
            nb::object items = as_list(unifiers.ptr());
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.ptr()); ++k) {
                PyObject *tau = PyList_GET_ITEM(items.ptr(), k);
                if (!is_true(vcall(loaded(S.names.is_admissible), {tree_.ptr(), tau}))) continue;
                ++n;
                nb::object more = as_list(steps.ptr());
                nb::object ids = nb::make_tuple(selected.second);
                check(PyList_Append(more.ptr(), new_step(step_id("s", (unsigned long long)n).ptr(), S.names.resolution,
                                                         ids.ptr(), empty_clause().ptr(), tau,
                                                         nb::make_tuple(pos, neg).ptr()).ptr()) == 0);
                nb::object found = backtrack(rest, nb::handle(tau), more, n);
                if (!found.is_none()) return found;
            }
        }
        return nb::none();
    }

  private:
    nb::handle tree_;
};

bool uses_loaded(PyObject *name, PyObject *original) {
    PyObject *v = PyDict_GetItemWithError(S.module_dict, name);
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v == original;
}

// Whether the searches may run on native data: the module still binds the
// formula tree, unification, the admissibility test, the normalisation and
// the falsum test it loaded.
bool natives_in_place() {
    return uses_loaded(S.names.FormulaTree, S.orig_tree) && uses_loaded(S.names.unify_prefixes, S.orig_unify) &&
           uses_loaded(S.names.is_admissible, S.orig_admissible) &&
           uses_loaded(S.names.normalize_formula, S.orig_normalize) &&
           uses_loaded(S.names.falsum_test, S.orig_falsum_test);
}

nb::object search_refutation(nb::handle self, nb::handle target, nb::handle premises, nb::handle initial_clauses,
                             nb::handle tree, nb::handle multiplicity) {
    (void)self;
    nb::object mult = int_value(multiplicity.ptr(), "multiplicity");
    check_type(premises.ptr(), &PyTuple_Type, "premises", "tuple", false);
    check_type(initial_clauses.ptr(), &PyList_Type, "initial_clauses", "list", false);
    nb::object clauses = as_list(initial_clauses.ptr());
    if (natives_in_place()) {
        Prepared pr;
        prepare_from_python(pr, clauses.ptr(), tree.ptr());
        morvane::Budget budget(morvane::signal_poll());
        rs::Search search(pr.problem, budget);
        if (run_search(search) == morvane::Outcome::Failed) return nb::none();
        return build_result(pr, search, target.ptr(), premises.ptr(), clauses.ptr(), mult.ptr());
    }
    // Step by step over the Python objects.
    nb::object steps = check(PyList_New(0));
    std::vector<std::pair<nb::object, nb::object>> entries;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses.ptr()); ++i) {
        tick();
        nb::object id = step_id("init_", (unsigned long long)(i + 1));
        PyObject *c = PyList_GET_ITEM(clauses.ptr(), i);
        check(PyList_Append(steps.ptr(), new_step(id.ptr(), S.names.initial, check(PyTuple_New(0)).ptr(), c,
                                                  empty_subst().ptr(), Py_None).ptr()) == 0);
        entries.emplace_back(nb::borrow(c), id);
    }
    StepSearch search(tree);
    nb::object outcome = search.backtrack(entries, empty_subst(), steps, (long long)PyList_GET_SIZE(clauses.ptr()));
    if (outcome.is_none()) return outcome;
    nb::object parts = as_list(outcome.ptr());
    nb::object all = check(PyList_AsTuple(PyList_GET_ITEM(parts.ptr(), 0)));
    return S.result({Py_True, target.ptr(), premises.ptr(), all.ptr(), PyList_GET_ITEM(parts.ptr(), 1),
                     PyList_GET_ITEM(parts.ptr(), 2), mult.ptr()});
}

bool is_native_search(nb::handle self) {
    return morvane::py::uses_native(self, S.names.search_refutation, S.native_search);
}

nb::object prefixed_prove(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyp_tuple = check(PyList_AsTuple(normalized_list(premises).ptr()));
    long long bound = int_arg(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity");
    const bool native = is_native_search(self) && natives_in_place();
    mx::FormulasOwner formulas{S.mx};
    if (native && bound >= 1) {
        nb::object premise_list = as_list(hyp_tuple.ptr());
        formulas.f = S.mx->read(goal.ptr(), premise_list.ptr(), true);
        if (!formulas.f) throw nb::python_error();
    }
    for (long long m = 1; m <= bound; ++m) {
        // The bound may be far beyond what a search can reach.
        check(morvane::pause_ok());
        if (native) {
            nb::object r = engine_prove(*formulas.f, goal.ptr(), hyp_tuple.ptr(), m);
            if (!r.is_none()) return r;
            continue;
        }
        nb::object mult = new_int(m);
        nb::object made = clausify_prefixed(goal, hyp_tuple, mult);
        nb::object clauses = nb::borrow(PyTuple_GET_ITEM(made.ptr(), 0));
        if (!is_true(clauses)) continue;
        nb::object r = vmethod(self, S.names.search_refutation,
                               {goal.ptr(), hyp_tuple.ptr(), clauses.ptr(), PyTuple_GET_ITEM(made.ptr(), 1), mult.ptr()},
                               S.kw_search);
        if (!r.is_none()) return r;
    }
    return nb::none();
}

void prefixed_init(nb::handle self, nb::handle max_multiplicity, nb::handle max_steps) {
    nb::object m = int_value(max_multiplicity.ptr(), "max_multiplicity", 1);
    nb::object s = int_value(max_steps.ptr(), "max_steps", 1);
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, m.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, s.ptr()) == 0);
}

// ---------------------------------------------------------------------------
// Relational translation

nb::object node(PyObject *made) { return check(made); }

nb::object new_var(PyObject *id, PyObject *sort) { return node(S.ast->new_variable(id, S.ast->kind_individual, sort)); }
nb::object new_atom(PyObject *pred, PyObject *arity, std::initializer_list<PyObject *> args) {
    nb::object t = check(PyTuple_New(Py_ssize_t(args.size())));
    Py_ssize_t i = 0;
    for (PyObject *a : args) PyTuple_SET_ITEM(t.ptr(), i++, Py_NewRef(a));
    return node(S.ast->new_predicate_app(pred, arity, t.ptr()));
}
nb::object new_binary(int kind, PyObject *l, PyObject *r) { return node(S.ast->new_binary(kind, l, r)); }
nb::object new_forall(PyObject *v, PyObject *body) { return node(S.ast->new_quantifier(ast::FORALL, v, body)); }
nb::object accessibility(PyObject *s, PyObject *t) { return new_atom(S.names.R, S.two, {s, t}); }

// A fresh world variable: the counter's first element as its id, then the
// counter advanced in place.
nb::object draw_world(PyObject *counter, PyObject *sort) {
    PyObject *first = PyList_GetItem(counter, 0);
    if (!first) throw nb::python_error();
    nb::object id = nb::borrow(first);
    nb::object y = new_var(id.ptr(), sort);
    nb::object next = check(PyNumber_Add(id.ptr(), S.one));
    check(PyList_SetItem(counter, 0, next.release().ptr()) == 0);
    return y;
}

// The objects a translation makes, a lower bound of the bytes each takes,
// and the number of objects made between two looks at the memory left.
constexpr double kTranslatedBytes = 64;
constexpr std::uint64_t kTranslationLook = std::uint64_t(1) << 16;

// The number of objects the translation of `formula` makes (nodes and the
// argument tuples of atoms), with the module's own normalisation: every
// equivalence translates both sides twice, so a chain of them doubles the
// result at each level.  A subformula that occurs at several places of a
// shared formula is counted once and its count reused.  False with an
// exception set.
bool translation_size(PyObject *formula, double &out) {
    struct Policy {
        int enter(PyObject *node, int, double &leaf) {
            if (is_falsum(node) || is_verum(node)) return leaf = 0, morvane::walk::kLeaf;
            int kind = ast::kind_of(S.ast, node);
            if (kind == ast::PREDICATE_APP) return leaf = 2, morvane::walk::kLeaf;
            if (kind < ast::NOT || kind > ast::IFF) return leaf = 0, morvane::walk::kLeaf;
            return kind;
        }
        bool kids(PyObject *node, int kind, morvane::walk::Kids &k) {
            return morvane::walk::kids_of(node, kind, morvane::walk::Order::FREE, nullptr, k);
        }
        int child_ctx(int, Py_ssize_t) { return 0; }
        double start(int) { return 0; }
        bool combine(double &acc, const double &child) { return acc += child, true; }
        bool finish(int kind, double &acc) {
            // A world variable, its accessibility atom and tuple, the
            // quantifier and the implication (and the guard's conjunction);
            // an equivalence is the conjunction of two implications.
            if (kind == ast::NOT || kind == ast::IMPLIES) acc += 6;
            else if (kind == ast::IFF) acc = 2 * acc + 13;
            else acc += 1;
            return true;
        }
    } policy;
    return morvane::walk::fold(formula, policy, out);
}

[[noreturn]] void translation_does_not_fit(double objects) {
    char what[96];
    if (objects > 0 && std::isfinite(objects))
        std::snprintf(what, sizeof what, "the translation of this formula (%.0f nodes)", objects);
    else std::snprintf(what, sizeof what, "the translation of this formula");
    morvane::raise_does_not_fit(what);
    throw nb::python_error();
}

// translate_ipc_to_fol with an explicit stack: a frame translates one
// formula at one world; its children's results come back on `results`.
nb::object translate(PyObject *formula, PyObject *world, PyObject *counter) {
    // A translation far larger than memory is refused before it starts; one
    // whose size the module cannot tell (the normalisation was replaced)
    // is watched as it grows.
    nb::object normalize = loaded(S.names.normalize_formula);
    if (normalize.ptr() == S.orig_normalize) {
        double objects;
        check(translation_size(formula, objects));
        if (!morvane::memory_fits(objects * kTranslatedBytes)) translation_does_not_fit(objects);
    }
    std::uint64_t made = 0, next_look = kTranslationLook;
    enum Stage : std::uint8_t { START, SECOND, DONE, FORWARD };
    struct Frame {
        nb::object f, w, y, r, left;
        int kind = -1;
        Stage stage = START;
    };
    nb::object sort = loaded(S.names.Ind);
    std::vector<Frame> stack;
    std::vector<nb::object> results;
    morvane::Ticker ticker(1024);
    stack.push_back(Frame{nb::borrow(formula), nb::borrow(world)});
    auto child = [&](nb::object f, nb::object w) { stack.push_back(Frame{std::move(f), std::move(w)}); };
    while (!stack.empty()) {
        check(ticker.tick());
        if (++made > next_look) {
            // The translation may double again before the next look.
            next_look = 2 * made;
            if (!morvane::memory_fits(double(made) * kTranslatedBytes)) translation_does_not_fit(0);
        }
        Frame &fr = stack.back();
        if (fr.stage == START) {
            PyObject *f = fr.f.ptr();
            int kind = ast::kind_of(S.ast, f);
            nb::object out;
            if (is_falsum(f)) out = nb::borrow(S.falsum);
            else if (is_verum(f)) out = nb::borrow(S.verum);
            else if (kind == ast::PREDICATE_APP) out = new_atom(ast::as_node(f)->f[ast::PRED_SYM], S.one, {fr.w.ptr()});
            else if (kind < ast::NOT || kind > ast::IFF) out = fr.f;
            if (out.is_valid()) {
                stack.pop_back();
                results.push_back(std::move(out));
                continue;
            }
            fr.kind = kind;
            ast::Node *n = ast::as_node(f);
            switch (kind) {
                case ast::NOT: {
                    fr.y = draw_world(counter, sort.ptr());
                    fr.r = accessibility(fr.w.ptr(), fr.y.ptr());
                    fr.stage = DONE;
                    nb::object operand = nb::borrow(n->f[ast::OPERAND]), y = fr.y;
                    child(operand, y);
                    break;
                }
                case ast::AND:
                case ast::OR: {
                    fr.stage = SECOND;
                    nb::object left = nb::borrow(n->f[ast::LEFT]), w = fr.w;
                    child(left, w);
                    break;
                }
                case ast::IMPLIES: {
                    fr.y = draw_world(counter, sort.ptr());
                    fr.r = accessibility(fr.w.ptr(), fr.y.ptr());
                    fr.stage = SECOND;
                    nb::object left = nb::borrow(n->f[ast::LEFT]), y = fr.y;
                    child(left, y);
                    break;
                }
                default: {  // Iff: the normalised conjunction of the two implications
                    fr.stage = FORWARD;
                    nb::object normal = call1(loaded(S.names.normalize_formula), f), w = fr.w;
                    child(normal, w);
                    break;
                }
            }
            continue;
        }
        if (fr.stage == SECOND) {
            fr.left = std::move(results.back());
            results.pop_back();
            fr.stage = DONE;
            ast::Node *n = ast::as_node(fr.f.ptr());
            nb::object right = nb::borrow(n->f[ast::RIGHT]), w = fr.kind == ast::IMPLIES ? fr.y : fr.w;
            child(right, w);
            continue;
        }
        nb::object last = std::move(results.back());
        results.pop_back();
        nb::object out;
        if (fr.stage == FORWARD) {
            out = last;
        } else if (fr.kind == ast::NOT) {
            nb::object neg = node(S.ast->new_not(last.ptr()));
            out = new_forall(fr.y.ptr(), new_binary(ast::IMPLIES, fr.r.ptr(), neg.ptr()).ptr());
        } else if (fr.kind == ast::IMPLIES) {
            nb::object guard = new_binary(ast::AND, fr.r.ptr(), fr.left.ptr());
            out = new_forall(fr.y.ptr(), new_binary(ast::IMPLIES, guard.ptr(), last.ptr()).ptr());
        } else {
            out = new_binary(fr.kind, fr.left.ptr(), last.ptr());
        }
        stack.pop_back();
        results.push_back(std::move(out));
    }
    return results.back();
}

nb::object root_world() {
    nb::object sort = loaded(S.names.Ind);
    return node(S.ast->new_constant(S.names.w0, sort.ptr()));
}

nb::object translate_ipc_to_fol(nb::handle formula, nb::handle world_term, nb::handle var_counter) {
    check_type(var_counter.ptr(), &PyList_Type, "var_counter", "list", true);
    nb::object w = world_term.is_none() ? root_world() : nb::borrow(world_term);
    nb::object counter = var_counter.is_none() ? nb::object(check(Py_BuildValue("[i]", 1))) : nb::borrow(var_counter);
    return translate(formula.ptr(), w.ptr(), counter.ptr());
}

nb::object get_frame_axioms(nb::handle atomic_predicates) {
    nb::object sort = loaded(S.names.Ind);
    nb::object x = new_var(new_int(1).ptr(), sort.ptr()), y = new_var(new_int(2).ptr(), sort.ptr()),
               z = new_var(new_int(3).ptr(), sort.ptr());
    nb::object axioms = check(PyList_New(0));
    check(PyList_Append(axioms.ptr(), new_forall(x.ptr(), accessibility(x.ptr(), x.ptr()).ptr()).ptr()) == 0);
    nb::object rxy = accessibility(x.ptr(), y.ptr()), ryz = accessibility(y.ptr(), z.ptr()),
               rxz = accessibility(x.ptr(), z.ptr());
    nb::object chain = new_binary(ast::IMPLIES, new_binary(ast::AND, rxy.ptr(), ryz.ptr()).ptr(), rxz.ptr());
    nb::object trans = new_forall(x.ptr(), new_forall(y.ptr(), new_forall(z.ptr(), chain.ptr()).ptr()).ptr());
    check(PyList_Append(axioms.ptr(), trans.ptr()) == 0);
    nb::object names = as_list(check(PySet_New(atomic_predicates.ptr())).ptr());
    check(PyList_Sort(names.ptr()) == 0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
        tick();
        PyObject *p = PyList_GET_ITEM(names.ptr(), i);
        if (equal(p, S.names.R) || equal(p, S.names.bot) || equal(p, S.names.top)) continue;
        nb::object px_ = new_atom(p, S.one, {x.ptr()}), py_ = new_atom(p, S.one, {y.ptr()});
        nb::object body = new_binary(ast::IMPLIES, new_binary(ast::AND, px_.ptr(), rxy.ptr()).ptr(), py_.ptr());
        check(PyList_Append(axioms.ptr(), new_forall(x.ptr(), new_forall(y.ptr(), body.ptr()).ptr()).ptr()) == 0);
    }
    return axioms;
}

// Visits the parts of a formula below its connectives (Not, And, Or,
// Implies, Iff), left before right, with an explicit stack; `leaf(o, kind)`
// gets every other value (kind -1 for a value that is no node) and may stop
// the walk by returning false.  Returns false when it was stopped.
template <class Leaf>
bool below_connectives(PyObject *formula, Leaf &&leaf) {
    std::vector<PyObject *> stack{formula};
    morvane::Ticker ticker(1024);
    while (!stack.empty()) {
        check(ticker.tick());
        PyObject *f = stack.back();
        stack.pop_back();
        int kind = ast::kind_of(S.ast, f);
        if (kind == ast::NOT) {
            stack.push_back(ast::as_node(f)->f[ast::OPERAND]);
        } else if (kind >= ast::AND && kind <= ast::IFF) {
            stack.push_back(ast::as_node(f)->f[ast::RIGHT]);
            stack.push_back(ast::as_node(f)->f[ast::LEFT]);
        } else if (!leaf(f, kind)) {
            return false;
        }
    }
    return true;
}

nb::object extract_predicate_names(nb::handle formula) {
    nb::object names = check(PySet_New(nullptr));
    below_connectives(formula.ptr(), [&](PyObject *f, int kind) {
        if (kind != ast::PREDICATE_APP) return true;
        PyObject *pred = ast::as_node(f)->f[ast::PRED_SYM];
        if (!equal(pred, S.names.bot) && !equal(pred, S.names.top)) check(PySet_Add(names.ptr(), pred) == 0);
        return true;
    });
    return names;
}

// Whether a formula is built of nullary atoms (falsum and verum among them)
// and connectives only: all that the relational translation reads.
bool is_propositional(PyObject *formula) {
    return below_connectives(formula, [](PyObject *f, int kind) {
        if (kind != ast::PREDICATE_APP) return false;
        ast::Node *n = ast::as_node(f);
        if (!equal(n->f[ast::PRED_ARITY], S.zero)) return false;
        Py_ssize_t args = PyObject_Length(n->f[ast::PRED_ARGS]);
        if (args < 0) throw nb::python_error();
        return args == 0;
    });
}

// ---------------------------------------------------------------------------
// The translation prover

void translation_init(nb::handle self, nb::handle max_steps, nb::handle timeout_sec) {
    nb::object steps = int_value(max_steps.ptr(), "max_steps", 1);
    double timeout = float_arg(timeout_sec.ptr());
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, steps.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.timeout_sec, nb::float_(timeout > 0.1 ? timeout : 0.1).ptr()) == 0);
}

nb::object translation_prove(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyps = check(PyList_AsTuple(normalized_list(premises).ptr()));
    nb::object names = extract_predicate_names(goal);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        check(PyObject_CallMethod(names.ptr(), "update", "O", extract_predicate_names(nb::handle(PyTuple_GET_ITEM(hyps.ptr(), i))).ptr()));
    }
    nb::object sig = check(PyObject_CallNoArgs(loaded(S.names.Signature).ptr()));
    nb::object sort = loaded(S.names.Ind);
    vmethod(sig, S.names.register_predicate, {S.names.R, S.two, nb::make_tuple(sort, sort).ptr()});
    nb::object names_list = as_list(names.ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names_list.ptr()); ++i) {
        tick();
        vmethod(sig, S.names.register_predicate, {PyList_GET_ITEM(names_list.ptr(), i), S.one, nb::make_tuple(sort).ptr()});
    }
    vmethod(sig, S.names.register_constant, {S.names.w0, sort.ptr()});
    nb::object w0 = node(S.ast->new_constant(S.names.w0, sort.ptr()));
    nb::object target_fol = translate(goal.ptr(), w0.ptr(), check(Py_BuildValue("[i]", 1)).ptr());
    nb::object premises_fol = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        nb::object counter = check(Py_BuildValue("[i]", 1));
        check(PyList_Append(premises_fol.ptr(), translate(PyTuple_GET_ITEM(hyps.ptr(), i), w0.ptr(), counter.ptr()).ptr()) == 0);
    }
    check(PyList_Sort(names_list.ptr()) == 0);
    nb::object frame = get_frame_axioms(names_list);
    nb::object engine_premises = check(PySequence_Concat(frame.ptr(), premises_fol.ptr()));
    nb::object config = vcall(loaded(S.names.SolverConfig), {getattr(self.ptr(), S.names.max_steps).ptr(),
                                                              getattr(self.ptr(), S.names.timeout_sec).ptr()},
                              S.kw_config);
    nb::object engine = vcall(loaded(S.names.TheoremProver), {sig.ptr(), config.ptr()}, S.kw_engine);
    // The translation keeps no argument of an atom and leaves quantifiers
    // and equalities as they are: a proof of such a translation proves
    // nothing about the input, so only propositional input goes on.
    if (!is_propositional(goal.ptr())) return nb::none();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hyps.ptr()); ++i) {
        tick();
        if (!is_propositional(PyTuple_GET_ITEM(hyps.ptr(), i))) return nb::none();
    }
    try {
        nb::object dag = vmethod(engine, S.names.prove,
                                 {target_fol.ptr(), engine_premises.ptr(), getattr(self.ptr(), S.names.max_steps).ptr(),
                                  getattr(self.ptr(), S.names.timeout_sec).ptr()},
                                 S.kw_engine_prove);
        return S.translation_result({Py_True, goal.ptr(), hyps.ptr(), target_fol.ptr(),
                                     check(PySequence_Tuple(engine_premises.ptr())).ptr(),
                                     check(PySequence_Tuple(frame.ptr())).ptr(), dag.ptr()});
    } catch (nb::python_error &e) {
        // Every failure of the engine (and any other error of the ordinary
        // family) means: not proved.  Interrupts and exits go on.
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

// ---------------------------------------------------------------------------
// The facade and the entry functions

nb::object own(const char *name) { return loaded(morvane::intern(name)); }

nb::object run_prefixed(nb::handle target, nb::handle premises, PyObject *max_multiplicity, PyObject *max_steps) {
    nb::object prover = vcall(own("PrefixedResolutionProver"), {max_multiplicity, max_steps}, S.kw_prefixed);
    return vmethod(prover, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove);
}

nb::object run_translation(nb::handle target, nb::handle premises, PyObject *max_steps, PyObject *timeout) {
    nb::object prover = vcall(own("TranslationResolutionProver"), {max_steps, timeout}, S.kw_translation);
    return vmethod(prover, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove);
}

void facade_init(nb::handle self, nb::handle method_name, nb::handle max_multiplicity, nb::handle max_steps,
                 nb::handle timeout_sec) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity", 1);
    nb::object ms = int_value(max_steps.ptr(), "max_steps", 1);
    double timeout = float_arg(timeout_sec.ptr());
    check_type(method_name.ptr(), &PyUnicode_Type, "method", "str", false);
    check(PyObject_SetAttr(self.ptr(), S.names.method, call_method(method_name, S.names.lower).ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, mm.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, ms.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.timeout_sec, nb::float_(timeout > 0.1 ? timeout : 0.1).ptr()) == 0);
}

bool method_is(nb::handle self, const char *name) {
    nb::object m = getattr(self.ptr(), S.names.method);
    return equal(m.ptr(), nb::str(name).ptr());
}

nb::object facade_prove(nb::handle self, nb::handle target, nb::handle premises) {
    auto prefixed = [&] {
        return run_prefixed(target, premises, getattr(self.ptr(), S.names.max_multiplicity).ptr(),
                            getattr(self.ptr(), S.names.max_steps).ptr());
    };
    auto translation = [&] {
        return run_translation(target, premises, getattr(self.ptr(), S.names.max_steps).ptr(),
                               getattr(self.ptr(), S.names.timeout_sec).ptr());
    };
    if (method_is(self, "prefixed")) return prefixed();
    if (method_is(self, "translation")) return translation();
    if (method_is(self, "auto")) {
        nb::object r = prefixed();
        if (!r.is_none()) return r;
        return translation();
    }
    nb::object m = str_of(getattr(self.ptr(), S.names.method).ptr());
    PyErr_Format(PyExc_ValueError, "Unknown constructive resolution method: %U", m.ptr());
    throw nb::python_error();
}

nb::object prove_prefixed_resolution(nb::handle formula, nb::handle premises, nb::handle max_multiplicity,
                                     nb::handle max_steps) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity");
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    return run_prefixed(formula, premises, mm.ptr(), ms.ptr());
}

nb::object prove_translation_resolution(nb::handle formula, nb::handle premises, nb::handle max_steps,
                                        nb::handle timeout_sec) {
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    nb::object timeout = nb::float_(float_arg(timeout_sec.ptr()));
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    return run_translation(formula, premises, ms.ptr(), timeout.ptr());
}

nb::object prove_resolution(nb::handle formula, nb::handle premises, nb::handle method_name,
                            nb::handle max_multiplicity, nb::handle max_steps, nb::handle timeout_sec) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity");
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    nb::object timeout = nb::float_(float_arg(timeout_sec.ptr()));
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    check_type(method_name.ptr(), &PyUnicode_Type, "method", "str", false);
    nb::object facade = vcall(own("ConstructiveResolutionProver"), {method_name.ptr(), mm.ptr(), ms.ptr(), timeout.ptr()},
                              S.kw_facade);
    return vmethod(facade, S.names.prove, {formula.ptr(), premises.ptr()}, S.kw_prove);
}

nb::object type_of(PyTypeObject *t) { return nb::borrow((PyObject *)t); }

}  // namespace

NB_MODULE(resolution, m) {
    morvane::translate_memory_errors();
    m.doc() = "Resolution provers for intuitionistic propositional logic: prefixed resolution over the paths of the "
              "polarised formula tree, and the relational translation into first-order logic handed to the classical "
              "engine.";
    S.names.intern_all();
    S.module_dict = PyModule_GetDict(m.ptr());

    // What the module takes from other modules, in this order.
    morvane::import_names(m, "dataclasses", {"dataclass", "field"});
    morvane::import_names(m, "typing", {"Any", "Dict", "FrozenSet", "Iterable", "List", "Optional", "Sequence", "Set",
                                        "Tuple"});
    morvane::import_names(m, "morvane.core.ast", {"Formula", "Term", "Variable", "Constant", "PredicateApp", "Equality",
                                                  "Not", "And", "Or", "Implies", "Iff", "Forall"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.core.sorts", {"Ind"});
    morvane::import_names(m, "morvane.core.signature", {"Signature"});
    morvane::import_names(m, "morvane.config", {"SolverConfig"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix",
                                                             "PrefixSubstitution", "unify_prefixes", "is_admissible"});
    morvane::import_names(m, "morvane.constructive.matrix", {"PositionType", "Position", "FormulaTree"});
    morvane::import_names(m, "morvane.prover.engine", {"TheoremProver"});
    morvane::import_names(m, "morvane.prover.proof", {"ProofDAG"});

    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    S.mx = morvane::import_api<mx::Api>("morvane.constructive.matrix", mx::kCapsule, mx::API_VERSION);
    if (!S.mx) throw nb::python_error();
    S.orig_tree = morvane::keep(m.attr("FormulaTree"));
    S.orig_unify = morvane::keep(m.attr("unify_prefixes"));
    S.orig_admissible = morvane::keep(m.attr("is_admissible"));
    S.orig_normalize = morvane::keep(m.attr("normalize_formula"));
    S.orig_falsum_test = morvane::keep(m.attr("_is_falsum"));
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.verum = morvane::keep(m.attr("VERUM"));
    S.zero = morvane::keep(nb::int_(0));
    S.one = morvane::keep(nb::int_(1));
    S.two = morvane::keep(nb::int_(2));
    S.kw_tree = morvane::keyword_names({"target", "premises", "multiplicity"});
    S.kw_search = morvane::keyword_names({"target", "premises", "initial_clauses", "tree", "multiplicity"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});
    S.kw_config = morvane::keyword_names({"prover_max_steps", "prover_timeout_sec"});
    S.kw_engine = morvane::keyword_names({"signature", "config"});
    S.kw_engine_prove = morvane::keyword_names({"target", "premises", "max_steps", "timeout_sec"});
    S.kw_prefixed = morvane::keyword_names({"max_multiplicity", "max_steps"});
    S.kw_translation = morvane::keyword_names({"max_steps", "timeout_sec"});
    S.kw_facade = morvane::keyword_names({"method", "max_multiplicity", "max_steps", "timeout_sec"});

    nb::object field = m.attr("field");
    nb::object int_t = type_of(&PyLong_Type), str_t = type_of(&PyUnicode_Type), tuple_t = type_of(&PyTuple_Type),
               bool_t = type_of(&PyBool_Type), float_t = type_of(&PyFloat_Type), any_t = m.attr("Any"),
               optional = m.attr("Optional");
    records::DataclassOptions frozen_slots;
    frozen_slots.frozen = true;
    frozen_slots.slots = true;
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // PrefixedLiteral
    {
        const char *L = "PrefixedLiteral";
        nb::dict ns;
        ns["negate"] = native_method(L, "negate", &literal_negate, "self"_a);
        ns["substitute"] = native_method(L, "substitute", &literal_substitute, "self"_a, nb::arg("subst").none());
        ns["variables"] = native_method(L, "variables", &literal_variables, "self"_a);
        ns["constants"] = native_method(L, "constants", &literal_constants, "self"_a);
        ns["to_string"] = native_method(L, "to_string", [](nb::handle self) { return literal_text(self.ptr()); }, "self"_a);
        ns["__str__"] = native_method(L, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, L,
            "A formula at a world: true (polarity 1, the premise side) or false (polarity 0, the goal side) at the "
            "world its prefix names.",
            {{"prefix", m.attr("Prefix")}, {"polarity", int_t}, {"atom", m.attr("Formula")}}, ns, frozen_slots);
        m.attr(L) = cls;
        S.literal_cls = morvane::keep(cls);
        S.literal.init(cls, {"prefix", "polarity", "atom"});
    }
    // PrefixedClause, over its native base.
    {
        S.clause_base = PyType_FromSpec(&clause_base_spec);
        if (!S.clause_base) throw nb::python_error();
        const char *C = "PrefixedClause";
        nb::dict ns;
        ns["__len__"] = native_method(C, "__len__", [](nb::handle self) { return clause_len(self); }, "self"_a);
        ns["is_empty"] = native_method(C, "is_empty", [](nb::handle self) { return clause_len(self) == 0; }, "self"_a);
        ns["substitute"] = native_method(C, "substitute", &clause_substitute, "self"_a, nb::arg("subst").none());
        ns["variables"] = native_method(C, "variables", [](nb::handle self) { return clause_union(self, S.names.variables); }, "self"_a);
        ns["constants"] = native_method(C, "constants", [](nb::handle self) { return clause_union(self, S.names.constants); }, "self"_a);
        ns["to_string"] = native_method(C, "to_string", &clause_text, "self"_a);
        ns["__str__"] = native_method(C, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object frozenset_t = type_of(&PyFrozenSet_Type);
        nb::object cls = records::make_dataclass(
            kModuleName, C, "A set of prefixed literals read as their disjunction; without literals, the empty clause.",
            {{"literals", frozenset_t[m.attr("PrefixedLiteral")], field("default_factory"_a = frozenset_t)}},
            ns, frozen_slots, nb::make_tuple(nb::handle(S.clause_base)));
        m.attr(C) = cls;
        S.clause_cls = morvane::keep(cls);
        S.clause.init(cls, {"literals"});
    }
    // PrefixedResolutionStep
    {
        const char *T = "PrefixedResolutionStep";
        nb::dict ns;
        ns["to_dict"] = native_method(T, "to_dict", &step_to_dict, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, T,
            "One event of a derivation: an initial clause, the closing of a clause by a complementary pair, or the "
            "final empty clause.",
            {{"id", str_t},
             {"rule_name", str_t},
             {"premise_ids", tuple_t[nb::make_tuple(str_t, nb::ellipsis())]},
             {"clause", m.attr("PrefixedClause")},
             {"substitution", m.attr("PrefixSubstitution"), field("default_factory"_a = m.attr("PrefixSubstitution"))},
             {"parent_literals", optional[tuple_t[nb::make_tuple(m.attr("PrefixedLiteral"), m.attr("PrefixedLiteral"))]],
              nb::none()}},
            ns, frozen);
        m.attr(T) = cls;
        S.step.init(cls, {"id", "rule_name", "premise_ids", "clause", "substitution", "parent_literals"});
    }
    // PrefixedResolutionProofResult
    {
        const char *R = "PrefixedResolutionProofResult";
        nb::dict ns;
        ns["to_dict"] = native_method(R, "to_dict", &result_to_dict, "self"_a);
        ns["to_string"] = native_method(R, "to_string", &result_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, R, "A prefixed resolution proof: goal, premises, derivation, final substitution, multiplicity.",
            {{"is_valid", bool_t},
             {"target", m.attr("Formula")},
             {"premises", tuple_t[nb::make_tuple(m.attr("Formula"), nb::ellipsis())]},
             {"steps", tuple_t[nb::make_tuple(m.attr("PrefixedResolutionStep"), nb::ellipsis())]},
             {"empty_clause_id", optional[str_t]},
             {"substitution", m.attr("PrefixSubstitution")},
             {"multiplicity", int_t}},
            ns);
        m.attr(R) = cls;
        S.result.init(cls, {"is_valid", "target", "premises", "steps", "empty_clause_id", "substitution", "multiplicity"});
    }

    m.def("clausify_prefixed", &clausify_prefixed, nb::arg("target").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("multiplicity").none() = 1,
          "The prefixed clauses of the paths of the formula tree of `target` and `premises`, and the tree.");
    m.def("resolve_prefixed_clauses", &resolve_prefixed_clauses, nb::arg("c1").none(), nb::arg("c2").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none(),
          "Every binary resolvent of two prefixed clauses, with its unifier and the resolved literals.");
    m.def("factor_prefixed_clause", &factor_prefixed_clause, nb::arg("clause").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none(),
          "Every factor of a prefixed clause, with its unifier and the merged literals.");

    // PrefixedResolutionProver
    {
        const char *P = "PrefixedResolutionProver";
        nb::dict ns;
        ns["__init__"] = native_method(P, "__init__", &prefixed_init, "self"_a, nb::arg("max_multiplicity").none() = 3,
                                nb::arg("max_steps").none() = 1000);
        ns["prove"] = native_method(P, "prove", &prefixed_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        nb::object search = native_method(P, "_search_refutation", &search_refutation, "self"_a, nb::arg("target").none(),
                                   nb::arg("premises").none(), nb::arg("initial_clauses").none(), nb::arg("tree").none(),
                                   nb::arg("multiplicity").none());
        S.native_search = morvane::keep(search);
        ns["_search_refutation"] = search;
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Prefixed resolution with increasing multiplicity: one admissible prefix "
                                        "substitution must close the clause of every path.",
                                        nb::tuple(), ns);
    }
    m.def("prove_prefixed_resolution", &prove_prefixed_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000, "Proves `formula` from `premises` by prefixed resolution, or returns None.");

    m.def("translate_ipc_to_fol", &translate_ipc_to_fol, nb::arg("formula").none(),
          nb::arg("world_term").none() = nb::none(), nb::arg("var_counter").none() = nb::none(),
          "The relational translation of an intuitionistic formula into first-order logic over worlds.");
    m.def("get_frame_axioms", &get_frame_axioms, nb::arg("atomic_predicates").none(),
          "Reflexivity and transitivity of the accessibility relation R and the monotonicity of every proposition.");
    m.def("_extract_predicate_names", &extract_predicate_names, nb::arg("formula").none(),
          "The names of the propositions of a formula (not falsum, verum, or inside quantifiers).");

    // TranslationResolutionResult
    {
        const char *R = "TranslationResolutionResult";
        nb::dict ns;
        ns["to_dict"] = native_method(R, "to_dict", &translation_to_dict, "self"_a);
        ns["to_string"] = native_method(R, "to_string", &translation_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object formulas = tuple_t[nb::make_tuple(m.attr("Formula"), nb::ellipsis())];
        nb::object cls = records::make_dataclass(
            kModuleName, R,
            "A proof by the relational translation: the formula and premises, their first-order translation, the frame "
            "axioms and the classical engine's proof.",
            {{"is_valid", bool_t},
             {"target_ipc", m.attr("Formula")},
             {"premises_ipc", formulas},
             {"target_fol", m.attr("Formula")},
             {"premises_fol", formulas},
             {"frame_axioms", formulas},
             {"proof_dag", optional[m.attr("ProofDAG")]}},
            ns);
        m.attr(R) = cls;
        S.translation_result.init(cls, {"is_valid", "target_ipc", "premises_ipc", "target_fol", "premises_fol",
                                        "frame_axioms", "proof_dag"});
    }
    // TranslationResolutionProver
    {
        const char *P = "TranslationResolutionProver";
        nb::dict ns;
        ns["__init__"] = native_method(P, "__init__", &translation_init, "self"_a, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = native_method(P, "prove", &translation_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Proves by translating into first-order logic over worlds and handing the "
                                        "problem, with the frame axioms, to the classical engine.",
                                        nb::tuple(), ns);
    }
    m.def("prove_translation_resolution", &prove_translation_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_steps").none() = 1000,
          nb::arg("timeout_sec").none() = 10.0,
          "Proves `formula` from `premises` by the relational translation and the classical engine, or returns None.");

    // ConstructiveResolutionProver
    {
        const char *F = "ConstructiveResolutionProver";
        nb::dict ns;
        nb::dict annotations;
        annotations["method"] = str_t;
        annotations["max_multiplicity"] = int_t;
        annotations["max_steps"] = int_t;
        annotations["timeout_sec"] = float_t;
        ns["__annotations__"] = annotations;
        ns["__init__"] = native_method(F, "__init__", &facade_init, "self"_a, nb::arg("method").none() = "prefixed",
                                nb::arg("max_multiplicity").none() = 3, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = native_method(F, "prove", &facade_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        m.attr(F) = records::make_class(kModuleName, F,
                                        "Proves by the method named \"prefixed\", \"translation\" or \"auto\" (prefixed "
                                        "first, then translation).",
                                        nb::tuple(), ns);
    }
    m.def("prove_resolution", &prove_resolution, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("method").none() = "prefixed", nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000, nb::arg("timeout_sec").none() = 10.0,
          "Proves `formula` from `premises` by the named resolution method, or returns None.");

    nb::list all;
    for (const char *n : {"PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
                          "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause",
                          "PrefixedResolutionProver", "prove_prefixed_resolution", "translate_ipc_to_fol",
                          "get_frame_axioms", "TranslationResolutionResult", "TranslationResolutionProver",
                          "prove_translation_resolution", "ConstructiveResolutionProver", "prove_resolution"})
        all.append(n);
    m.attr("__all__") = all;
}
