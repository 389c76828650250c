// morvane.core.ast: the formula model's Python face.
#include <nanobind/nanobind.h>

#include "bindings/core/ast/canonical.hpp"
#include "bindings/core/ast/classes.hpp"
#include "bindings/core/ast/functions.hpp"
#include "bindings/core/ast/state.hpp"
#include "kit/capsule.hpp"
#include "kit/nothrow.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
namespace ast = morvane::ast;
namespace records = morvane::records;

namespace {

// Takes over a new reference from a C-style call, or turns a null result into a C++ exception.
// Null must come with a Python error already set, because nb::python_error picks up the pending
// one. A borrowed reference must not be passed: steal adds no count, so the object would be
// released once too often.
nb::object checked(PyObject *result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace

NB_MODULE(ast, m) {
    morvane::translate_memory_errors();
    m.doc() = "Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas.";
    // Creates the node classes and fills g_api, which the export at the end hands out. On false a
    // Python error is pending, and throwing it makes the import fail before any function is
    // registered.
    if (!ast::init_node_types(m.ptr())) throw nb::python_error();

    // none() lets None past nanobind's argument matching, so the function itself decides how to
    // answer it instead of a generic signature error. The bindings below do the same.
    records::def(m, "free_variables",
                 "A new set of the variables that occur free in the term or formula `node`: every Variable not "
                 "bound by an enclosing Forall or Exists (of any kind or sort).  Second-order quantifiers bind "
                 "none of them.  Raises InvalidFormulaError for an object that is no node, at any depth.",
                 [](nb::handle node) { return checked(ast::free_variables(node.ptr())); }, nb::arg("node").none());
    records::def(m, "bound_variables",
                 "A new set of the variables that a Forall or Exists anywhere inside the term or formula `node` "
                 "binds (`node` itself included).  Raises InvalidFormulaError for an object that is no node, at any "
                 "depth.",
                 [](nb::handle node) { return checked(ast::bound_variables(node.ptr())); }, nb::arg("node").none());
    // For example, Not(And(P, Q)) with atoms P and Q has depth 3.
    records::def(m, "formula_depth",
                 "The height of `formula` counted in formula nodes, an int of at least 1: an atom has depth 1 "
                 "whatever its arguments.  Raises InvalidFormulaError where something other than a formula stands "
                 "in place of one.",
                 [](nb::handle formula) { return checked(ast::formula_depth(formula.ptr())); },
                 nb::arg("formula").none());
    // For example, forall y. P(x) counts 4: the quantifier, its variable y, the atom and its
    // argument x. The symbol P adds nothing.
    records::def(m, "formula_size",
                 "The number of formula and term nodes in `formula` (the variable of a Forall or Exists counts; "
                 "symbols, sorts and second-order variables do not), an int of at least 1.  Raises "
                 "InvalidFormulaError where something other than a formula or a term stands in place of one.",
                 [](nb::handle formula) { return checked(ast::formula_size(formula.ptr())); },
                 nb::arg("formula").none());
    // For example, in forall v5. P(v5, v0) the variable v0 is free, so id 0 is skipped and v5
    // becomes v1. Handing out 0 would let the quantifier capture the free variable.
    records::def(m, "canonicalize_bound_variables",
                 "A copy of `formula` whose variables bound by Forall and Exists are renamed to ids handed out from "
                 "0 in pre-order (left before right), skipping the ids of the free variables; sorts and kinds carry "
                 "over.  Formulas that differ only in their bound variables' ids become equal.  A part that occurs "
                 "at several places and binds nothing is rebuilt once where the same renaming holds.  Raises "
                 "InvalidFormulaError for an object that is no node, MemoryError when the result does not fit in "
                 "memory (a shared formula whose quantifiers occur at very many places).",
                 [](nb::handle formula) { return checked(ast::canonicalize_bound_variables(formula.ptr())); },
                 nb::arg("formula").none());

    // Comes last because init_node_types must first have set the version, classes and constructor
    // pointers in g_api. A false result is thrown as the pending Python error, so the import fails
    // rather than leaving a module without its C interface.
    if (!morvane::export_api(m.ptr(), "morvane.core.ast._C_API", &ast::g_api)) throw nb::python_error();
}
