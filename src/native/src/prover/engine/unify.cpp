/*
 * Finds substitutions between terms of two banks and builds the instantiated terms. unify() and
 * match() fill one slot per variable through bind(), which logs it on the trail that undo() and
 * reset() use to empty slots again. A bound term is stored as it is, and its own variables are
 * resolved only when a walk reaches them. Renamer reads the slots through deref() and makes new
 * nodes with dense variable numbers. Bindings::reset() must size the banks before their variables
 * are looked up.
 */
#include "prover/engine/unify.hpp"

namespace morvane::prover {

// Only slots on the trail are emptied, so the cost follows the bindings made, not the bank sizes.
// Banks never shrink, and slots past n0 or n1 are left empty too.
void Bindings::reset(std::uint32_t n0, std::uint32_t n1) {
    for (auto &[bank, var] : trail_) slots_[bank][var] = Slot{};
    trail_.clear();
    if (slots_[0].size() < n0) slots_[0].resize(n0);
    if (slots_[1].size() < n1) slots_[1].resize(n1);
}

void Bindings::undo(std::size_t mark) {
    while (trail_.size() > mark) {
        auto [bank, var] = trail_.back();
        trail_.pop_back();
        slots_[bank][var] = Slot{};
    }
}

// The slot must be empty: undo() clears it and cannot restore an earlier value.
void Bindings::bind(int bank, std::uint32_t var, Id term, int term_bank) {
    slots_[bank][var] = Slot{term, std::uint8_t(term_bank)};
    trail_.emplace_back(std::uint8_t(bank), var);
}

// The bank travels with the term, since a slot names the bank its term's variables belong to. The
// chain ends because unify() binds no variable to itself or to a term containing it.
std::pair<Id, int> Bindings::deref(Id t, int bank) {
    for (;;) {
        std::int32_t v = terms_.var_index(t);
        if (v < 0) return {t, bank};
        const Slot &s = slots_[bank][std::uint32_t(v)];
        if (s.term == kNoId) return {t, bank};
        t = s.term;
        bank = s.bank;
    }
}

// Looks through bindings: x is found in f(y) when y is already bound to g(x).
bool Bindings::occurs(std::uint32_t var, int bank, Id t, int bt) {
    walk_.clear();
    walk_.emplace_back(t, bt);
    Id pair[2];
    // Long walks are counted by the batch, outside the loop over terms.
    for (;;) {
        for (std::uint32_t n = 0; n < Terms::kNodesPerUnit; ++n) {
            if (walk_.empty()) return false;
            auto [u, bu] = walk_.back();
            walk_.pop_back();
            if (terms_.ground(u)) continue;
            auto [d, bd] = deref(u, bu);
            std::int32_t v = terms_.var_index(d);
            if (v >= 0) {
                if (std::uint32_t(v) == var && bd == bank) return true;
                continue;
            }
            for (Id a : terms_.args(d, pair)) walk_.emplace_back(a, bd);
        }
        terms_.walked(Terms::kNodesPerUnit);
    }
}

bool Bindings::unify(Id s, int bs, Id t, int bt) {
    todo_.clear();
    todo_.push_back({{s, bs}, {t, bt}});
    Id pair_a[2], pair_b[2];
    // Long walks are counted by the batch, outside the loop over pairs.
    for (;;) {
        for (std::uint32_t n = 0; n < Terms::kNodesPerUnit; ++n) {
            if (todo_.empty()) return true;
            auto [l, r] = todo_.back();
            todo_.pop_back();
            auto [a, ba] = deref(l.first, l.second);
            auto [b, bb] = deref(r.first, r.second);
            // Equal ids in different banks are the same term only when ground; variable 1 of bank
            // 0 is not variable 1 of bank 1.
            if (a == b && (ba == bb || terms_.ground(a))) continue;
            std::int32_t va = terms_.var_index(a), vb = terms_.var_index(b);
            if (va >= 0) {
                if (terms_.sort(a) != terms_.sort(b)) return false;
                // Two variables that reach this point are unbound and distinct, so only a
                // non-variable needs the occur check.
                if (vb < 0 && occurs(std::uint32_t(va), ba, b, bb)) return false;
                bind(ba, std::uint32_t(va), b, bb);
                continue;
            }
            if (vb >= 0) {
                if (terms_.sort(a) != terms_.sort(b)) return false;
                if (occurs(std::uint32_t(vb), bb, a, ba)) return false;
                bind(bb, std::uint32_t(vb), a, ba);
                continue;
            }
            if (!terms_.same_head(a, b)) return false;
            auto xs = terms_.args(a, pair_a);
            auto ys = terms_.args(b, pair_b);
            if (xs.size() != ys.size()) return false;
            // Pushed last to first, so the leftmost arguments are compared first.
            for (std::size_t i = xs.size(); i-- > 0;) todo_.push_back({{xs[i], ba}, {ys[i], bb}});
        }
        terms_.walked(Terms::kNodesPerUnit);
    }
}

// Compares ids without deref(), so a repeated variable must meet the same node: f(x, x) against
// f(a, b) binds x to a, then fails on b. Bindings made before a failure stay until the caller
// undoes them.
bool Bindings::match(Id s, Id t) {
    todo_.clear();
    todo_.push_back({{s, 0}, {t, 1}});
    Id pair_a[2], pair_b[2];
    // Long walks are counted by the batch, outside the loop over pairs.
    for (;;) {
        for (std::uint32_t n = 0; n < Terms::kNodesPerUnit; ++n) {
            if (todo_.empty()) return true;
            auto [l, r] = todo_.back();
            todo_.pop_back();
            Id a = l.first, b = r.first;
            if (terms_.ground(a)) {
                if (a != b) return false;
                continue;
            }
            std::int32_t va = terms_.var_index(a);
            if (va >= 0) {
                const Slot &slot = slots_[0][std::uint32_t(va)];
                if (slot.term != kNoId) {
                    if (slot.term != b) return false;
                } else {
                    if (terms_.sort(a) != terms_.sort(b)) return false;
                    // No occur check is needed, as the term is read in bank 1 and cannot contain a
                    // variable of bank 0.
                    bind(0, std::uint32_t(va), b, 1);
                }
                continue;
            }
            if (!terms_.same_head(a, b)) return false;
            auto xs = terms_.args(a, pair_a);
            auto ys = terms_.args(b, pair_b);
            if (xs.size() != ys.size()) return false;
            for (std::size_t i = xs.size(); i-- > 0;) todo_.push_back({{xs[i], 0}, {ys[i], 1}});
        }
        terms_.walked(Terms::kNodesPerUnit);
    }
}

void Renamer::reset(std::uint32_t n0, std::uint32_t n1) {
    map_[0].assign(n0, -1);
    map_[1].assign(n1, -1);
    next_ = 0;
}

// Numbers are handed out per bank and variable: variable 5 of bank 1 met first becomes 0, variable
// 2 of bank 0 then becomes 1, and a second meeting with the former gives 0 again.
Id Renamer::rename(std::uint32_t var, int bank, Sym sort) {
    auto &m = map_[bank];
    if (m.size() <= var) m.resize(var + 1, -1);
    if (m[var] < 0) m[var] = std::int32_t(next_++);
    return terms_.variable(std::uint32_t(m[var]), sort);
}

Id Renamer::apply(Id root, int root_bank) {
    // Post-order with an explicit stack: a frame's finished arguments are
    // the last `done` entries of out_.
    const std::size_t depth0 = stack_.size();
    // Frames below depth0 can only remain from a call that Halted cut short; they are neither
    // resumed nor counted.
    stack_.push_back({root, root_bank, 0, false});
    Id pair[2];
    auto finish = [&](Id made) {
        stack_.pop_back();
        out_.push_back(made);
        if (stack_.size() > depth0) ++stack_.back().done;
    };
    // Long walks are counted by the batch, outside the loop over frames.
    for (bool more = true; more;) {
        for (std::uint32_t n = 0; n < Terms::kNodesPerUnit; ++n) {
            if (stack_.size() <= depth0) {
                more = false;
                break;
            }
            // Popping or pushing a frame invalidates this reference, so nothing reads f after
            // finish() or push_back().
            Frame &f = stack_.back();
            if (!f.resolved) {
                f.resolved = true;
                if (terms_.ground(f.term)) {
                    finish(f.term);
                    continue;
                }
                auto [d, bd] = bindings_ ? bindings_->deref(f.term, f.bank) : std::pair<Id, int>{f.term, f.bank};
                std::int32_t v = terms_.var_index(d);
                if (v >= 0) {
                    finish(rename(std::uint32_t(v), bd, terms_.sort(d)));
                    continue;
                }
                f.term = d;
                f.bank = bd;
                // The first ground test saw the term before deref(); a variable bound to a ground
                // term is caught here and its node reused unchanged.
                if (terms_.ground(d)) {
                    finish(d);
                    continue;
                }
            }
            // Fetched anew on each turn, because finishing an argument may add store nodes and
            // move what an older span pointed to.
            auto args = terms_.args(f.term, pair);
            if (f.done < args.size()) {
                Frame next{args[f.done], f.bank, 0, false};
                stack_.push_back(next);
                continue;
            }
            std::size_t k = args.size();
            kids_.assign(out_.end() - std::ptrdiff_t(k), out_.end());
            out_.resize(out_.size() - k);
            finish(terms_.rebuild(f.term, kids_));
        }
        if (more) terms_.walked(Terms::kNodesPerUnit);
    }
    Id result = out_.back();
    out_.pop_back();
    return result;
}

}  // namespace morvane::prover
