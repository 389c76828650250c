// morvane.core.parser: the formula printer the provers print through.  It
// prints as ExportVisitor does; a notation other than "prefix" or "latex"
// prints infix.
#include <nanobind/nanobind.h>

#include "kit/pyutil.hpp"
#include "bindings/core/visitors/api.hpp"
#include "kit/nothrow.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;

namespace {

struct State {
    const morvane::visitors::Api *visitors = nullptr;
} S;

}  // namespace

NB_MODULE(parser, m) {
    morvane::translate_memory_errors();
    m.doc() = "Formula printer: the text of a term or formula in infix, prefix or LaTeX notation.";
    S.visitors = morvane::visitors::import_visitors_api();
    if (!S.visitors) throw nb::python_error();

    morvane::records::def(
        m, "to_string",
        "The text of the term or formula `formula` in `notation`: \"infix\" (the default), \"prefix\" or "
        "\"latex\"; any other string prints infix.  Raises TypeError when `notation` is not a str, and "
        "InvalidFormulaError or TypeError for an object that is no node.",
        [](nb::handle formula, nb::handle notation) -> nb::object {
            // Any string (a str subclass too): the printer only compares it.
            if (!PyUnicode_Check(notation.ptr())) {
                morvane::raise_arg_type("notation", "str", notation.ptr());
                throw nb::python_error();
            }
            PyObject *text = S.visitors->to_text(formula.ptr(), notation.ptr());
            if (!text) throw nb::python_error();
            return nb::steal(text);
        },
        nb::arg("formula").none(), nb::arg("notation").none() = "infix");
}
