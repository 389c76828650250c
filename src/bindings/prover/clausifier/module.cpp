// morvane.prover.clausifier: clausal normal form of classical first-order
// formulas.
//
// `Literal` and `Clause` are frozen, slotted data classes made with the
// standard `dataclasses` facility; their construction hooks and methods are
// C++ functions of the engine (prover/clausifier/).  The steps of the
// pipeline run in the engine on the formula nodes; the Skolem counters live
// in the module's namespace, where every draw looks them up.
#include <nanobind/nanobind.h>

#include "kit/node.hpp"
#include "bindings/core/substitutions/api.hpp"
#include "kit/binding.hpp"
#include "kit/gc.hpp"
#include "kit/records.hpp"
#include "kit/visitor.hpp"
#include "prover/clausifier/clauses.hpp"
#include "prover/clausifier/distribute.hpp"
#include "prover/clausifier/extract.hpp"
#include "prover/clausifier/normal.hpp"
#include "prover/clausifier/pipeline.hpp"
#include "prover/clausifier/skolem.hpp"
#include "prover/clausifier/standardize.hpp"
#include "prover/clausifier/state.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace cz = morvane::clausifier;
using cz::S;
using morvane::check;

using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.prover.clausifier";

// A method of one argument besides `self`, on an engine function.
nb::object unary(const char *owner, const char *name, PyObject *(*fn)(PyObject *)) {
    return native_method(owner, name, [fn](nb::handle self) { return check(fn(self.ptr())); }, "self"_a);
}

nb::object hash_method(const char *owner) {
    return native_method(owner, "__hash__", [](nb::handle self) { return check(PyObject_GetAttr(self.ptr(), S.names.hash_cache)); },
                  "self"_a);
}

// Records pickle and copy by their fields alone: the caches are made
// anew, since hashes of texts differ from one process to the next.
nb::object reduce_method(const char *owner, std::initializer_list<PyObject *> fields) {
    std::vector<PyObject *> names(fields);
    return native_method(
        owner, "__reduce__",
        [names](nb::handle self) {
            nb::object args = check(PyTuple_New(Py_ssize_t(names.size())));
            for (std::size_t i = 0; i < names.size(); ++i)
                PyTuple_SET_ITEM(args.ptr(), Py_ssize_t(i), check(PyObject_GetAttr(self.ptr(), names[i])).release().ptr());
            return nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))), args);
        },
        "self"_a);
}

// dataclasses.field(...) of a cache: left out of construction, the record
// form, comparison and hashing.
nb::object cache_field() {
    static nb::handle field = nb::object(nb::module_::import_("dataclasses").attr("field")).release();
    return field("init"_a = false, "repr"_a = false, "compare"_a = false, "hash"_a = false);
}

void define_literal(nb::module_ &m, nb::handle formula, nb::handle frozenset_of_variables) {
    const char *owner = "Literal";
    nb::dict ns;
    ns["__post_init__"] = unary(owner, "__post_init__", &cz::literal_post_init);
    ns["__hash__"] = hash_method(owner);
    ns["negate"] = unary(owner, "negate", &cz::literal_negate);
    ns["free_variables"] = unary(owner, "free_variables", &cz::free_variables_of);
    ns["substitute"] = native_method(
        owner, "substitute",
        [](nb::handle self, nb::handle subst) { return check(cz::literal_substitute(self.ptr(), subst.ptr())); },
        "self"_a, "subst"_a.none());
    ns["to_string"] = unary(owner, "to_string", &cz::literal_to_string);
    ns["__str__"] = unary(owner, "__str__", &cz::literal_to_string);
    ns["__reduce__"] = reduce_method(owner, {S.names.atom, S.names.positive});
    records::DataclassOptions options;
    options.frozen = true;
    options.slots = true;
    nb::handle boolean((PyObject *)&PyBool_Type), integer((PyObject *)&PyLong_Type);
    nb::object cls = records::make_dataclass(
        kModuleName, owner,
        "An atomic formula with a polarity: true stands for the atom, false for its negation.",
        {{"atom", nb::borrow(formula)},
         {"positive", nb::borrow(boolean), nb::bool_(true)},
         {"_hash_cache", nb::borrow(integer), cache_field()},
         {"_free_vars", nb::borrow(frozenset_of_variables), cache_field()}},
        ns, options);
    m.attr(owner) = cls;
    S.literal.init(cls, {"atom", "positive", "_hash_cache", "_free_vars"});
}

