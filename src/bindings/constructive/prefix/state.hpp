// The state of morvane.constructive.prefix's binding, shared by its files:
// the names it looks up, the classes it made, and the small helpers every
// file uses.
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/constructive/prefix/api.hpp"
#include "constructive/prefix/options.hpp"
#include "kit/binding.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;

namespace morvane::prefix_module {

using namespace nb::literals;
namespace records = morvane::records;
namespace px = morvane::prefix;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::pair;

inline constexpr const char *kModuleName = "morvane.constructive.prefix";

#define PREFIX_NAMES(X) \
    X(name, "name") X(symbols, "symbols") X(mapping, "mapping") X(copy, "copy") X(items, "items") \
    X(tree_order, "tree_order") X(to_string, "to_string") X(get, "get") X(apply, "apply")
MORVANE_NAMES(Names, PREFIX_NAMES)

struct State {
    Names names;
    PyObject *symbol_cls = nullptr, *constant_cls = nullptr, *variable_cls = nullptr;
    records::Maker prefix, subst, constant, variable;
    PyObject *eps = nullptr, *dot = nullptr, *empty_tuple = nullptr;
};
extern State S;

inline nb::object new_prefix(PyObject *symbols) { return S.prefix({symbols}); }
inline nb::object new_subst(PyObject *mapping) { return S.subst({mapping}); }

// Loops over symbols and bindings tick once an item: now and then other
// threads run and signals are looked for.
extern morvane::Ticker item_ticker;
inline void tick() { check(item_ticker.tick()); }

// (key, value) pairs of a mapping, in its order.
nb::object items_of(PyObject *mapping);

}  // namespace morvane::prefix_module
