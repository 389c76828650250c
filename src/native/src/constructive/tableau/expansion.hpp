// The expansion of a signed tableau, Python-free.
//
// The search grows the tableau depth first and left first, one rule
// application per node, exactly in the order of the rule phases (see
// formulas.hpp): at every node the clash test first, then the bounds, then
// the first rule instance not applied yet.  It stops at the first branch
// that stays open (saturated, or cut off by a bound) or when every branch
// closed.  It records every node it made (`Record`, in creation order, which
// is the order of node ids) and the clashes that closed branches; the
// binding turns them into Python objects afterwards.  Recursion is an
// explicit stack of frames, so the depth bound may be anything.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/tableau/branch.hpp"
#include "kit/budget.hpp"

namespace morvane::tableau {

// What a node's rule text says.
enum class Label : std::uint8_t {
    Target, T_And, F_Or, T_Not, F_Imp, F_Not, F_And_L, F_And_R, T_Or_L, T_Or_R, T_Imp_F, T_Imp_T, T_Iff,
    F_Iff_L, F_Iff_R,
};

struct Record {
    std::uint32_t parent;  // record index; kNoParent for the root
    Id formula;            // the signed formula's formula, sign and world
    World formula_world;
    World world;           // the node's world
    Label label;
    bool sign;
    bool closed;
};
inline constexpr std::uint32_t kNoParent = ~std::uint32_t(0);

struct ClashRecord {
    std::uint32_t node;
    Clash clash;
};

struct Bounds {
    std::int64_t max_depth;
    std::int64_t max_worlds;
};

class Expansion {
  public:
    // `node_bytes`: what the caller makes of each recorded node afterwards
    // (its objects).  The search counts it with what it holds itself (the
    // records, the clashes, the frames, the branch) and stops with
    // OutOfMemory before the tableau would no longer fit in memory
    // (kit/memory.hpp).
    Expansion(const Formulas &formulas, Budget &budget, Bounds bounds, std::size_t node_bytes, Id falsum);

    // Proved (every branch closed), Failed (an open branch: see `branch()`),
    // or why the budget stopped the search.
    Outcome run(std::span<const Id> premises, Id target);

    const std::vector<Record> &records() const { return records_; }
    const std::vector<ClashRecord> &clashes() const { return clashes_; }
    // After Failed: the state of the open branch.
    const Branch &branch() const { return branch_; }
    // The bytes the search holds, and those it holds with what its nodes
    // become (`node_bytes` each).
    double held_bytes() const;
    double memory_bytes() const { return held_bytes() + double(records_.size()) * double(node_bytes_); }

  private:
    enum class Stage : std::uint8_t { Single, Left, Right };
    struct Frame {
        std::uint32_t node;
        Stage stage;
        Instance inst;
        std::size_t mark;
    };

    std::uint32_t add_node(std::uint32_t parent, bool sign, Id formula, World formula_world, Label label,
                           World world);
    // Applies `inst` at `node`; returns the child to expand.
    std::uint32_t apply(std::uint32_t node, const Instance &inst);
    // The left (false) or right (true) branch of a branching instance:
    // adds its component and returns its node.
    std::uint32_t branch_out(std::uint32_t node, const Instance &inst, bool right);
    Outcome search();
    // Whether the tableau may go on growing: false (and the budget stopped
    // with OutOfMemory) when what it would take by the next look would not
    // fit.  Looks at the system only each time the tableau doubled.
    bool memory_ok();

    const Formulas &formulas_;
    Budget &budget_;
    Bounds bounds_;
    std::size_t node_bytes_;
    double next_look_ = 0;
    Id falsum_;
    Branch branch_;
    std::vector<Frame> frames_;
    std::vector<Record> records_;
    std::vector<ClashRecord> clashes_;
};

}  // namespace morvane::tableau