void define_clause(nb::module_ &m, nb::handle frozenset_of_literals, nb::handle frozenset_of_variables) {
    const char *owner = "Clause";
    nb::dict ns;
    ns["__post_init__"] = unary(owner, "__post_init__", &cz::clause_post_init);
    ns["__hash__"] = hash_method(owner);
    auto size_is = [](Py_ssize_t n) {
        return [n](nb::handle self) {
            nb::object literals = check(PyObject_GetAttr(self.ptr(), S.names.literals));
            Py_ssize_t size = PyObject_Size(literals.ptr());
            if (size < 0) throw nb::python_error();
            return size == n;
        };
    };
    ns["is_empty"] = records::property(nb::cpp_function(size_is(0), nb::name("is_empty"), "self"_a),
                                       "Whether the clause has no literal (the contradiction).");
    ns["is_tautology"] = records::property(
        nb::cpp_function([](nb::handle self) { return check(PyObject_GetAttr(self.ptr(), S.names.is_tautology)); },
                         nb::name("is_tautology"), "self"_a),
        "Whether some atom stands in the clause both positively and negatively.");
    ns["is_unit"] = records::property(nb::cpp_function(size_is(1), nb::name("is_unit"), "self"_a),
                                      "Whether the clause has exactly one literal.");
    ns["free_variables"] = unary(owner, "free_variables", &cz::free_variables_of);
    ns["substitute"] = native_method(
        owner, "substitute",
        [](nb::handle self, nb::handle subst) { return check(cz::clause_substitute(self.ptr(), subst.ptr())); },
        "self"_a, "subst"_a.none());
    ns["to_string"] = unary(owner, "to_string", &cz::clause_to_string);
    ns["__str__"] = unary(owner, "__str__", &cz::clause_to_string);
    ns["__reduce__"] = reduce_method(owner, {S.names.literals});
    records::DataclassOptions options;
    options.frozen = true;
    options.slots = true;
    nb::handle boolean((PyObject *)&PyBool_Type), integer((PyObject *)&PyLong_Type),
        frozenset((PyObject *)&PyFrozenSet_Type);
    nb::object cls = records::make_dataclass(
        kModuleName, owner, "A set of literals read as their disjunction; the empty clause is the contradiction.",
        {{"literals", nb::borrow(frozenset_of_literals), nb::module_::import_("dataclasses").attr("field")("default_factory"_a = frozenset)},
         {"_hash_cache", nb::borrow(integer), cache_field()},
         {"_is_tautology", nb::borrow(boolean), cache_field()},
         {"_free_vars", nb::borrow(frozenset_of_variables), cache_field()}},
        ns, options);
    m.attr(owner) = cls;
    S.clause.init(cls, {"literals", "_hash_cache", "_is_tautology", "_free_vars"});
}

}  // namespace

