// morvane.prover.engine: the classical first-order resolution engine.
//
// `TheoremProver(signature=None, config=None).prove(target, premises=None,
// max_steps=None, timeout_sec=None)` refutes the premises together with the
// negated target (the engine: src/native/src/prover/engine/)
// and returns the refutation as a `ProofDAG` (morvane.prover.proof).  Every
// other outcome raises: `SaturationError` when the clauses saturate without
// the empty clause (the target does not follow), `ResourceLimitError` when
// the step bound or the time limit ends the search, and
// `UnsupportedFormulaError` for input outside first-order logic without
// equality; all three derive from `EngineError`.  An interrupt raises
// KeyboardInterrupt.
//
// The engine keys predicate and function symbols by name and arity and
// needs no symbol to be registered: the signature is kept, not read.  The
// nullary atoms "_bot" and "_top" are falsum and verum.
#include <nanobind/nanobind.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/node.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/guard.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"
#include "prover/engine/saturate.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace store = morvane::store;
namespace pv = morvane::prover;
using morvane::check;

namespace {

constexpr const char *kModuleName = "morvane.prover.engine";
constexpr long long kDefaultSteps = 1000;
constexpr double kDefaultTimeout = 10.0;

#define ENGINE_NAMES(X)                                                                                 \
    X(signature, "signature") X(config, "config") X(max_steps, "prover_max_steps")                     \
    X(timeout, "prover_timeout_sec")
MORVANE_NAMES(Names, ENGINE_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    PyObject *proof_dag = nullptr, *proof_step = nullptr;
    PyObject *engine_error = nullptr, *not_found = nullptr, *saturation = nullptr, *limit = nullptr,
             *unsupported = nullptr;
    PyObject *rule_names[5] = {};
    PyObject *second_order[4] = {};  // ForallPred, ExistsPred, ForallFunc, ExistsFunc
    PyObject *kw_dag = nullptr;
    Names names;
} S;

const char *const kOpNames[] = {"Variable", "Constant", "FunctionApp", "PredicateApp", "Equality", "Not",
                                "And",      "Or",       "Implies",     "Iff",          "Forall",   "Exists",
                                "ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc"};

// Thrown when the budget stops the work after the search (building the
// proof): the call ends as the budget says.
struct OutOfBudget {};

// Texts of clauses: clause variables print as X0, X1, ...; symbols the
// engine made by their own names; every other symbol as its value's str().
// Terms are trees of shared subterms, and their texts may grow far beyond
// the search's own work: every symbol printed counts against the budget.
class Printer {
  public:
    Printer(store::Bridge &bridge, pv::Terms &terms, const pv::MadeNames &made, morvane::Budget &budget)
        : bridge_(bridge), terms_(terms), made_(made), budget_(budget) {}

    std::string clause(std::span<const pv::Literal> lits) {
        if (lits.empty()) return "$false";
        std::string out;
        for (std::size_t i = 0; i < lits.size(); ++i) {
            if (i) out += " | ";
            if (!lits[i].positive) out += "~";
            term(lits[i].atom, out);
        }
        return out;
    }

  private:
    const std::string &name(store::Sym s) {
        if (auto it = cache_.find(s); it != cache_.end()) return it->second;
        std::string text;
        if (auto it = made_.find(s); it != made_.end()) {
            text = it->second;
        } else {
            PyObject *value = bridge_.value(s);
            nb::object str = check(value ? PyObject_Str(value) : PyUnicode_FromString("?"));
            Py_ssize_t n = 0;
            const char *utf8 = PyUnicode_AsUTF8AndSize(str.ptr(), &n);
            if (!utf8) throw nb::python_error();
            text.assign(utf8, std::size_t(n));
        }
        return cache_.emplace(s, std::move(text)).first->second;
    }

    void term(pv::Id t, std::string &out) {
        check(morvane::check_stack(" while printing a proof"));
        if (!budget_.spend()) throw OutOfBudget{};
        const store::Node &n = terms_[t];
        switch (n.op) {
            case store::Op::Variable:
                out += "X" + std::to_string(terms_.var_index(t));
                return;
            case store::Op::Constant: out += name(n.s[1]); return;
            case store::Op::Equality: {
                pv::Id a = n.a, b = n.b;
                term(a, out);
                out += " = ";
                term(b, out);
                return;
            }
            default: break;
        }
        out += name(n.s[1]);
        auto span = terms_.store().args(t);
        std::vector<pv::Id> args(span.begin(), span.end());
        if (args.empty()) return;
        out += "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) out += ", ";
            term(args[i], out);
        }
        out += ")";
    }

