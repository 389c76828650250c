/*
 * Renders literals, clauses, proof steps and the two kinds of result as strings or dictionaries.
 * Nested records are rendered through their own to_string and to_dict methods, so a replacement of
 * those shows up in the enclosing text. Formulas go through the module's current printer:
 * dictionaries keep whatever it returns, while the string reports insist on a str. The two reports
 * collect their lines in a Lines object and join them at the end.
 */
#include "bindings/constructive/resolution/render.hpp"

#include <string>

#include "bindings/constructive/resolution/records.hpp"
#include "kit/lines.hpp"
#include "kit/report.hpp"

namespace morvane::resolution_module {

nb::object literal_text(PyObject *lit) {
    nb::object atom = getattr(lit, S.names.atom);
    // The falsum atom bypasses the printer, so a replaced printer does not affect how it looks
    // inside a literal.
    nb::object text = is_falsum(atom.ptr()) ? nb::object(nb::str("_bot")) : printed(atom.ptr());
    nb::object pol = check(PyObject_Str(getattr(lit, S.names.polarity).ptr()));
    nb::object pre = check(PyObject_Str(getattr(lit, S.names.prefix).ptr()));
    // Atom, polarity and prefix in that order: an atom printed as P with polarity 1 and a prefix
    // printed as a gives P^1:a.
    return check(PyUnicode_FromFormat("%U^%U:%U", text.ptr(), pol.ptr(), pre.ptr()));
}

nb::object clause_text(nb::handle self) {
    nb::object lits = as_list(clause_literals(self).ptr());
    // Without this case the format at the end would put two spaces between the brackets.
    if (PyList_GET_SIZE(lits.ptr()) == 0) return nb::str("[]");
    nb::object texts = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        check(PyList_Append(texts.ptr(), text_method(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), S.names.to_string).ptr()) == 0);
    }
    // Set iteration order can differ between runs, so the texts are sorted to make the output
    // stable: Q^0:b and P^1:a come out as [ P^1:a, Q^0:b ]. text_method has already required str,
    // so the items are comparable.
    check(PyList_Sort(texts.ptr()) == 0);
    nb::object body = join(", ", texts);
    return check(PyUnicode_FromFormat("[ %U ]", body.ptr()));
}

// ---------------------------------------------------------------------------
// Steps and results

namespace {

nb::object subst_dict(PyObject *subst) { return call_method(nb::handle(subst), S.names.to_dict); }

}  // namespace

// Two keys differ from the field names: rule holds rule_name, and premises holds the ids of
// earlier steps, not formulas as in the result's dictionary. The literal pair that a resolution
// step is created with has no key here.
nb::object step_to_dict(nb::handle self) {
    nb::dict d;
    d["id"] = getattr(self.ptr(), S.names.id);
    d["rule"] = getattr(self.ptr(), S.names.rule_name);
    d["premises"] = as_list(getattr(self.ptr(), S.names.premise_ids).ptr());
    d["clause"] = call_method(getattr(self.ptr(), S.names.clause), S.names.to_string);
    d["substitution"] = subst_dict(getattr(self.ptr(), S.names.substitution).ptr());
    return d;
}

namespace {

// The printer's results for formulas, in order; `as_text` requires str.
nb::object texts_of(PyObject *formulas, bool as_text = false) {
    nb::object items = as_list(formulas);
    nb::object out = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *f = PyList_GET_ITEM(items.ptr(), i);
        check(PyList_Append(out.ptr(), (as_text ? printed(f) : text_of(f)).ptr()) == 0);
    }
    return out;
}

}  // namespace

// Formulas become the printer's output and steps become nested dictionaries, while validity,
// multiplicity and the empty clause's id are passed on as stored.
nb::object result_to_dict(nb::handle self) {
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target"] = text_of(getattr(self.ptr(), S.names.target).ptr());
    d["premises"] = texts_of(getattr(self.ptr(), S.names.premises).ptr());
    d["multiplicity"] = getattr(self.ptr(), S.names.multiplicity);
    d["empty_clause_id"] = getattr(self.ptr(), S.names.empty_clause_id);
    d["substitution"] = subst_dict(getattr(self.ptr(), S.names.substitution).ptr());
    nb::list steps;
    nb::object items = as_list(getattr(self.ptr(), S.names.steps).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        steps.append(call_method(nb::handle(PyList_GET_ITEM(items.ptr(), i)), S.names.to_dict));
    }
    d["steps"] = steps;
    return d;
}

namespace {

// The str of a value, as UTF-8.
std::string str_text(PyObject *value) { return morvane::py::utf8(str_of(value), "str"); }
// The printer's text of a formula (a str), as UTF-8.
std::string printed_text(PyObject *formula) { return morvane::py::utf8(printed(formula), "to_string"); }
// The printer's texts of formulas joined by ", ".
std::string printed_list(PyObject *formulas) {
    // Joining accepts only str items, which is why the strict form of texts_of is asked for.
    return morvane::py::utf8(join(", ", texts_of(formulas, true)), "to_string");
}

}  // namespace

