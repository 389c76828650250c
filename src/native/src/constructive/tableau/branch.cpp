/*
 * Holds one tableau branch: its worlds, their signed formulas, and per phase the formulas still to
 * be applied. first_instance() picks the next rule application and mark_applied() records it; the
 * rules' results come in through insert(), add_true(), new_world() and add_relation(). Changes to
 * worlds, links, items, cursors and done counts are logged on trail_, so undo() can return to an
 * earlier mark without a copy of the branch. The pending_ bits and clash counters are not logged
 * but adjusted again as each record is undone.
 */
#include "constructive/tableau/branch.hpp"

#include <algorithm>
#include <bit>

namespace morvane::tableau {

Branch::Branch(const Formulas &formulas) : formulas_(formulas) {}

World Branch::new_world() {
    World n = world_count_;
    // undo() lowers world_count_ but keeps the slot, so a slot may already exist and its vectors
    // are used again.
    if (n == worlds_.size()) {
        const std::size_t room = worlds_.capacity();
        worlds_.emplace_back();
        bytes_ += (worlds_.capacity() - room) * sizeof(WorldData);
    }
    WorldData &d = worlds_[n];
    push(d.succ, n);
    ++world_count_;
    push(trail_, {Op::NewWorld, 0, n, 0, 0});
    ++work_;
    return n;
}

// Keeps the bit of w set exactly while its cursor stands before the end of the list; world 70 is
// bit 6 of word 1. A bit set too short to reach w already counts as clear.
void Branch::refresh(Phase p, World w) {
    const WorldData &d = worlds_[w];
    if (d.cursor[p] < d.lists[p].size())
        set(pending_[p], w);
    else if ((w >> 6) < pending_[p].size())
        clear(pending_[p], w);
}

void Branch::set_cursor(Phase p, World w, std::uint32_t value) {
    WorldData &d = worlds_[w];
    if (d.cursor[p] == value) return;
    push(trail_, {Op::Cursor, std::uint8_t(p), w, d.cursor[p], 0});
    d.cursor[p] = value;
    refresh(p, w);
}

void Branch::insert(bool sign, World w, Id f) {
    WorldData &d = worlds_[w];
    ++work_;
    // A duplicate leaves before anything is logged, so undo() has nothing to take back for it.
    if (!signed_.add(SignedSet::key(w, sign, f), bytes_)) return;
    push(d.items[sign], {f, 0});
    push(trail_, {Op::Insert, std::uint8_t(sign), w, 0, 0});
    Phase p = formulas_.phase(sign, f);
    if (p != NO_PHASE) {
        // The list holds the position in items, not the formula, so that the item's done count can
        // be reached.
        push(d.lists[p], std::uint32_t(d.items[sign].size() - 1));
        refresh(p, w);
    }
    const std::uint8_t flags = formulas_[f].flags;
    if (sign && (flags & FALSUM)) ++d.falsum_true, ++clash_count_;
    if (!sign && (flags & VERUM)) ++d.verum_false, ++clash_count_;
    // Counted when the second of the two signs arrives, so once per formula and world.
    if (has(!sign, w, f)) ++d.both, ++clash_count_;
}

void Branch::add_true(World w, Id f) {
    // A world is its own first successor.
    for (World s : worlds_[w].succ) insert(true, s, f);
}

void Branch::add_successor(World x, World u) {
    // `u` is a new world: not a successor of `x` yet.
    WorldData &d = worlds_[x];
    // Done counts are kept, so an item finished for two successors goes on with succ[2] alone.
    push(d.succ, u);
    push(worlds_[u].below, x);
    push(trail_, {Op::Successor, 0, x, 0, 0});
    ++work_;
    // Every formula of T_Not and T_Imp has a new world to act on.
    set_cursor(T_NOT, x, 0);
    set_cursor(T_IMP, x, 0);
}

// Keeps the successor lists transitive, which add_true() relies on to reach every later world. If
// 0 is below 1, relating 1 to 2 adds 0 to 2 and then 1 to 2, so the worlds below 2 are 0, 1.
void Branch::add_relation(World source, World target) {
    // The worlds below `source` are older than it: with it, they are the
    // worlds below `target` in ascending order.
    for (std::size_t i = 0, n = worlds_[source].below.size(); i < n; ++i)
        add_successor(worlds_[source].below[i], target);
    add_successor(source, target);
    for (std::size_t i = 0; i < worlds_[target].below.size(); ++i) {
        const auto &items = worlds_[worlds_[target].below[i]].items[true];
        // Writes only to target, which is not below itself, so `items` does not change during the
        // walk.
        for (std::size_t k = 0; k < items.size(); ++k) insert(true, target, items[k].formula);
    }
}

// Goes by phase, then by lowest world, then by cursor. It changes nothing, so the same instance
// comes back until mark_applied() or another change moves things on.
bool Branch::first_instance(bool may_make_worlds, Instance &out) const {
    for (int k = 0; k < N_PHASES; ++k) {
        const Phase p = Phase(k);
        if (is_world_making(p) && !may_make_worlds) continue;
        const Bits &pending = pending_[p];
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (!pending[i]) continue;
            const World w = World(i * 64 + std::size_t(std::countr_zero(pending[i])));
            const WorldData &d = worlds_[w];
            const std::uint32_t pos = d.lists[p][d.cursor[p]];
            // In a per-world phase the done count is also the index of the next successor: done =
            // 1 means succ[1] is next.
            out = {p, w, pos, is_per_world(p) ? d.succ[d.items[true][pos].done] : w};
            return true;
        }
    }
    return false;
}

