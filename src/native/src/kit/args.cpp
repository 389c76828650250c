/*
 * Matches a vectorcall's flat argument array against a list of parameter names in three passes,
 * positionals, keywords and then a check for missing ones, with one flag per parameter to catch a
 * second value.
 */
#include "kit/args.hpp"

namespace morvane {

bool bind_args(const char *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               std::initializer_list<const char *> names, int required, PyObject **out) {
    const Py_ssize_t n = Py_ssize_t(names.size());
    if (nargs > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", fn, n,
                     n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    // One flag per parameter, so `names` may have at most 16 entries.
    bool given[16] = {};
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[i] = args[i];
        given[i] = true;
    }
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t i = 0;
        for (const char *name : names) {
            if (PyUnicode_CompareWithASCIIString(key, name) == 0) break;
            ++i;
        }
        if (i == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
            return false;
        }
        if (given[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fn, key);
            return false;
        }
        // In a vectorcall the keyword values follow the positional ones in the same array: with
        // nargs 2, the first keyword's value is args[2].
        out[i] = args[nargs + k];
        given[i] = true;
    }
    Py_ssize_t i = 0;
    for (const char *name : names) {
        if (i < required && !given[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fn, name);
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace morvane
