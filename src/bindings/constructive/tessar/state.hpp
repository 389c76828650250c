// The state of morvane.constructive.tessar's binding, shared by its files:
// the names it looks up, what it loads, and the small helpers every file
// uses.
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/constructive/matrix/api.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "constructive/tessar/options.hpp"
#include "kit/binding.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;

namespace morvane::tessar_module {

using namespace nb::literals;
namespace records = morvane::records;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
namespace ts = morvane::tessar;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::is_true;
using morvane::py::new_int;

inline constexpr const char *kModuleName = "morvane.constructive.tessar";

#define TESSAR_NAMES(X)                                                                                   \
    X(max_multiplicity, "max_multiplicity") X(search_mating, "_search_mating")                            \
    X(find_connections, "_find_connections_in_path") X(formula, "formula") X(polarity, "polarity")        \
    X(prefix, "prefix") X(positive, "positive") X(negative, "negative") X(tree_order, "tree_order")      \
    X(positions, "positions") X(leaves, "leaves") X(get_paths, "get_paths") X(target, "target")          \
    X(premises, "premises") X(mapping, "mapping") X(name, "name") X(to_string, "to_string")              \
    X(to_dict, "to_dict") X(is_valid, "is_valid") X(tree, "tree") X(connections, "connections")          \
    X(substitution, "substitution") X(multiplicity, "multiplicity") X(prove, "prove")
MORVANE_NAMES(Names, TESSAR_NAMES)

struct State {
    const px::Api *px = nullptr;
    const mx::Api *mx = nullptr;
    Names names;
    PyObject *printer = nullptr, *normalize = nullptr, *is_falsum = nullptr, *falsum = nullptr;
    PyObject *native_search = nullptr, *native_find = nullptr;
    records::Maker connection, position, result;
    PyObject *kw_tree = nullptr, *kw_search = nullptr, *kw_prove = nullptr;
};
extern State S;

// Loops over paths, positions, connections and formulas tick once an item:
// now and then other threads run and signals are looked for.
extern morvane::Ticker item_ticker;
inline void tick() { check(item_ticker.tick()); }

// The premise-side falsum position at `prefix` that stands as the negative
// end of a falsum connection.
nb::object dummy_falsum(PyObject *prefix);
// The printer's text of a formula.
inline nb::object text_of(PyObject *formula) { return check(PyObject_CallOneArg(S.printer, formula)); }

}  // namespace morvane::tessar_module