    store::Bridge &bridge_;
    pv::Terms &terms_;
    const pv::MadeNames &made_;
    morvane::Budget &budget_;
    std::unordered_map<store::Sym, std::string> cache_;
};

// The refutation as a ProofDAG; throws OutOfBudget when the budget stops it.
nb::object build_proof(pv::Prover &prover, store::Bridge &bridge, morvane::Budget &budget) {
    std::vector<std::uint32_t> order = prover.proof();
    std::unordered_map<std::uint32_t, long> number;
    Printer printer(bridge, prover.terms(), prover.names(), budget);
    // A list first: the budget's polls may let other threads run, and they
    // must never meet a tuple with empty slots.
    nb::object steps = check(PyList_New(0));
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!budget.spend()) throw OutOfBudget{};
        std::uint32_t c = order[i];
        number[c] = long(i + 1);
        const pv::Clause &clause = prover.clauses()[c];
        nb::list parents;
        for (std::uint32_t p : clause.parents)
            if (p != pv::kNoClause) parents.append(number.at(p));
        std::string text = printer.clause(prover.clauses().literals(c));
        nb::object step = nb::handle(S.proof_step)(long(i + 1), nb::handle(S.rule_names[int(clause.rule)]),
                                                   nb::tuple(parents), nb::str(text.data(), text.size()));
        check(PyList_Append(steps.ptr(), step.ptr()) == 0);
    }
    return nb::handle(S.proof_dag)("steps"_a = check(PyList_AsTuple(steps.ptr())), "root"_a = long(order.size()));
}

[[noreturn]] void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw nb::python_error();
}

