/*
 * Renders proof records by reading their Python attributes and calling Python's own formatting.
 * The two DAG functions reach the steps through each step's to_dict() or to_string() attribute,
 * not by a direct C++ call. Loops over steps and parents tick as they go, so a long proof can
 * still be interrupted.
 */
#include "bindings/prover/proof/render.hpp"

#include "bindings/prover/proof/options.hpp"
#include "kit/binding.hpp"
#include "kit/poll.hpp"

namespace morvane::proof {

namespace {

// self.<name>, read here: an attribute handed to nanobind unread (an item
// set to it, an argument of a call) would be read where its failure cannot
// be raised, and end the process.
nb::object field(nb::handle self, const char *name) { return self.attr(name); }

}  // namespace

nb::object step_to_dict(nb::handle self) {
    nb::dict d;
    d["id"] = field(self, "id");
    d["rule"] = field(self, "rule");
    // A fresh list, so changing the dict later leaves the step's own tuple alone.
    d["parents"] = check(PySequence_List(field(self, "parents").ptr()));
    d["clause"] = field(self, "clause");
    return d;
}

nb::object step_to_string(nb::handle self) {
    nb::object id = field(self, "id"), clause = field(self, "clause"), rule = field(self, "rule");
    // The parenthesis stays open until the return: step 3 from 1 and 2 grows from "[3] P
    // (resolution" to "[3] P (resolution from 1, 2)".
    nb::str text = nb::str("[{}] {} ({}").format(id, clause, rule);
    nb::object parents = field(self, "parents");
    if (nb::len(parents) > 0) {
        nb::list names;
        Ticker ticker(options::kStepsPerTick);
        for (nb::handle p : parents) {
            check(ticker.tick());
            names.append(nb::str(p));
        }
        // The text goes in as an argument, never as the format, so braces in a clause stay
        // literal.
        text = nb::str("{} from {}").format(text, nb::str(", ").attr("join")(names));
    }
    return nb::str("{})").format(text);
}

nb::object dag_to_dict(nb::handle self) {
    nb::dict d;
    nb::list steps;
    Ticker ticker(options::kStepsPerTick);
    for (nb::handle s : field(self, "steps")) {
        check(ticker.tick());
        steps.append(s.attr("to_dict")());
    }
    d["steps"] = steps;
    d["root"] = field(self, "root");
    return d;
}

nb::object dag_to_string(nb::handle self) {
    nb::list lines;
    lines.append(nb::str("=== Resolution Refutation ({} steps) ===").format(nb::len(field(self, "steps"))));
    Ticker ticker(options::kStepsPerTick);
    for (nb::handle s : field(self, "steps")) {
        check(ticker.tick());
        lines.append(nb::str("  {}").format(s.attr("to_string")()));
    }
    // Joining puts newlines only between lines; with no steps the title stands alone.
    return nb::str("\n").attr("join")(lines);
}

}  // namespace morvane::proof
