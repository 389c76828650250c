// morvane.core.ast: the formula model's Python face.
#include <nanobind/nanobind.h>

#include "bindings/core/ast/classes.hpp"
#include "bindings/core/ast/functions.hpp"
#include "bindings/core/ast/state.hpp"
#include "kit/capsule.hpp"
#include "kit/nothrow.hpp"

namespace nb = nanobind;
namespace ast = morvane::ast;

namespace {

nb::object checked(PyObject *result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace

NB_MODULE(ast, m) {
    morvane::translate_memory_errors();
    m.doc() = "Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas.";
    if (!ast::init_node_types(m.ptr())) throw nb::python_error();

    m.def("free_variables", [](nb::handle node) { return checked(ast::free_variables(node.ptr())); },
          nb::arg("node").none(), "The set of variables that occur free in a term or formula.");
    m.def("bound_variables", [](nb::handle node) { return checked(ast::bound_variables(node.ptr())); },
          nb::arg("node").none(), "The set of variables bound by a Forall or Exists inside a term or formula.");
    m.def("formula_depth", [](nb::handle formula) { return checked(ast::formula_depth(formula.ptr())); },
          nb::arg("formula").none(), "Height of a formula counted in formula nodes (an atom has depth 1).");
    m.def("formula_size", [](nb::handle formula) { return checked(ast::formula_size(formula.ptr())); },
          nb::arg("formula").none(), "Number of formula and term nodes in a formula.");
    m.def("canonicalize_bound_variables",
          [](nb::handle formula) { return checked(ast::canonicalize_bound_variables(formula.ptr())); },
          nb::arg("formula").none(),
          "Renames bound variables to ids handed out in pre-order, skipping the ids of free variables.");

    if (!morvane::export_api(m.ptr(), "morvane.core.ast._C_API", &ast::g_api)) throw nb::python_error();
}