nb::object result_to_string(nb::handle self) {
    morvane::Lines lines("the text of this proof");
    lines.add("=== Prefixed Resolution Proof (IPC) ===");
    lines.add("Target: " + printed_text(getattr(self.ptr(), S.names.target).ptr()));
    nb::object premises = getattr(self.ptr(), S.names.premises);
    // The line is left out when the premises are empty, not printed with nothing after the colon.
    if (is_true(premises)) lines.add("Premises: " + printed_list(premises.ptr()));
    morvane::report::status(lines, is_true(getattr(self.ptr(), S.names.is_valid)));
    morvane::report::multiplicity(lines, getattr(self.ptr(), S.names.multiplicity).ptr());
    nb::object steps = as_list(getattr(self.ptr(), S.names.steps).ptr());
    if (PyList_GET_SIZE(steps.ptr()) > 0) {
        lines.add("Derivation Steps:");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(steps.ptr()); ++i) {
            tick();
            PyObject *s = PyList_GET_ITEM(steps.ptr(), i);
            nb::object ids = getattr(s, S.names.premise_ids);
            // Initial steps have no premise ids and so get no tail. A resolution step with id s3,
            // the empty clause and the single premise init_1 reads "  [s3] [] (resolution from
            // init_1)". The ids must be str, or the join raises TypeError.
            std::string tail = is_true(ids) ? " from " + morvane::py::utf8(join(", ", ids), "premise_ids") : "";
            nb::object clause_txt = text_method(getattr(s, S.names.clause), S.names.to_string);
            lines.add("  [" + str_text(getattr(s, S.names.id).ptr()) + "] " + morvane::py::utf8(clause_txt, "to_string") +
                      " (" + str_text(getattr(s, S.names.rule_name).ptr()) + tail + ")");
        }
    }
    // The shared ticker is handed over so that a long substitution is also counted in the polling
    // of signals and threads.
    morvane::report::substitution(lines, getattr(self.ptr(), S.names.substitution).ptr(), item_ticker);
    return lines.join();
}

nb::object translation_to_dict(nb::handle self) {
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target_ipc"] = text_of(getattr(self.ptr(), S.names.target_ipc).ptr());
    d["premises_ipc"] = texts_of(getattr(self.ptr(), S.names.premises_ipc).ptr());
    d["target_fol"] = text_of(getattr(self.ptr(), S.names.target_fol).ptr());
    d["premises_fol"] = texts_of(getattr(self.ptr(), S.names.premises_fol).ptr());
    d["frame_axioms"] = texts_of(getattr(self.ptr(), S.names.frame_axioms).ptr());
    // Only the presence of the proof graph is reported, as a bool; the graph itself is not
    // exported.
    d["has_proof_dag"] = !getattr(self.ptr(), S.names.proof_dag).is_none();
    return d;
}

nb::object translation_to_string(nb::handle self) {
    morvane::Lines lines("the text of this proof");
    lines.add("=== Relational Translation Resolution Proof (IPC -> FOL) ===");
    lines.add("Target (IPC): " + printed_text(getattr(self.ptr(), S.names.target_ipc).ptr()));
    nb::object premises = getattr(self.ptr(), S.names.premises_ipc);
    if (is_true(premises)) lines.add("Premises (IPC): " + printed_list(premises.ptr()));
    lines.add("Target (FOL): " + printed_text(getattr(self.ptr(), S.names.target_fol).ptr()));
    // Passes its own wording for the valid case, where the prefixed report leaves the argument
    // out.
    morvane::report::status(lines, is_true(getattr(self.ptr(), S.names.is_valid)),
                            "VALID (Proven via FOL Superposition/Resolution)");
    Py_ssize_t axioms = PyObject_Length(getattr(self.ptr(), S.names.frame_axioms).ptr());
    // A negative length means that a Python exception is already set, so it is raised before the
    // count can be printed.
    if (axioms < 0) throw nb::python_error();
    lines.add("Frame Axioms Count: " + std::to_string(axioms));
    nb::object dag = getattr(self.ptr(), S.names.proof_dag);
    // Without a proof graph the line is omitted, so a graph with 0 steps and no graph at all can
    // be told apart in the text.
    if (!dag.is_none()) {
        Py_ssize_t n = PyObject_Length(getattr(dag.ptr(), S.names.steps).ptr());
        if (n < 0) throw nb::python_error();
        lines.add("Reconstructed Proof Steps: " + std::to_string(n));
    }
    return lines.join();
}

}  // namespace morvane::resolution_module
