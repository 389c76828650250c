// The C-level face of morvane.constructive.matrix, for the matrix prover and
// the resolution provers: the classes, and the polarised formula tree of a
// goal and its premises built natively from Python formulas (tree.hpp), with
// what a search needs of its leaves; the paths come from paths.hpp.
//
//   const matrix::Api *M = morvane::import_api<matrix::Api>(
//       "morvane.constructive.matrix", matrix::kCapsule, matrix::API_VERSION);
//   matrix::Built *b = M->build(target, premises, multiplicity);   // normalises, like FormulaTree
//   ... b->tree, b->leaf_atom, ...
//   M->free(b);
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "constructive/matrix/tree.hpp"

namespace morvane::matrix {

inline constexpr int API_VERSION = 1;
inline constexpr const char *kCapsule = "morvane.constructive.matrix._C_API";

// A tree built from Python formulas.
struct Built {
    Tree tree;
    View view;
    std::vector<PyObject *> formulas;        // the Python formula of each view node (kept alive by `keep`)
    std::vector<std::uint32_t> leaf_atom;    // per leaf: equality class of its formula, dense from 0
    std::vector<std::uint8_t> leaf_falsum;   // per leaf: its formula is falsum
    PyObject *keep = nullptr;                // owns the normalised formulas
};

struct Api {
    int version;
    PyObject *position_type_cls, *position_cls, *tree_cls, *connection_cls;
    PyObject *types[5];  // PositionType members ALPHA ... ATOM

    // The tree of `target` with `premises` (a list or None) at `multiplicity`
    // (at least 1), the formulas normalised first as FormulaTree does.  NULL
    // with an exception set (MemoryError when the tree would not fit).
    Built *(*build)(PyObject *target, PyObject *premises, long long multiplicity);
    void (*free)(Built *b);
};

}  // namespace morvane::matrix
