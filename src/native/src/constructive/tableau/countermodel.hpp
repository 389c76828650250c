// The possible-worlds model read off an open branch, and the check that it
// is a countermodel.  Python-free.
//
// The model has the branch's worlds in order, the branch's relation (which
// the branch keeps reflexive and transitive), and at every world the atoms (other
// than falsum and verum) signed true at it or at a world below it: what the
// model's own operations make of the branch.  A branch that saturated gives
// a model that forces every premise and not the target at the root world;
// one cut off by a bound need not, which `falsifies` tells.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "constructive/tableau/branch.hpp"
#include "kit/budget.hpp"

namespace morvane::tableau {

struct Model {
    std::uint32_t worlds = 0;
    std::vector<std::vector<World>> successors;  // per world, ascending
    std::vector<std::vector<Id>> atoms;          // per world, in the order they were signed true
};

// The reflexive-transitive closure of the relation on the worlds 0 .. n-1
// whose pairs are `edges`: each world's successors, ascending.  Counts its
// work against `budget`; false when the budget stopped it.  Pairs that all
// go upward (as on a branch) are closed from the top world down, in time
// linear in the pairs and the bits of the result.
bool closure(std::uint32_t n, std::span<const std::pair<World, World>> edges,
             std::vector<std::vector<World>> &successors, Budget &budget);

// The model of `branch` into `out`; false when the budget stopped it.
bool model_of(const Branch &branch, const Formulas &formulas, Model &out, Budget &budget);

// Whether world 0 forces every premise and not the target.  The forcing
// relation of the model's `evaluate`, bottom-up over the formulas: at every
// world at once (a bit set of worlds) for those a negation, implication or
// equivalence looks at, at world 0 alone for the premises, the target and
// what they join by conjunction and disjunction; an atom holds where the
// valuation has it.  A world forces a negation or implication when no world
// above it falsifies it: the worlds below those that do are taken out.
// Each formula counts against `budget`; false also when it stopped the walk.
bool falsifies(const Model &model, const Formulas &formulas, std::span<const Id> premises, Id target,
               Budget &budget);

}  // namespace morvane::tableau
