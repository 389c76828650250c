/*
 * Runs a depth-first tableau search over one branch that is changed in place. Each pass of the
 * loop either closes the current node on a clash or takes the next rule instance, pushes a frame
 * and moves to the child made by `apply` or, for a branching rule, by `branch_out`. When a node
 * closes, frames are unwound to the nearest one whose right side is still to do, and the branch is
 * rolled back to that frame's mark. Node records and clashes outlive the rollback, so they
 * describe the whole tree while the branch holds a single path.
 */
#include "constructive/tableau/expansion.hpp"

#include <new>

#include "constructive/tableau/options.hpp"
#include "kit/memory.hpp"

namespace morvane::tableau {

Expansion::Expansion(const Formulas &formulas, Budget &budget, Bounds bounds, std::size_t node_bytes, Id falsum)
    : formulas_(formulas), budget_(budget), bounds_(bounds), node_bytes_(node_bytes), falsum_(falsum),
      branch_(formulas) {}

// Counts capacity, not size, since room a vector has reserved is taken whether it is used or not.
double Expansion::held_bytes() const {
    return double(records_.capacity() * sizeof(Record) + clashes_.capacity() * sizeof(ClashRecord) +
                  frames_.capacity() * sizeof(Frame) + branch_.memory_bytes());
}

bool Expansion::memory_ok() {
    const double used = memory_bytes();
    // The full check runs only once use has passed the last projection. With a step of 4, a look
    // at 100 MB would project 125 MB and stay quiet until then.
    if (used <= next_look_) return true;
    // What the tableau may take by the next look and does not hold yet (its
    // growth, and the objects of every node) must fit in what is left.
    next_look_ = used + used / double(options::kMemoryLookStep);
    return memory_fits(next_look_ - held_bytes()) || budget_.stop(Outcome::OutOfMemory);
}

// Returns the record's index, which the children store as their parent, so a parent is numbered
// below its children.
std::uint32_t Expansion::add_node(std::uint32_t parent, bool sign, Id formula, World formula_world, Label label,
                                  World world) {
    records_.push_back({parent, formula, formula_world, world, label, sign, false});
    return std::uint32_t(records_.size() - 1);
}

std::uint32_t Expansion::apply(std::uint32_t node, const Instance &inst) {
    const Phase p = inst.phase;
    const World w = inst.world;
    // The id is copied out first, because signing formulas can grow the list this span looks into
    // and move it.
    const Id f = branch_.items(is_true_phase(p), w)[inst.pos].formula;
    const Formulas::Entry &e = formulas_[f];
    branch_.mark_applied(inst);
    switch (p) {
        case T_AND: {
            std::uint32_t child = add_node(node, true, f, w, Label::T_And, w);
            branch_.add_true(w, e.left);
            branch_.add_true(w, e.right);
            return child;
        }
        case F_OR: {
            std::uint32_t child = add_node(node, false, f, w, Label::F_Or, w);
            branch_.add_false(w, e.left);
            branch_.add_false(w, e.right);
            return child;
        }
        case T_NOT: {
            // Acts on one successor only; the others come up as later instances.
            std::uint32_t child = add_node(node, true, f, w, Label::T_Not, inst.target);
            branch_.add_false(inst.target, e.negated);
            return child;
        }
        case F_IMP:
        case F_NOT: {
            // The world is linked before the rule signs anything in it, so the true formulas it
            // inherits stand ahead of the rule's own in its list.
            const World u = branch_.new_world();
            branch_.add_relation(w, u);
            if (p == F_IMP) {
                branch_.add_true(u, e.left);
                branch_.add_false(u, e.right);
            } else {
                branch_.add_true(u, e.negated);
                branch_.add_false(u, falsum_);
            }
            return add_node(node, false, f, w, p == F_IMP ? Label::F_Imp : Label::F_Not, u);
        }
        case T_IFF:
            branch_.add_true(w, e.i1);
            branch_.add_true(w, e.i2);
            return add_node(node, true, f, w, Label::T_Iff, w);
        default:
            return kNoParent;  // branching instances go through branch_out
    }
}

// Called for the left side and, once that has closed and been undone, for the right. The position
// holds both times, since the formula was signed before the mark. Unlike in `apply`, the record
// names the part signed, not the compound formula.
std::uint32_t Expansion::branch_out(std::uint32_t node, const Instance &inst, bool right) {
    const World w = inst.world;
    const Id f = branch_.items(is_true_phase(inst.phase), w)[inst.pos].formula;
    const Formulas::Entry &e = formulas_[f];
    switch (inst.phase) {
        case F_AND: {
            const Id part = right ? e.right : e.left;
            branch_.add_false(w, part);
            return add_node(node, false, part, w, right ? Label::F_And_R : Label::F_And_L, w);
        }
        case T_OR: {
            const Id part = right ? e.right : e.left;
            branch_.add_true(w, part);
            return add_node(node, true, part, w, right ? Label::T_Or_R : Label::T_Or_L, w);
        }
        case T_IMP: {
            // The implication is signed at `w` but split at the successor `v`, and a true right
            // side also spreads to the successors of `v`.
            const World v = inst.target;
            if (right) {
                branch_.add_true(v, e.right);
                return add_node(node, true, e.right, v, Label::T_Imp_T, v);
            }
            branch_.add_false(v, e.left);
            return add_node(node, false, e.left, v, Label::T_Imp_F, v);
        }
        default: {  // F_IFF
            const Id part = right ? e.i2 : e.i1;
            branch_.add_false(w, part);
            return add_node(node, false, part, w, right ? Label::F_Iff_R : Label::F_Iff_L, w);
        }
    }
}

Outcome Expansion::run(std::span<const Id> premises, Id target) {
    try {
        const World root = branch_.new_world();
        for (Id p : premises) branch_.add_true(root, p);
        branch_.add_false(root, target);
        // `search` starts at node 0, so this must be the first record made. Premises get no
        // record.
        add_node(kNoParent, false, target, root, Label::Target, root);
        return search();
    } catch (const std::bad_alloc &) {
        budget_.stop(Outcome::OutOfMemory);
        return Outcome::OutOfMemory;
    }
}

Outcome Expansion::search() {
    std::uint32_t node = 0;
    for (;;) {
        // Expand `node`, at depth frames_.size() + 1.
        if (!budget_.spend(1 + branch_.take_work())) return budget_.outcome();
        // Records are numbered in 32 bits, far more nodes than memory holds
        // as objects: the bound only keeps the numbers from wrapping.
        if (!memory_ok() || records_.size() >= kNoParent) {
            budget_.stop(Outcome::OutOfMemory);
            return Outcome::OutOfMemory;
        }
        bool closed = false;
        // Clashes are looked for ahead of the bounds: with max_depth 3, a node at depth 3 can
        // still close but is not expanded.
        if (branch_.has_clash()) {
            clashes_.push_back({node, branch_.clash()});
            records_[node].closed = true;
            closed = true;
        } else {
            const std::int64_t depth = std::int64_t(frames_.size()) + 1;
            const std::int64_t worlds = branch_.world_count();
            if (depth >= bounds_.max_depth || worlds > bounds_.max_worlds) return Outcome::Failed;
            Instance inst;
            // At exactly max_worlds the search goes on without the world-making phases. Failed
            // thus stands for a saturated branch as well as one cut off by a bound, and the branch
            // is left as it is.
            if (!branch_.first_instance(worlds < bounds_.max_worlds, inst)) return Outcome::Failed;
            if (is_branching(inst.phase)) {
                // Marked as applied before the trail mark is taken, so that undoing the left side
                // keeps it applied; otherwise the right side would meet the same instance again.
                branch_.mark_applied(inst);
                frames_.push_back({node, Stage::Left, inst, branch_.mark()});
                node = branch_out(node, inst, false);
            } else {
                // The mark of a Single frame is not read: its changes go when an older Left frame
                // is undone.
                frames_.push_back({node, Stage::Single, inst, 0});
                node = apply(node, inst);
            }
            continue;
        }
        // A closed branch: close the nodes above it up to the next right
        // branch still to do.
        while (closed && !frames_.empty()) {
            Frame &fr = frames_.back();
            if (fr.stage == Stage::Left) {
                branch_.undo(fr.mark);
                fr.stage = Stage::Right;
                node = branch_out(fr.node, fr.inst, true);
                closed = false;
            } else {
                // With frames Single, Left, a first closure turns Left into Right; a second pops
                // both, and the empty stack means the root is closed.
                records_[fr.node].closed = true;
                frames_.pop_back();
            }
        }
        if (closed) return Outcome::Proved;
    }
}

}  // namespace morvane::tableau
