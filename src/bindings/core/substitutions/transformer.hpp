// SubstitutionTransformer: the capture-avoiding substitution transformer,
// a subclass of the visitors' ASTTransformer whose methods are C++
// functions.  Each handler first offers its node to the native walk
// (walk.hpp) when the transformer is an instance of the class as defined,
// and otherwise works step by step: children through `visit`, helpers
// through the ordinary method lookup, so subclasses and changes take effect.
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/poll.hpp"
#include "kit/visitor.hpp"

namespace morvane::substitutions {

// The class's own methods, in the order of its definition (terminated by an
// empty entry).
extern const visitor::MethodSpec kTransformerMethods[];

// The forbidden set of a renaming: the union of the body's free variables,
// the replacements' free variables, the variables bound in the body, the
// scope set and the mapping's keys.  New set or NULL.  With `ticker` (the
// native walk, where the set's order is not seen) the unions tick per
// member; without it they are made as `|=` makes them, for the methods a
// subclass may override.
PyObject *forbidden_set(PyObject *body_fv, PyObject *replacement_fv, PyObject *body, PyObject *scope,
                        PyObject *mapping, Ticker *ticker = nullptr);

// Variable(id=new_id, sort=base.sort, kind=base.kind), with new_id the
// first id from base's upward that no member of `forbidden` has.
PyObject *fresh_variable(PyObject *base, PyObject *forbidden);

// SubstitutionTransformer(mapping).visit(node): the native walk when the
// class is as defined, else the ordinary visit.  The walk is not tried
// while handlers work step by step, unless `own_walk`: the new transformer's
// visit is a walk of its own (a renaming), not a part of theirs.
// With `made`, the number of nodes a native walk made goes there (0 when
// none ran).
PyObject *transform(PyObject *node, PyObject *mapping, bool own_walk = false, std::size_t *made = nullptr);

// `visit` of an instance of the class as defined (offered by the visitors'
// dispatch, bindings/core/visitors/api.hpp): the native walk of the whole
// tree, and where it gives up the ordinary dispatch with the handlers
// working step by step; Py_Ellipsis (borrowed) where the walk does not
// apply.
PyObject *visit_walk(PyObject *self, PyObject *node);

}  // namespace morvane::substitutions
