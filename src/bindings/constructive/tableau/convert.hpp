// Conversions between Python objects and the engine: the formulas of a
// proof into the engine's view of the formula store (kit/store.hpp,
// constructive/tableau/formulas.hpp), and a finished expansion back into
// Python objects: the tableau's nodes, the open branch as a _BranchState,
// the countermodel of the open branch.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/constructive/tableau/objects.hpp"
#include "constructive/tableau/expansion.hpp"
#include "kit/bridge.hpp"
#include "kit/budget.hpp"
#include "kit/poll.hpp"
#include "kit/store.hpp"

namespace morvane::tableau {

// The formulas of one proof: the store, the bridge that fills it from
// Python nodes, and the tableau's view of it.
class Interned {
  public:
    store::Store store;
    // Every instance of a connective is taken apart, as the rules apply to
    // instances of derived classes too.
    store::Bridge bridge{S.ast, store, nullptr, store::Bridge::Options{.by_kind = true}};
    Formulas formulas{store};

    // The id of `formula`, its leaves given their flags by the module's
    // formula tests and every formula reachable from it finished.
    Id intern(nb::handle formula);
    // The formula of `id` (borrowed).
    nb::handle object(Id id);

  private:
    // Runs a walk of the tableau's view, which touches no Python object,
    // with the lock released; raises when the budget stopped it.
    template <class Walk>
    void unlocked(Walk &&walk) {
        bool done;
        {
            Unlocked unlocked;
            done = walk();
        }
        if (!done) {
            raise_for(budget_.outcome(), " while reading the formulas");
            throw nb::python_error();
        }
    }

    Budget budget_{signal_poll()};
};

// The Python objects of one finished expansion.
class Builder {
  public:
    Builder(Interned &in, const Expansion &ex) : in_(in), ex_(ex) {}

    // The World object of world `w` (made once).
    nb::object world(World w);
    // Every node of the tableau, linked into the root's tree; the root's
    // formula is `target` itself.
    nb::object tree(nb::handle target);
    // The open branch as a _BranchState.
    nb::object state();
    // The model of the open branch when it falsifies the target; None otherwise.
    nb::object countermodel(std::span<const Id> premises, Id target);

  private:
    nb::handle formula(Id id) { return in_.object(id); }
    nb::object signed_formula(bool sign, Id f, World w);
    // The signed formula made before for these values, or an invalid object.
    nb::object known_signed_formula(bool sign, Id f, World w) const;
    // The rule text of a record: made once per label and worlds.
    nb::object rule(const Record &r);
    // The clash message: made once per clash.
    nb::object message(const Clash &c);

    Interned &in_;
    const Expansion &ex_;
    std::vector<nb::object> worlds_;
    std::unordered_map<std::uint64_t, nb::object> signed_;
    std::unordered_map<std::uint64_t, nb::object> rules_, messages_;
};

}  // namespace morvane::tableau
