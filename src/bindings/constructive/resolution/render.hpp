// The texts and dictionaries of the records: literals, clauses, steps, and
// the two results' reports.  The printer is the module's as it binds it
// when a text is made.
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

nb::object literal_text(PyObject *lit);
nb::object clause_text(nb::handle self);
nb::object step_to_dict(nb::handle self);
nb::object result_to_dict(nb::handle self);
nb::object result_to_string(nb::handle self);
nb::object translation_to_dict(nb::handle self);
nb::object translation_to_string(nb::handle self);

}  // namespace morvane::resolution_module
