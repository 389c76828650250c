#include "bindings/prover/clausifier/pipeline.hpp"

#include "kit/pyutil.hpp"
#include "bindings/prover/clausifier/extract.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "bindings/prover/clausifier/normal.hpp"
#include "bindings/prover/clausifier/skolem.hpp"
#include "bindings/prover/clausifier/standardize.hpp"

namespace morvane::clausifier {

PyObject *to_cnf(PyObject *formula, PyObject *signature) {
    // Each step's result replaces the one before, which is dropped.
    Ref f(eliminate_implications(formula));
    if (f) f.reset(to_nnf(f.get()));
    if (f) f.reset(standardize_variables(f.get()));
    if (f) f.reset(skolemize(f.get(), signature));
    if (f) f.reset(drop_universals(f.get()));
    // Distribution and the reading of the clauses, in one pass.
    return f ? clauses_of_nnf(f.get()) : nullptr;
}

PyObject *negate_and_clausify(PyObject *formula, PyObject *signature) {
    Ref negation(new_not(formula));
    return negation ? to_cnf(negation.get(), signature) : nullptr;
}

}  // namespace morvane::clausifier
