// Module state: every binding keeps what it needs for the life of the
// process in one `State S`, and the attribute names and keywords it looks up
// in one list of interned strings, declared once:
//
//   #define TORNEL_NAMES(X) X(antecedents, "antecedents") X(rule, "rule") X(init, "__init__")
//   MORVANE_NAMES(Names, TORNEL_NAMES)
//
//   struct State {
//       const ast::Api *ast = nullptr;
//       Names names;
//       ...
//   } S;
//
//   NB_MODULE(tornel, m) { S.names.intern_all(); ... PyObject_GetAttr(o, S.names.rule) ... }
//
// The state is never freed: the modules live as long as the process.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#define MORVANE_NAME_FIELD_(member, text) PyObject *member = nullptr;
#define MORVANE_NAME_INIT_(member, text) \
    if (!(member = PyUnicode_InternFromString(text))) throw nanobind::python_error();

// Declares `struct Struct` with one interned string per entry of `LIST`
// and `void intern_all()`, which interns them all (raising on failure).
#define MORVANE_NAMES(Struct, LIST)      \
    struct Struct {                      \
        LIST(MORVANE_NAME_FIELD_)        \
        void intern_all() { LIST(MORVANE_NAME_INIT_) } \
    };
