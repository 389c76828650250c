// The C-level face of morvane.core.visitors, reached through the capsule
// `morvane.core.visitors._C_API`.  To derive a visitor class in another
// module, pass one of these classes to morvane::visitor::derive
// (morvane/visitor.hpp).
#pragma once

#include <Python.h>

#include "kit/capsule.hpp"

namespace morvane::visitors {

struct Api {
    int version;
    PyObject *ast_visitor;               // ASTVisitor
    PyObject *ast_transformer;           // ASTTransformer
    PyObject *depth_visitor;             // DepthVisitor
    PyObject *size_visitor;              // SizeVisitor
    PyObject *free_variable_collector;   // FreeVariableCollector
    PyObject *substitution_transformer;  // SubstitutionTransformer (the light one)
    PyObject *export_visitor;            // ExportVisitor

    // The text ExportVisitor gives `node` when its notation is `notation`
    // ("infix", "prefix" or "latex"; any other value prints infix).  New
    // reference (a str, or None where the printer returns a bare None) or
    // NULL with an exception set.
    PyObject *(*to_text)(PyObject *node, PyObject *notation);

    // A native walk of another module's visitor class: `visit` on an
    // instance of exactly `cls` offers every node to `walk` first, which
    // returns the visit's result (new reference), NULL with an exception
    // set, or Py_Ellipsis (borrowed) to leave the node to the dispatch.
    // Called while the module initialises; false with an exception set.
    bool (*add_walk)(PyObject *cls, PyObject *(*walk)(PyObject *self, PyObject *node));
    // `visit` without that offer: the node's handler, through the table.
    PyObject *(*dispatch)(PyObject *self, PyObject *node);
};

inline constexpr int API_VERSION = 2;

inline const Api *import_visitors_api() {
    return import_api<Api>("morvane.core.visitors", "morvane.core.visitors._C_API", API_VERSION);
}

}  // namespace morvane::visitors
