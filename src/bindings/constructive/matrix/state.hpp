// The state of morvane.constructive.matrix's binding, shared by its files:
// the names it looks up, what it loads, and the small helpers every file
// uses.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "bindings/constructive/matrix/api.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "constructive/matrix/options.hpp"
#include "kit/node.hpp"
#include "kit/binding.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;

namespace morvane::matrix_module {

using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
namespace options = morvane::matrix::options;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::truth;

inline constexpr const char *kModuleName = "morvane.constructive.matrix";

// Pairs each member of Names with the Python attribute name it stands for. Lookups go through
// S.names, so a new attribute needs an entry here first.
#define MATRIX_NAMES(X)                                                                                       \
    X(id, "id") X(formula, "formula") X(polarity, "polarity") X(pos_type, "pos_type") X(prefix, "prefix")      \
    X(parent, "parent") X(children, "children") X(symbol, "symbol") X(symbols, "symbols") X(left, "left")     \
    X(right, "right") X(is_leaf, "is_leaf") X(to_string, "to_string") X(target, "target")                    \
    X(premises, "premises") X(multiplicity, "multiplicity") X(positions, "positions") X(leaves, "leaves")     \
    X(tree_order, "tree_order") X(root, "root") X(counter, "_counter") X(const_counter, "_const_counter")    \
    X(var_counter, "_var_counter") X(next_id, "_next_id") X(next_constant, "_next_constant")                 \
    X(next_variable, "_next_variable") X(add_tree_symbol, "_add_tree_symbol")                                \
    X(add_order_edge, "_add_order_edge") X(decompose, "_decompose") X(append, "append")                      \
    X(positive, "positive") X(negative, "negative") X(add, "add") X(get_paths, "get_paths") X(init, "__init__")
MORVANE_NAMES(Names, MATRIX_NAMES)


// FormulaTree's own methods: the steps of its construction (kSteps of
// them, the decomposition last), then get_paths and __init__.
inline constexpr int kProtocol = 8, kSteps = 6, kDecompose = 5;

// Shared state whose pointers start out null, so they must be filled before the functions that use
// them run.
struct State {
    const ast::Api *ast = nullptr;
    const px::Api *px = nullptr;
    Names names;
    // The is_ members are callables that take a formula and are asked through truth.
    PyObject *printer = nullptr, *normalize = nullptr, *is_atomic = nullptr, *is_falsum = nullptr,
             *is_verum = nullptr;
    PyObject *and_cls = nullptr, *or_cls = nullptr, *implies_cls = nullptr;
    // Indexed by the mx type constants ATOM, ALPHA, BETA, PSI and PHI. OTHER_TYPE is not used as
    // an index.
    PyObject *types[5] = {};
    PyObject *position_cls = nullptr, *tree_cls = nullptr;
    // Takes eight values in a fixed order: id, formula, polarity, type, prefix, parent, children,
    // symbol.
    records::Maker position;
    PyObject *kw_decompose = nullptr;  // polarity, prefix, parent
    PyObject *bot = nullptr, *caret = nullptr, *colon = nullptr, *c0 = nullptr;
    // The module's own methods, compared by identity to detect replaced ones. Entry i belongs to
    // protocol_names[i], and the first kSteps entries must stay the construction steps, since
    // own_steps checks just those.
    PyObject *protocol[kProtocol] = {};
    PyObject *protocol_names[kProtocol] = {};
    // Being shared, it keeps counting across the recursive calls of tree_decompose, where a local
    // ticker would start afresh in each call.
    morvane::Ticker ticker{options::kTickNodes};  // the construction step by step looks for signals
};
extern State S;

// Throws if the attribute cannot be set. The object takes its own reference, so callers may pass a
// temporary.
inline void setattr(PyObject *o, PyObject *name, PyObject *v) { check(PyObject_SetAttr(o, name, v) == 0); }
inline nb::object new_int(long long v) { return check(PyLong_FromLongLong(v)); }

}  // namespace morvane::matrix_module
