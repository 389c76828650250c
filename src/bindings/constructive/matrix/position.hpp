// Position: its text form and its equality, which ends on the cycles
// positions make (each points to its parent and its children).
#pragma once

#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

// The text of a position's formula ("_bot" for falsum).
nb::object formula_text(PyObject *formula);
nb::object position_to_string(nb::handle self);
bool is_atom_type(PyObject *t);
nb::object position_eq(nb::handle self, nb::handle other);
// Whether the thread slot of the comparison could be made (at load time).
bool position_slot_ready();

}  // namespace morvane::matrix_module
