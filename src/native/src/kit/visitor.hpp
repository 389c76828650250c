// Building visitor classes out of C++ handlers.
//
// The visitor classes of the package are ordinary Python classes (made
// through their base's metaclass, so abc and typing behave as for a class
// statement); their handlers are C++ functions wrapped in a small method
// descriptor type that binds like a Python function, is fast to call from C
// (vectorcall, unbound-method calls) and can carry the abstract-method mark
// abc looks for.  Any module can derive a visitor class this way, e.g.
//
//   static const morvane::visitor::MethodSpec methods[] = {
//       {"visit_variable", subst_visit_variable},
//       {"visit_forall", subst_visit_forall},
//       {},
//   };
//   PyObject *cls = morvane::visitor::derive(transformer_base, "SubstitutionTransformer",
//                                            "morvane.core.substitutions", methods);
#pragma once

#include <Python.h>

#include "kit/method.hpp"

namespace morvane::visitor {

using morvane::MethodSpec;
using morvane::NodeFn;
using morvane::RawFn;
using morvane::make_method;

// Defines `class name(*bases)` in module `module` with the given methods and
// extra namespace entries (a dict or NULL), the way a class statement does
// (bases such as `ASTVisitor[int]` are resolved; __init_subclass__ of the
// bases runs).  `bases` is a class or a tuple.  New reference or NULL.
PyObject *derive(PyObject *bases, const char *name, const char *module, const MethodSpec *methods,
                 const char *doc = nullptr, PyObject *extra = nullptr);

// self.visit(node), through the ordinary method lookup, with a stack check;
// now and then it lets other threads run and looks for signals.
PyObject *call_visit(PyObject *self, PyObject *node);

// tuple(self.visit(item) for item in items), visited in order.  New
// reference or NULL.
PyObject *visit_each(PyObject *self, PyObject *items);

// The rebuilding visitors' kind checks: AssertionError without a message
// unless `ok` is positive.  False when it raised (or `ok` < 0, an error
// already set).
bool assert_kind(int ok);

// Whether the interpreter runs with assertions enabled (not under -O).
// Modules read it once while they initialise.
bool read_assertions_enabled();

}  // namespace morvane::visitor
