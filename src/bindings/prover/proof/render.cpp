#include "bindings/prover/proof/render.hpp"

#include "bindings/prover/proof/options.hpp"
#include "kit/binding.hpp"
#include "kit/poll.hpp"

namespace morvane::proof {

nb::object step_to_dict(nb::handle self) {
    nb::dict d;
    d["id"] = self.attr("id");
    d["rule"] = self.attr("rule");
    d["parents"] = check(PySequence_List(self.attr("parents").ptr()));
    d["clause"] = self.attr("clause");
    return d;
}

nb::object step_to_string(nb::handle self) {
    nb::str text = nb::str("[{}] {} ({}").format(self.attr("id"), self.attr("clause"), self.attr("rule"));
    nb::object parents = self.attr("parents");
    if (nb::len(parents) > 0) {
        nb::list names;
        Ticker ticker(options::kStepsPerTick);
        for (nb::handle p : parents) {
            check(ticker.tick());
            names.append(nb::str(p));
        }
        text = nb::str("{} from {}").format(text, nb::str(", ").attr("join")(names));
    }
    return nb::str("{})").format(text);
}

nb::object dag_to_dict(nb::handle self) {
    nb::dict d;
    nb::list steps;
    Ticker ticker(options::kStepsPerTick);
    for (nb::handle s : self.attr("steps")) {
        check(ticker.tick());
        steps.append(s.attr("to_dict")());
    }
    d["steps"] = steps;
    d["root"] = self.attr("root");
    return d;
}

nb::object dag_to_string(nb::handle self) {
    nb::list lines;
    lines.append(nb::str("=== Resolution Refutation ({} steps) ===").format(nb::len(nb::object(self.attr("steps")))));
    Ticker ticker(options::kStepsPerTick);
    for (nb::handle s : self.attr("steps")) {
        check(ticker.tick());
        lines.append(nb::str("  {}").format(s.attr("to_string")()));
    }
    return nb::str("\n").attr("join")(lines);
}

}  // namespace morvane::proof