NB_MODULE(clausifier, m) {
    morvane::translate_memory_errors();
    m.doc() = "Clausal normal form of classical first-order formulas: implication elimination, negation normal "
              "form, standardisation of bound variables, Skolemization, universal dropping, CNF distribution and "
              "clause extraction.";
    S.assertions = morvane::visitor::read_assertions_enabled();
    S.names.intern_all();
    S.globals = morvane::keep(m.attr("__dict__"));

    morvane::import_names(m, "itertools", {"count"});
    S.count = morvane::keep(m.attr("count"));
    morvane::import_names(m, "dataclasses", {"dataclass", "field"});
    morvane::import_names(m, "typing", {"FrozenSet", "List", "Optional", "Set"});
    morvane::import_names(m, "morvane.core.ast",
                          {"Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not",
                           "And", "Or", "Implies", "Iff", "Forall", "Exists", "free_variables", "bound_variables"});
    morvane::import_names(m, "morvane.core.sorts", {"Sort", "Ind"});
    morvane::import_names(m, "morvane.core.signature", {"Signature"});
    morvane::import_names(m, "morvane.core.substitutions", {"substitute_formula", "substitute_term"});
    S.substitute_formula = morvane::keep(m.attr("substitute_formula"));
    S.ast = ast::import_ast_api();
    S.subst = S.ast ? morvane::substitutions::import_substitutions_api() : nullptr;
    if (!S.subst) throw nb::python_error();

    check(cz::reset_skolem_counters());
    m.def(
        "reset_skolem_counters", [] { check(cz::reset_skolem_counters()); },
        "Restarts the Skolem numbering: the next Skolem constant is sk_c0 and the next Skolem function sk_f0.");

    nb::object typing = nb::module_::import_("typing");
    nb::object frozen_vars = typing.attr("FrozenSet")[m.attr("Variable")];
    define_literal(m, m.attr("Formula"), frozen_vars);
    define_clause(m, typing.attr("FrozenSet")[m.attr("Literal")], frozen_vars);

    // The steps make many nodes and no cycles: the cyclic collector stays
    // off meanwhile (which also keeps collector callbacks, and a signal
    // handler run inside one, from swallowing Ctrl-C).
    auto step = [&m](const char *name, PyObject *(*fn)(PyObject *), const char *doc) {
        m.def(
            name,
            [fn](nb::handle formula) {
                morvane::GcPause pause;
                return check(fn(formula.ptr()));
            },
            nb::arg("formula").none(), doc);
    };
    step("eliminate_implications", &cz::eliminate_implications,
         "Rewrites every implication A => B as ~A | B and every equivalence A <=> B as (~A | B) & (~B | A).");
    step("to_nnf", &cz::to_nnf,
         "Negation normal form: negations pushed down onto atoms, implications and equivalences eliminated.");
    step("standardize_variables", &cz::standardize_variables,
         "Gives every quantifier a fresh variable, numbered above every variable id of the formula.");
    m.def(
        "skolemize",
        [](nb::handle formula, nb::handle signature) {
            morvane::GcPause pause;
            return check(cz::skolemize(formula.ptr(), signature.ptr()));
        },
        nb::arg("formula").none(), nb::arg("signature").none() = nb::none(),
        "Replaces every existential quantifier by a Skolem constant or a Skolem function of the enclosing "
        "universal variables, registering each new symbol in `signature` when one is given.");
    step("drop_universals", &cz::drop_universals, "Removes the universal quantifiers; their variables stay free.");
    step("distribute_cnf", &cz::distribute_cnf, "Distributes disjunction over conjunction.");
    step("formula_to_clauses", &cz::formula_to_clauses,
         "The clauses of a formula in conjunctive normal form, one per conjunct that is no tautology.");
    m.def(
        "to_cnf",
        [](nb::handle formula, nb::handle signature) {
            morvane::GcPause pause;
            return check(cz::to_cnf(formula.ptr(), signature.ptr()));
        },
        nb::arg("formula").none(), nb::arg("signature").none() = nb::none(),
        "The clauses of a first-order formula: every step of the pipeline in turn.");
    m.def(
        "negate_and_clausify",
        [](nb::handle formula, nb::handle signature) {
            morvane::GcPause pause;
            return check(cz::negate_and_clausify(formula.ptr(), signature.ptr()));
        },
        nb::arg("formula").none(), nb::arg("signature").none() = nb::none(),
        "The clauses of the negation of a formula, for a refutation.");
}