// The repr of a float ("0.5", "10.0").
std::string seconds_text(double s) {
    char *text = PyOS_double_to_string(s, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw nb::python_error();
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// A bound given to prove(), else the configuration's, else the default.
nb::object setting(nb::handle self, nb::handle given, PyObject *config_name) {
    if (!given.is_none()) return nb::borrow(given);
    nb::object config = check(PyObject_GetAttr(self.ptr(), S.names.config));
    if (config.is_none()) return nb::none();
    PyObject *value = PyObject_GetAttr(config.ptr(), config_name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(value);
}

// Raises what ends a call that the budget stopped: the time limit, or the
// poll's interrupt.
[[noreturn]] void raise_stopped(const morvane::Budget &budget, double timeout) {
    if (budget.outcome() == morvane::Outcome::Failed)
        raise(S.limit, "No proof within " + seconds_text(timeout) + " seconds.");
    if (budget.outcome() == morvane::Outcome::OutOfMemory)
        morvane::raise_does_not_fit("the clauses of the first-order search");
    else morvane::raise_for(budget.outcome(), " in the first-order engine");
    throw nb::python_error();
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises, nb::handle max_steps_arg,
                 nb::handle timeout_arg) {
    long long max_steps = kDefaultSteps;
    nb::object steps_value = setting(self, max_steps_arg, S.names.max_steps);
    if (!steps_value.is_none()) check(morvane::int_param(steps_value.ptr(), "max_steps", 1, &max_steps));
    double timeout = kDefaultTimeout;
    nb::object timeout_value = setting(self, timeout_arg, S.names.timeout);
    if (!timeout_value.is_none()) {
        timeout = PyFloat_AsDouble(timeout_value.ptr());
        if (timeout == -1.0 && PyErr_Occurred()) throw nb::python_error();
        if (std::isnan(timeout)) raise(PyExc_ValueError, "timeout_sec must be a number of seconds, got nan");
        if (timeout < 0) timeout = 0;
    }

    // The time limit holds for the whole call: reading the input, the
    // search and the proof.
    morvane::Budget budget(morvane::signal_poll());
    if (std::isfinite(timeout)) budget.limit_time(timeout);
    // A step of reading that failed: the budget stopped it, or it raised.
    auto failed = [&]() {
        if (budget.stopped()) raise_stopped(budget, timeout);
        throw nb::python_error();
    };

    std::vector<nb::object> formulas;
    if (!premises.is_none()) {
        nb::object it = check(PyObject_GetIter(premises.ptr()));
        while (PyObject *p = PyIter_Next(it.ptr())) {
            formulas.push_back(nb::steal(p));
            if (!budget.spend()) failed();
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
    formulas.push_back(nb::borrow(target));

    store::Store st;
    store::Bridge bridge(S.ast, st, S.second_order, store::Bridge::Options{.by_kind = true});
    bridge.count_against(&budget);
    std::vector<pv::Input> inputs;
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        store::Id id = bridge.intern(formulas[i].ptr());
        if (id == store::kNoId) failed();
        inputs.push_back(pv::Input{id, i + 1 == formulas.size()});
    }
    pv::SpecialSymbols special;
    special.bot = bridge.symbol(nb::str("_bot").ptr());
    special.top = bridge.symbol(nb::str("_top").ptr());
    special.zero = bridge.integer(0);
    if (special.bot == store::kNoSym || special.top == store::kNoSym || special.zero == store::kNoSym)
        throw nb::python_error();

    pv::Prover prover(st, special, budget);
    pv::Status status;
    {
        morvane::Unlocked unlocked;
        status = prover.run(inputs, std::uint64_t(max_steps));
    }
    switch (status) {
        case pv::Status::Proved:
            try {
                return build_proof(prover, bridge, budget);
            } catch (const OutOfBudget &) {
                raise_stopped(budget, timeout);
            }
        case pv::Status::Saturated:
            raise(S.saturation, "No proof: the clauses saturated after " + std::to_string(prover.steps()) +
                                    " steps, so the target does not follow from the premises.");
        case pv::Status::StepLimit:
            raise(S.limit, "No proof within " + std::to_string(max_steps) + " steps.");
        case pv::Status::Unsupported: {
            int op = int(prover.unsupported());
            std::string what = op < int(std::size(kOpNames)) ? kOpNames[op] : "a value that is no formula node";
            raise(S.unsupported, "Unsupported input for the first-order engine: " + what);
        }
        case pv::Status::TooDeep:
            morvane::raise_for(morvane::Outcome::TooDeep, " in the first-order engine");
            throw nb::python_error();
        case pv::Status::Stopped: raise_stopped(budget, timeout);
    }
    throw nb::python_error();
}


PyObject *new_exception(nb::module_ &m, const char *name, PyObject *base, const char *doc) {
    std::string qualified = std::string(kModuleName) + "." + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (!type) throw nb::python_error();
    m.attr(name) = nb::handle(type);
    return type;
}

}  // namespace

NB_MODULE(engine, m) {
    morvane::translate_memory_errors();
    m.doc() = "Classical first-order resolution engine.";
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.names.intern_all();
    nb::module_ ext = nb::module_::import_("morvane.sol.ast_ext");
    static const char *const second_order[] = {"ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc"};
    for (int i = 0; i < 4; ++i) S.second_order[i] = morvane::keep(ext.attr(second_order[i]));
    nb::module_ proof = nb::module_::import_("morvane.prover.proof");
    S.proof_dag = morvane::keep(proof.attr("ProofDAG"));
    S.proof_step = morvane::keep(proof.attr("ProofStep"));
    m.attr("ProofDAG") = proof.attr("ProofDAG");
    static const char *const rules[] = {"axiom", "negated_goal", "definition", "resolution", "factoring"};
    for (int i = 0; i < 5; ++i) S.rule_names[i] = morvane::intern(rules[i]);

    S.engine_error = new_exception(m, "EngineError", PyExc_Exception, "A failure of the classical engine to prove.");
    S.not_found = new_exception(m, "ProofNotFoundError", S.engine_error, "The search ended without a refutation.");
    S.saturation = new_exception(m, "SaturationError", S.not_found,
                                 "The clauses saturated without the empty clause: the target does not follow.");
    S.limit = new_exception(m, "ResourceLimitError", S.not_found,
                            "The step bound or the time limit ended the search.");
    S.unsupported = new_exception(m, "UnsupportedFormulaError", S.engine_error,
                                  "The input holds something outside first-order logic without equality.");

    const char *owner = "TheoremProver";
    nb::dict ns;
    ns["__init__"] = records::native_method(
        owner, "__init__",
        [](nb::handle self, nb::handle signature, nb::handle config) {
            check(PyObject_SetAttr(self.ptr(), S.names.signature, signature.ptr()) == 0);
            check(PyObject_SetAttr(self.ptr(), S.names.config, config.ptr()) == 0);
        },
        "self"_a, nb::arg("signature").none() = nb::none(), nb::arg("config").none() = nb::none());
    ns["prove"] = records::native_method(owner, "prove", &prove, "self"_a, nb::arg("target").none(),
                         nb::arg("premises").none() = nb::none(), nb::arg("max_steps").none() = nb::none(),
                         nb::arg("timeout_sec").none() = nb::none());
    m.attr(owner) = records::make_class(
        kModuleName, owner,
        "Refutes premises and the negated target by ordered binary resolution and factoring; `prove` returns the "
        "refutation as a ProofDAG and raises an EngineError when it finds none.",
        nb::tuple(), ns);

    nb::list all;
    for (const char *n : {"TheoremProver", "EngineError", "ProofNotFoundError", "SaturationError",
                          "ResourceLimitError", "UnsupportedFormulaError"})
        all.append(n);
    m.attr("__all__") = all;
}
