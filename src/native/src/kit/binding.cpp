/*
 * Builds tuples of interned names and copies attributes from a module onto a target, throwing
 * nb::python_error when a Python call fails.
 */
#include "kit/binding.hpp"

namespace morvane {

PyObject *keyword_names(std::initializer_list<const char *> names) {
    PyObject *t = PyTuple_New(Py_ssize_t(names.size()));
    if (!t) throw nb::python_error();
    Py_ssize_t i = 0;
    // The tuple gets a reference of its own, beside the one intern keeps.
    for (const char *n : names) PyTuple_SET_ITEM(t, i++, Py_NewRef(intern(n)));
    return t;
}

void import_names(nb::handle target, const char *module, std::initializer_list<const char *> names) {
    nb::module_ src = nb::module_::import_(module);
    for (const char *n : names) nb::setattr(target, n, src.attr(n));
}

}  // namespace morvane