void Branch::mark_applied(const Instance &inst) {
    WorldData &d = worlds_[inst.world];
    const Phase p = inst.phase;
    if (!is_per_world(p)) {
        set_cursor(p, inst.world, d.cursor[p] + 1);
        return;
    }
    Item &item = d.items[true][inst.pos];
    push(trail_, {Op::Done, 0, inst.world, item.done, inst.pos});
    const std::uint32_t all = std::uint32_t(d.succ.size());
    // Other successors are still to come, so the cursor stays on this item.
    if (++item.done < all) return;
    std::uint32_t c = d.cursor[p];
    const auto &list = d.lists[p];
    while (c < list.size() && d.items[true][list[c]].done == all) ++c;
    // Finished items are skipped: with 3 successors and done counts 3, 3, 1 the cursor goes from 0
    // to 2.
    set_cursor(p, inst.world, c);
}

Clash Branch::clash() const {
    for (World w = 0; w < world_count_; ++w) {
        const WorldData &d = worlds_[w];
        // The per-world counters spare a scan of the items where there is no clash of that kind.
        if (d.falsum_true)
            for (const Item &it : d.items[true])
                if (formulas_[it.formula].flags & FALSUM) return {w, it.formula, ClashKind::Falsum};
        if (d.verum_false)
            for (const Item &it : d.items[false])
                if (formulas_[it.formula].flags & VERUM) return {w, it.formula, ClashKind::Verum};
        if (d.both)
            for (const Item &it : d.items[true])
                if (has(false, w, it.formula))
                    return {w, it.formula, ClashKind::Complementary};
    }
    return {0, kNone, ClashKind::Falsum};  // not reached while has_clash()
}

// Records are undone newest first, which is why each case can simply pop the last element: it is
// the one its record added.
void Branch::undo(std::size_t mark) {
    while (trail_.size() > mark) {
        const Undo u = trail_.back();
        trail_.pop_back();
        WorldData &d = worlds_[u.world];
        switch (u.op) {
            case Op::Insert: {
                const bool sign = u.a != 0;
                const Id f = d.items[sign].back().formula;
                d.items[sign].pop_back();
                signed_.erase(SignedSet::key(u.world, sign, f));
                const Phase p = formulas_.phase(sign, f);
                if (p != NO_PHASE) {
                    d.lists[p].pop_back();
                    refresh(p, u.world);
                }
                const std::uint8_t flags = formulas_[f].flags;
                if (sign && (flags & FALSUM)) --d.falsum_true, --clash_count_;
                if (!sign && (flags & VERUM)) --d.verum_false, --clash_count_;
                // Mirrors insert(): the later sign still finds the other one present and lowers
                // the count; when the earlier sign goes, its partner is already gone.
                if (has(!sign, u.world, f)) --d.both, --clash_count_;
                break;
            }
            case Op::Successor:
                // Must come before the pop of succ, whose last entry names the world to update.
                worlds_[d.succ.back()].below.pop_back();
                d.succ.pop_back();
                break;
            case Op::Cursor:
                d.cursor[u.a] = u.value;
                refresh(Phase(u.a), u.world);
                break;
            case Op::Done:
                d.items[true][u.value2].done = u.value;
                break;
            case Op::NewWorld:
                // Later records are already undone, so only the world's entry for itself is left
                // here.
                d.succ.clear();
                --world_count_;
                break;
        }
    }
}

}  // namespace morvane::tableau
