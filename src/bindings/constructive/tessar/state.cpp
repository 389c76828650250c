/*
 * Defines the state and the ticker that the binding's files share, and builds the falsum position
 * used as a connection's negative end.
 */
#include "bindings/constructive/tessar/state.hpp"

namespace morvane::tessar_module {

State S;
morvane::Ticker item_ticker{ts::options::kTickItems};

nb::object dummy_falsum(PyObject *prefix) {
    nb::object zero = new_int(0), empty = check(PyTuple_New(0));
    return S.position({zero.ptr(), S.falsum, zero.ptr(), S.mx->types[mx::ATOM], prefix, Py_None, empty.ptr(), Py_None});
}

}  // namespace morvane::tessar_module
