// Module state of morvane.prover.clausifier, shared by its translation
// units: what the module takes from other modules when it is imported, the
// record classes it defines, and the names it looks up.
#pragma once

#include <Python.h>

#include "kit/node.hpp"
#include "bindings/core/substitutions/api.hpp"
#include "kit/names.hpp"
#include "kit/records.hpp"

namespace morvane::clausifier {

#define CLAUSIFIER_NAMES(X)                                                                                   \
    X(atom, "atom") X(positive, "positive") X(hash_cache, "_hash_cache") X(free_vars, "_free_vars")          \
    X(literals, "literals") X(is_tautology, "_is_tautology") X(to_string, "to_string")                      \
    X(substitute, "substitute") X(operand, "operand") X(left, "left") X(right, "right")                     \
    X(variable, "variable") X(body, "body") X(id, "id") X(sort, "sort") X(kind, "kind")                     \
    X(register_constant, "register_constant") X(register_function, "register_function")                     \
    X(constant_counter, "_skolem_constant_counter") X(function_counter, "_skolem_function_counter")          \
    X(substitute_formula, "substitute_formula") X(sk_c, "sk_c") X(sk_f, "sk_f") X(empty, "")
MORVANE_NAMES(Names, CLAUSIFIER_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    const substitutions::Api *subst = nullptr;
    bool assertions = true;  // read once, when the module is imported
    // Whether the substitution module checks sorts with the sort module's
    // own functions (then a binding of a variable to a variable of its own
    // sort passes the check without running Python code): read once, when
    // the module is imported.
    bool plain_sorts = false;
    Names names;

    PyObject *globals = nullptr;             // the module's namespace: looked up at run time
    PyObject *substitute_formula = nullptr;  // the substitution function as imported
    PyObject *count = nullptr;               // itertools.count

    records::Maker literal, clause;  // Literal(atom, positive, caches), Clause(literals, caches)
};
extern State S;

}  // namespace morvane::clausifier
