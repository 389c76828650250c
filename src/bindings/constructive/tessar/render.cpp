/*
 * Turns a proof result into a dictionary or a text report, reading everything through the
 * attributes of the result and of its tree. Formulas are written by the shared printer, while
 * connections and the substitution supply their own rendering. Both forms visit premises and
 * connections in stored order and tick once an item. The dictionary keeps empty lists, whereas the
 * text drops the premises line and the connections block when there is nothing to show.
 */
#include "bindings/constructive/tessar/render.hpp"

#include "kit/lines.hpp"
#include "kit/report.hpp"

namespace morvane::tessar_module {

nb::object result_to_dict(nb::handle self) {
    nb::object tree = getattr(self.ptr(), S.names.tree);
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target"] = text_of(getattr(tree.ptr(), S.names.target).ptr());
    nb::list premises;
    nb::object ps = as_list(getattr(tree.ptr(), S.names.premises).ptr());
    // The size is read again each round, since ticking and printing can run other Python code in
    // between.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ps.ptr()); ++i) {
        tick();
        premises.append(text_of(PyList_GET_ITEM(ps.ptr(), i)));
    }
    d["premises"] = premises;
    d["multiplicity"] = getattr(self.ptr(), S.names.multiplicity);
    nb::list conns;
    nb::object cs = as_list(getattr(self.ptr(), S.names.connections).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cs.ptr()); ++i) {
        tick();
        conns.append(check(PyObject_CallMethodNoArgs(PyList_GET_ITEM(cs.ptr(), i), S.names.to_string)));
    }
    d["connections"] = conns;
    d["substitution"] = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.substitution).ptr(), S.names.to_dict));
    return d;
}

// An item that is not a string makes the join fail, and check turns that failure into the thrown
// Python exception.
nb::object join(nb::handle sep, nb::handle items) { return check(PyUnicode_Join(sep.ptr(), items.ptr())); }

// The str of a value, as UTF-8.
std::string str_text(nb::handle value) { return morvane::py::utf8(check(PyObject_Str(value.ptr())), "str"); }

nb::object result_to_string(nb::handle self) {
    nb::object tree = getattr(self.ptr(), S.names.tree);
    morvane::Lines lines("the text of this proof");
    lines.add("=== Tessar Matrix Proof (IPC) ===");
    lines.add("Target: " + str_text(text_of(getattr(tree.ptr(), S.names.target).ptr())));
    nb::object ps = as_list(getattr(tree.ptr(), S.names.premises).ptr());
    if (PyList_GET_SIZE(ps.ptr()) > 0) {
        nb::list texts;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ps.ptr()); ++i) {
            tick();
            texts.append(text_of(PyList_GET_ITEM(ps.ptr(), i)));
        }
        // Joining comes before the conversion to UTF-8, so texts A and B give the single line
        // "Premises: A, B".
        lines.add("Premises: " + str_text(check(PyUnicode_Join(nb::str(", ").ptr(), texts.ptr()))));
    }
    morvane::report::status(lines, is_true(getattr(self.ptr(), S.names.is_valid)));
    morvane::report::multiplicity(lines, getattr(self.ptr(), S.names.multiplicity).ptr());
    nb::object cs = as_list(getattr(self.ptr(), S.names.connections).ptr());
    if (PyList_GET_SIZE(cs.ptr()) > 0) {
        lines.add("Spanning Connections:");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cs.ptr()); ++i) {
            tick();
            nb::object t = check(PyObject_CallMethodNoArgs(PyList_GET_ITEM(cs.ptr(), i), S.names.to_string));
            // Numbering starts at 1 for the reader: the connection at index 0 is shown as [1].
            lines.add("  [" + std::to_string(i + 1) + "] " + morvane::py::utf8(t, "to_string"));
        }
    }
    morvane::report::substitution(lines, getattr(self.ptr(), S.names.substitution).ptr(), item_ticker);
    return lines.join();
}

}  // namespace morvane::tessar_module
