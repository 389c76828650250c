// The methods of PrefixSymbol, Prefix and PrefixSubstitution.
#pragma once

#include "bindings/constructive/prefix/state.hpp"

namespace morvane::prefix_module {

nb::object symbol_str(nb::handle self);
// hash((self.<field>,)), as a frozen data class with this one field has it.
Py_hash_t field_hash(nb::handle self, PyObject *field);

void prefix_post_init(nb::handle self);
nb::object prefix_symbols(nb::handle self);
nb::object prefix_getitem(nb::handle self, nb::handle idx);
nb::object prefix_append(nb::handle self, nb::handle symbol);
// The set of the word's symbols that are instances of `cls`.
nb::object symbols_of_kind(nb::handle self, PyObject *cls);
nb::object prefix_to_string(nb::handle self);

nb::object mapping_of(nb::handle self);
nb::object subst_copy(nb::handle self);
nb::object subst_bind(nb::handle self, nb::handle var, nb::handle term);
nb::object subst_get(nb::handle self, nb::handle var);
nb::object subst_apply(nb::handle self, nb::handle prefix);
nb::object subst_to_dict(nb::handle self);

}  // namespace morvane::prefix_module
