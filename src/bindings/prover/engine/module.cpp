// morvane.prover.engine: the classical first-order resolution engine.
//
// `TheoremProver(signature=None, config=None).prove(target, premises=None,
// max_steps=None, timeout_sec=None)` refutes the premises together with the
// negated target (the engine: src/native/src/prover/engine/; the call:
// prove.cpp) and returns the refutation as a `ProofDAG` (morvane.prover.proof;
// records.cpp).  Every other outcome raises: `SaturationError` when the
// clauses saturate without the empty clause (the target does not follow),
// `ResourceLimitError` when the step bound or the time limit ends the
// search, and `UnsupportedFormulaError` for input outside first-order logic
// without equality; all three derive from `EngineError`.  An interrupt
// raises KeyboardInterrupt.
//
// The engine keys predicate and function symbols by name and arity and
// needs no symbol to be registered: the signature is kept, not read.  The
// nullary atoms "_bot" and "_top" are falsum and verum.
#include <nanobind/nanobind.h>

#include <string>

#include "bindings/prover/engine/prove.hpp"
#include "bindings/prover/engine/state.hpp"
#include "kit/binding.hpp"
#include "kit/nothrow.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
using morvane::engine::S;

namespace {

// Prefixes the exceptions' qualified names and goes to make_class as the module name. It has to
// match the import path, because pickle finds a class through its module name.
constexpr const char *kModuleName = "morvane.prover.engine";

// The caller gets the new reference and keeps it in S, while the module attribute holds one of its
// own. Rebinding or deleting the name from Python therefore leaves the pointer in S valid.
PyObject *new_exception(nb::module_ &m, const char *name, PyObject *base, const char *doc) {
    // Python requires a dotted name here and splits it at the last dot:
    // "morvane.prover.engine.EngineError" gives the module "morvane.prover.engine" and the class
    // name "EngineError".
    std::string qualified = std::string(kModuleName) + "." + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (!type) throw nb::python_error();
    m.attr(name) = nb::handle(type);
    return type;
}

// The defaults 1000 and 10.0 are written out in this text, while bounds() in prove.cpp takes them
// from pv::options, so a change there needs one here.
constexpr const char *kProveDoc =
    "Prove `target` from `premises` by refuting the premises together with the negated target.\n"
    "\n"
    "Args:\n"
    "    target: the formula to prove (first-order, without equality).  Free variables,\n"
    "        of the target as of the premises, are read universally.\n"
    "    premises: an iterable of formulas, or None for none.\n"
    "    max_steps: the number of given clauses the search may take; None takes the\n"
    "        configuration's `prover_max_steps`, else 1000.  Values below 1 count as 1.\n"
    "    timeout_sec: seconds the whole call may take (reading, search and proof); None\n"
    "        takes the configuration's `prover_timeout_sec`, else 10.0.  Negative values\n"
    "        count as 0; infinity is no limit.\n"
    "\n"
    "Returns:\n"
    "    The refutation as a ProofDAG: its clauses, parents before children, the empty\n"
    "    clause last.\n"
    "\n"
    "Raises:\n"
    "    SaturationError: no inference is left and the empty clause was not derived: the\n"
    "        target does not follow from the premises.\n"
    "    ResourceLimitError: the step bound or the time limit ended the search.\n"
    "    UnsupportedFormulaError: the input holds an equality, a second-order quantifier\n"
    "        or a value that is no formula node.\n"
    "    TypeError, ValueError: a bound of the wrong type, or a time limit that is NaN.\n"
    "    RecursionError, MemoryError: terms too deep for the stack, or clauses that do\n"
    "        not fit in memory.\n"
    "    KeyboardInterrupt: the search was interrupted.";

}  // namespace

