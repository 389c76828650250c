// The C-level face of morvane.constructive.matrix, for the matrix prover and
// the resolution provers: the classes, the formulas of a problem read into a
// native view, the polarised formula tree built natively at a multiplicity
// (tree.hpp; the paths come from paths.hpp), and the Python FormulaTree of a
// native tree, made only for what a prover returns.
//
//   const matrix::Api *M = morvane::import_api<matrix::Api>(
//       "morvane.constructive.matrix", matrix::kCapsule, matrix::API_VERSION);
//   matrix::Formulas *f = M->read(target, premises, true);   // normalises, like FormulaTree
//   matrix::Problem p;
//   if (!M->prepare(f, multiplicity, p, bytes, "...")) ...      // MemoryError
//   ... p.list_paths(budget) without the lock, the search ...
//   M->python_tree(f, p.tree, multiplicity_object)
//   M->free(f);
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "constructive/matrix/problem.hpp"
#include "constructive/matrix/tree.hpp"

namespace morvane::matrix {

inline constexpr int API_VERSION = 3;
inline constexpr const char *kCapsule = "morvane.constructive.matrix._C_API";

// The formulas of one problem: the target and the premises as view nodes,
// with the Python formula of every node.
struct Formulas {
    View view;
    std::uint32_t target = 0;
    std::vector<std::uint32_t> premises;
    std::vector<PyObject *> formulas;  // the Python formula of each view node (kept alive by `keep`)
    PyObject *keep = nullptr;          // owns the formulas: [target, premises tuple, ...]
};

struct Api {
    int version;
    PyObject *position_type_cls, *position_cls, *tree_cls, *connection_cls;
    PyObject *types[5];  // PositionType members ALPHA ... ATOM

    // `target` and `premises` (a list, or None) read into a view; with
    // `normalise` the formulas are normalised first, as FormulaTree does.
    // NULL with an exception set (TypeError for premises of another type).
    Formulas *(*read)(PyObject *target, PyObject *premises, bool normalise);
    void (*free)(Formulas *f);
    // The tree of `f` at `multiplicity` (at least 1) into `out`, built
    // without the interpreter lock.  False with MemoryError set when the
    // tree would not fit in memory, or with the exception a signal handler
    // raised meanwhile.
    bool (*build)(const Formulas *f, std::uint64_t multiplicity, Tree &out);
    // The FormulaTree object of `tree`, built from `f` at `multiplicity`
    // (the int object to store): the same objects, in the same order and
    // with the same sharing as the constructor makes.  NULL with an
    // exception set (MemoryError when its objects would not fit).
    PyObject *(*python_tree)(const Formulas *f, const Tree &tree, PyObject *multiplicity);
    // Whether FormulaTree's construction and get_paths are still the
    // module's own, so that a native tree stands for what it would build.
    bool (*own_protocol)();
    // The tree of `f` at `multiplicity` built into `out.tree` and made ready
    // for a search (problem.hpp), its paths not yet listed, without the
    // interpreter lock.  False with MemoryError set when the tree would not
    // fit ("the formula tree does not fit in memory"), or its paths with
    // what `search_bytes` says the caller's search takes beside them (the
    // message `too_large`), or with the exception a signal handler raised.
    bool (*prepare)(const Formulas *f, std::uint64_t multiplicity, Problem &out,
                    double (*search_bytes)(const Problem &), const char *too_large);
};

// Owns the formulas `read` returned, and frees them through the same API.
struct FormulasOwner {
    const Api *api;
    Formulas *f = nullptr;
    explicit FormulasOwner(const Api *a, Formulas *formulas = nullptr) : api(a), f(formulas) {}
    FormulasOwner(const FormulasOwner &) = delete;
    FormulasOwner &operator=(const FormulasOwner &) = delete;
    ~FormulasOwner() {
        if (f) api->free(f);
    }
};

}  // namespace morvane::matrix
