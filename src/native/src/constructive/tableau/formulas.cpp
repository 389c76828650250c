/*
 * Builds the table that tells, for each formula in the store, which expansion phase it falls in
 * when signed true and when signed false. Entries are indexed by store id: `sync` appends the new
 * ones, the leaf flags are then set from outside, and `finish` fills in the phases.
 * `unknown_leaves` and `finish` share the walk `unfinished`, which passes over finished formulas,
 * so a later root costs only its new part. A root must be synced before it is walked, since the
 * walk indexes the tables by id.
 */
#include "constructive/tableau/formulas.hpp"

namespace morvane::tableau {

bool Formulas::sync(Budget &budget) {
    for (Id id = Id(entries_.size()); id < store_.size(); ++id) {
        if (!budget.spend()) break;
        const store::Node &n = store_[id];
        Entry e;
        switch (n.op) {
            case store::Op::Not: e.shape = Shape::Not; e.left = n.a; break;
            case store::Op::And: e.shape = Shape::And; break;
            case store::Op::Or: e.shape = Shape::Or; break;
            case store::Op::Implies: e.shape = Shape::Imp; break;
            case store::Op::Iff: e.shape = Shape::Iff; break;
            default: break;
        }
        // A leaf keeps `kNone` on both sides, which is what stops the walk from descending into
        // it.
        if (e.shape != Shape::Leaf && e.shape != Shape::Not) {
            e.left = n.a;
            e.right = n.b;
        }
        entries_.push_back(e);
    }
    // Runs after an early stop too, so both arrays stay as long as `entries_`.
    finished_.resize(entries_.size(), 0);
    seen_.resize(entries_.size(), 0);
    return !budget.stopped();
}

bool Formulas::unfinished(Id root, std::vector<Id> &order, Budget &budget) {
    // A new number makes the marks of earlier walks stale without clearing `seen_`.
    ++walk_;
    std::vector<std::pair<Id, bool>> stack{{root, false}};
    while (!stack.empty()) {
        if (!budget.spend()) return false;
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            order.push_back(id);
            continue;
        }
        // A formula shared by two parents can be on the stack twice; the second copy is dropped
        // here.
        if (finished_[id] || seen_[id] == walk_) continue;
        seen_[id] = walk_;
        stack.push_back({id, true});
        const Entry &e = entries_[id];
        if (e.right != kNone) stack.push_back({e.right, false});
        if (e.left != kNone) stack.push_back({e.left, false});
    }
    return true;
}

bool Formulas::unknown_leaves(Id root, std::vector<Id> &out, Budget &budget) {
    std::vector<Id> order;
    if (!unfinished(root, order, budget)) return false;
    for (Id id : order)
        if (entries_[id].shape == Shape::Leaf && !(entries_[id].flags & KNOWN)) out.push_back(id);
    return true;
}

bool Formulas::finish(Id root, Budget &budget) {
    std::vector<Id> order;
    if (!unfinished(root, order, budget)) return false;
    // Goes by index because the loop body appends to `order`.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (!budget.spend()) return false;
        Id id = order[k];
        // `A iff B` and `B iff A` both queue the same two implications, so an id may come up
        // again.
        if (finished_[id]) continue;
        if (entries_[id].shape == Shape::Iff) {
            Id l = entries_[id].left, r = entries_[id].right;
            Id i1 = store_.binary(store::Op::Implies, l, r);
            Id i2 = store_.binary(store::Op::Implies, r, l);
            // May reallocate `entries_`, so no reference into it is held across this call.
            if (!sync(budget)) return false;
            entries_[id].i1 = i1;
            entries_[id].i2 = i2;
            // New implications are finished after this one (their sides are done).
            for (Id imp : {i1, i2})
                if (!finished_[imp]) order.push_back(imp);
        }
        Entry &e = entries_[id];
        switch (e.shape) {
            // Both phases stay `NO_PHASE`: no rule applies to a leaf.
            case Shape::Leaf:
                if (!(e.flags & KNOWN)) e.flags = KNOWN | ATOMIC;  // never happens: the binding sets them
                break;
            case Shape::Not:
                e.negated = e.left;
                e.when_true = T_NOT;
                e.when_false = F_NOT;
                break;
            case Shape::And:
                e.when_true = T_AND;
                e.when_false = F_AND;
                break;
            case Shape::Or:
                e.when_true = T_OR;
                e.when_false = F_OR;
                break;
            case Shape::Imp:
                // `A => falsum` is treated as the negation of `A`.
                if (entries_[e.right].flags & FALSUM) {
                    e.negated = e.left;
                    e.when_true = T_NOT;
                    e.when_false = F_NOT;
                } else {
                    e.when_true = T_IMP;
                    e.when_false = F_IMP;
                }
                break;
            case Shape::Iff:
                e.when_true = T_IFF;
                e.when_false = F_IFF;
                break;
        }
        finished_[id] = 1;
    }
    return true;
}

}  // namespace morvane::tableau