// Fills S before the class that relies on it is built: the formula API, names and proof classes
// first, then the exceptions, then TheoremProver. A throw at any step makes the import fail.
NB_MODULE(engine, m) {
    morvane::translate_memory_errors();
    m.doc() = "Classical first-order resolution engine.\n\n"
              "TheoremProver refutes premises and a negated target by ordered binary resolution and factoring "
              "and returns the refutation as a ProofDAG (morvane.prover.proof); every other outcome raises an "
              "EngineError.";
    S.ast = morvane::ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    // Both __init__ and setting() in prove.cpp use these strings as attribute names, so they must
    // exist before a TheoremProver can be made.
    S.names.intern_all();
    nb::module_ ext = nb::module_::import_("morvane.sol.ast_ext");
    // prove hands this array to the Bridge as it stands, so the order matters; it is also that of
    // entries 12 to 15 of kOpNames in prove.cpp.
    static const char *const second_order[] = {"ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc"};
    for (int i = 0; i < 4; ++i) S.second_order[i] = morvane::keep(ext.attr(second_order[i]));
    nb::module_ proof = nb::module_::import_("morvane.prover.proof");
    // proof_dag calls these two classes as found at import; replacing them in the proof module
    // later does not change what prove builds.
    S.proof_dag = morvane::keep(proof.attr("ProofDAG"));
    S.proof_step = morvane::keep(proof.attr("ProofStep"));
    // Reachable as an attribute of this module, but absent from __all__, so a star import does not
    // bring it in.
    m.attr("ProofDAG") = proof.attr("ProofDAG");
    // proof_dag indexes this table with int(step.rule), so it needs an entry for each value from 0
    // to kRules - 1. Making the strings once lets all proof steps share them.
    for (int i = 0; i < morvane::prover::kRules; ++i)
        S.rule_names[i] = morvane::intern(morvane::prover::rule_name(morvane::prover::Rule(i)));

    // Bases must be created before their subclasses. A null base means Exception to Python, so a
    // wrong order would raise no error and only drop the class out of the EngineError hierarchy.
    S.engine_error = new_exception(m, "EngineError", PyExc_Exception,
                                   "The classical engine did not prove its target (the base of its exceptions).");
    // Catching this covers both ways a search can end without a proof, but not rejected input,
    // whose exception derives from EngineError directly.
    S.not_found = new_exception(m, "ProofNotFoundError", S.engine_error,
                                "The search ended without a refutation (the base of SaturationError and "
                                "ResourceLimitError).");
    S.saturation = new_exception(m, "SaturationError", S.not_found,
                                 "The clauses saturated without the empty clause: the target does not follow "
                                 "from the premises.");
    // prove can see Outcome::Failed for saturation and for a time-out alike; it raises this one
    // when the budget has stopped, and SaturationError when it has not.
    S.limit = new_exception(m, "ResourceLimitError", S.not_found,
                            "The step bound or the time limit ended the search before a refutation was found.");
    S.unsupported = new_exception(m, "UnsupportedFormulaError", S.engine_error,
                                  "The input holds something outside first-order logic without equality.");

    const char *owner = "TheoremProver";
    nb::dict ns;
    ns["__init__"] = records::documented_method(
        owner, "__init__",
        "Keep `signature` (not read: symbols are keyed by name and arity) and `config` (a SolverConfig whose "
        "bounds apply where a call gives none), both as attributes.",
        [](nb::handle self, nb::handle signature, nb::handle config) {
            morvane::check(PyObject_SetAttr(self.ptr(), S.names.signature, signature.ptr()) == 0);
            // setting() reads this attribute again in each prove call, so a newly assigned config
            // applies from the next call. With prover_max_steps at 50, max_steps=None gives 50 and
            // max_steps=5 gives 5.
            morvane::check(PyObject_SetAttr(self.ptr(), S.names.config, config.ptr()) == 0);
        },
        "self"_a, nb::arg("signature").none() = nb::none(), nb::arg("config").none() = nb::none());
    // target accepts None as well, so that prove deals with it itself instead of nanobind's
    // argument matching refusing the call.
    ns["prove"] = records::documented_method(owner, "prove", kProveDoc, &morvane::engine::prove, "self"_a,
                                             nb::arg("target").none(), nb::arg("premises").none() = nb::none(),
                                             nb::arg("max_steps").none() = nb::none(),
                                             nb::arg("timeout_sec").none() = nb::none());
    m.attr(owner) = records::make_class(
        kModuleName, owner,
        "The classical first-order engine: a given-clause search by ordered binary resolution and factoring, "
        "with subsumption and unit simplification.\n\n"
        "`prove` returns the refutation as a ProofDAG and raises an EngineError when it finds none.  The "
        "attributes `signature` and `config` hold what the constructor was given.",
        nb::tuple(), ns);

    nb::list all;
    for (const char *n : {"TheoremProver", "EngineError", "ProofNotFoundError", "SaturationError",
                          "ResourceLimitError", "UnsupportedFormulaError"})
        all.append(n);
    m.attr("__all__") = all;
}
