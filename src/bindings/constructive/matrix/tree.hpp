// Trees built natively (the engine's tree.hpp) and their Python objects:
// the capsule's build, prepare and python_tree, and the attributes of a
// FormulaTree filled from a native tree.
#pragma once

#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

// Bytes the Python objects of a tree of size `s` take.
double python_tree_bytes(const mx::Size &s);
// Whether a tree of size `s` fits beside `python_bytes`; else MemoryError set.
bool tree_fits(const mx::Size &s, double python_bytes);
// `multiplicity` as a number of copies (values beyond what a tree can hold
// are all alike).
std::uint32_t copies(std::uint64_t multiplicity);
// Builds the tree of `f` at `multiplicity`, of the `size` measured, into
// `out` without the interpreter lock and, with `problem` (whose tree `out`
// is), makes it ready for a search.  False with the exception set when a
// signal handler raised.
bool build_tree(const mx::Formulas &f, std::uint64_t multiplicity, const mx::Size &size, mx::Tree &out,
                mx::Problem *problem);
// Sets the attributes of `self` (a FormulaTree) to those of `t`, as its
// constructor would.
void fill_tree(PyObject *self, const mx::Formulas &f, const mx::Tree &t, PyObject *multiplicity);

bool api_build(const mx::Formulas *f, std::uint64_t multiplicity, mx::Tree &out);
bool api_prepare(const mx::Formulas *f, std::uint64_t multiplicity, mx::Problem &out,
                 double (*search_bytes)(const mx::Problem &), const char *too_large);
PyObject *api_python_tree(const mx::Formulas *f, const mx::Tree &t, PyObject *multiplicity);

}  // namespace morvane::matrix_module
