// morvane.core.exceptions: the package's exception classes.
#include <nanobind/nanobind.h>

#include "kit/nothrow.hpp"

namespace nb = nanobind;

namespace {

// SortMismatchError(message, expected_sort=None, actual_sort=None)
PyObject *sort_mismatch_init(PyObject *, PyObject *args, PyObject *kwargs) {
    // `self` is parsed like any other argument: the instance method made at load passes the
    // exception as the first positional one, and the C-level self goes unused.
    static const char *kwlist[] = {"self", "message", "expected_sort", "actual_sort", nullptr};
    PyObject *self = nullptr, *message = nullptr, *expected = Py_None, *actual = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:SortMismatchError", const_cast<char **>(kwlist),
                                     &self, &message, &expected, &actual))
        return nullptr;
    // BaseException's own constructor has already stored every positional argument in `args`.
    // Replacing it with (message,) keeps the sorts out of str(): SortMismatchError("bad", s, t)
    // prints as "bad".
    PyObject *exc_args = PyTuple_Pack(1, message);
    if (!exc_args) return nullptr;
    int rc = PyObject_SetAttrString(self, "args", exc_args);
    Py_DECREF(exc_args);
    if (rc < 0 || PyObject_SetAttrString(self, "message", message) < 0 ||
        PyObject_SetAttrString(self, "expected_sort", expected) < 0 ||
        PyObject_SetAttrString(self, "actual_sort", actual) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Static because the function object keeps a pointer to this definition. The doc text up to "--"
// is what Python reads as the signature.
PyMethodDef sort_mismatch_init_def = {"__init__", (PyCFunction)(void (*)())sort_mismatch_init,
                                      METH_VARARGS | METH_KEYWORDS,
                                      "__init__($self, message, expected_sort=None, actual_sort=None)\n--\n\n"
                                      "Keeps `message` (also the exception's only argument) and the two sorts."};

nb::object new_error(nb::module_ &m, const char *name, const char *doc, nb::handle base) {
    // The part before the last dot becomes the class's `__module__`, the rest its name, so pickle
    // can find the class by import.
    std::string qual = std::string("morvane.core.exceptions.") + name;
    PyObject *cls = PyErr_NewExceptionWithDoc(qual.c_str(), doc, base.ptr(), nullptr);
    if (!cls) throw nb::python_error();
    nb::object o = nb::steal(cls);
    m.attr(name) = o;
    return o;
}

}  // namespace

NB_MODULE(exceptions, m) {
    morvane::translate_memory_errors();
    m.doc() = "Exceptions raised by the morvane modules.";
    // Made first, since the other classes take it as their base.
    nb::object base = new_error(m, "MorvaneError", "Base class of the package's errors (an Exception).",
                                PyExc_Exception);
    new_error(m, "InvalidFormulaError",
              "A malformed term or formula (a bad symbol, arity, argument count, variable index or constant "
              "name), or a node kind that a function does not handle.  Its one argument is the message.",
              base);
    new_error(m, "UnificationError",
              "Two terms or atoms do not unify (a symbol clash, or a variable that occurs in the term it would be "
              "bound to).  Its one argument is the message.",
              base);
    nb::object smm = new_error(
        m, "SortMismatchError",
        "A term's sort does not fit where it stands.\n\n"
        "SortMismatchError(message, expected_sort=None, actual_sort=None): keeps `message`, `expected_sort` and "
        "`actual_sort` as attributes; `args` is (message,).",
        base);
    // A builtin function does not bind as a method when looked up on an instance. The instance
    // method around it does, and so supplies `self`.
    PyObject *fn = PyCFunction_New(&sort_mismatch_init_def, nullptr);
    if (!fn) throw nb::python_error();
    PyObject *meth = PyInstanceMethod_New(fn);
    // The instance method holds its own reference to `fn`; releasing ours before the check covers
    // the failure path too.
    Py_DECREF(fn);
    if (!meth) throw nb::python_error();
    smm.attr("__init__") = nb::steal(meth);
}
