#include "bindings/constructive/prefix/state.hpp"

namespace morvane::prefix_module {

State S;
morvane::Ticker item_ticker{px::options::kTickItems};

// (key, value) pairs of a mapping, in its order.
nb::object items_of(PyObject *mapping) {
    if (PyDict_CheckExact(mapping)) return check(PyDict_Items(mapping));
    return as_list(check(PyObject_CallMethodNoArgs(mapping, S.names.items)).ptr());
}
}  // namespace morvane::prefix_module
