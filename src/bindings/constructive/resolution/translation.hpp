// The relational translation of intuitionistic formulas into first-order
// logic over worlds, the frame axioms, and the translation prover, which
// hands the translated problem to the classical engine.
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

nb::object translate_ipc_to_fol(nb::handle formula, nb::handle world_term, nb::handle var_counter);
nb::object get_frame_axioms(nb::handle atomic_predicates);
nb::object extract_predicate_names(nb::handle formula);
void translation_init(nb::handle self, nb::handle max_steps, nb::handle timeout_sec);
nb::object translation_prove(nb::handle self, nb::handle target, nb::handle premises);

}  // namespace morvane::resolution_module
