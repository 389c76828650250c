/*
 * Formats parts of a prover's result as text and appends them to the caller's Lines. The three
 * functions share no state, so the order of calls is simply the order of the lines in the report.
 */
#include "kit/report.hpp"

#include "kit/binding.hpp"
#include "kit/pycall.hpp"

namespace morvane::report {

void status(Lines &out, bool valid, const char *proven) {
    out.add(valid ? std::string("Status: ") + proven : std::string("Status: UNPROVABLE"));
}

void multiplicity(Lines &out, PyObject *multiplicity) {
    nb::object text = check(PyObject_Str(multiplicity));
    out.add("Multiplicity: " + py::utf8(text, "str"));
}

// Returns before the heading when the mapping is empty. An exact dict is listed directly; anything
// else, dict subclasses included, goes through its own items() method, so an override is
// respected.
void substitution(Lines &out, PyObject *subst, Ticker &ticker) {
    static PyObject *const mapping_name = intern("mapping"), *const name = intern("name"), *const items_name = intern("items");
    nb::object mapping = py::getattr(subst, mapping_name);
    if (!py::is_true(mapping)) return;
    out.add("Prefix Substitution:");
    nb::object items = PyDict_CheckExact(mapping.ptr())
                           ? check(PyDict_Items(mapping.ptr()))
                           : py::as_list(check(PyObject_CallMethodNoArgs(mapping.ptr(), items_name)).ptr());
    nb::object dot = nb::str(".");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, value] = py::pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object var = check(PyObject_Str(py::getattr(key.ptr(), name).ptr()));
        nb::object word = py::as_list(value.ptr());
        nb::object names = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(word.ptr()); ++j) {
            // Ticks once per symbol and not per binding, so one very long word is still counted in
            // full. An empty word adds no ticks and prints nothing after "= ".
            check(ticker.tick());
            check(PyList_Append(names.ptr(), py::getattr(PyList_GET_ITEM(word.ptr(), j), name).ptr()) == 0);
        }
        // Joining needs each symbol's name to be a str and raises TypeError otherwise, whereas the
        // variable's name above goes through str() and may be of another type.
        nb::object joined = check(PyUnicode_Join(dot.ptr(), names.ptr()));
        out.add_str(check(PyUnicode_FromFormat("  sigma(%U) = %U", var.ptr(), joined.ptr())), "the substitution");
    }
}

}  // namespace morvane::report
