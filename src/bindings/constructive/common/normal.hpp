// The constructive helpers' work on formula nodes: the atom tests, the
// normal form of negation and equivalence, and the formula weight.
#pragma once

#include <Python.h>

#include "kit/node.hpp"
#include "kit/count.hpp"
#include "kit/names.hpp"

namespace morvane::common {

#define COMMON_NAMES(X) \
    X(bot, "_bot") X(top, "_top") X(pred, "pred") X(arity, "arity") X(operand, "operand") X(left, "left") X(right, "right")
MORVANE_NAMES(Names, COMMON_NAMES)

// What the module keeps for the life of the process (set while it loads).
struct State {
    const ast::Api *ast = nullptr;
    PyObject *falsum = nullptr, *verum = nullptr, *zero = nullptr;
    Names names;
};
extern State S;

// Which of Not, Iff, And, Or, Implies `o` is an instance of (tested in that
// order, subclasses and registered classes included); -1 for none, -2 on error.
int connective(PyObject *o);

// isinstance(f, PredicateApp) and f.pred == symbol and f.arity == 0, with
// the value of `and` (new reference or NULL).
PyObject *is_nullary(PyObject *formula, PyObject *symbol);

// ~A as A => _bot and A <=> B as (A => B) & (B => A), through the
// connectives (new reference or NULL).
PyObject *normalize(PyObject *formula);

// The weight of a normalised formula; false with an exception set.
bool weight(PyObject *formula, Count &out);

}  // namespace morvane::common
