// Terms and atoms of the classical engine: nodes of the kit's formula store
// (kit/store.hpp), with what the engine needs to know of each.
//
// Clause variables are store variables of a kind symbol that only the
// engine hands out, so they can never be confused with a variable of the
// input; clause variable `i` of sort `s` is one store node.  A variable
// binds only terms of its own sort.  Function and predicate symbols are
// keyed by their name and arity symbols (the store's s[1] and s[2]); the
// sort of a term is part of the term.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kit/budget.hpp"
#include "kit/store.hpp"
#include "prover/engine/options.hpp"

namespace morvane::prover {

using store::Id;
using store::Op;
using store::Store;
using store::Sym;
inline constexpr Id kNoId = store::kNoId;
inline constexpr Sym kNoSym = store::kNoSym;

// The walks over terms count their nodes against the search's budget as
// they go: terms grow without bound, and one instantiation or unification
// may take longer than the time left.  When the budget stops the search in
// the middle of one (its deadline passed, an interrupt), or the engine's
// recursive parts run short of stack, the search unwinds with the kit's
// Halted and ends with the budget's outcome.
class Terms {
  public:
    // `budget` is the one the walks over terms count against.
    Terms(Store &store, Budget &budget);

    Store &store() { return store_; }
    const Store &store() const { return store_; }
    Budget &budget() { return budget_; }

    // Counts `nodes` nodes of walks over terms (or as many other small
    // steps) against the budget as work, a unit for every kNodesPerUnit of
    // them; unwinds with Halted when the budget stops the search.
    void walked(std::uint32_t nodes);
    static constexpr std::uint32_t kNodesPerUnit = options::kNodesPerUnit;
    // The stack runs short: unwinds with Halted, the outcome TooDeep.
    [[noreturn]] void too_deep() { budget_.halt(Outcome::TooDeep); }
    const store::Node &operator[](Id t) const { return store_[t]; }

    // Clause variable `index` of sort `sort`.
    Id variable(std::uint32_t index, Sym sort);
    // Index of a clause variable, -1 for any other node.
    std::int32_t var_index(Id t) {
        sync(t);
        return info_[t].var;
    }
    bool is_var(Id t) const { return store_[t].op == Op::Variable && store_[t].s[2] == var_kind_; }
    bool ground(Id t) const { return !(store_[t].flags & store::HAS_VARIABLE); }
    // Symbol occurrences (a variable counts one).
    std::uint32_t weight(Id t) {
        sync(t);
        return info_[t].weight;
    }
    // Sort of a term (variables, constants, applications).
    Sym sort(Id t) const { return store_[t].s[0]; }
    // Whether two terms or atoms have the same head symbol (and sort).
    bool same_head(Id a, Id b) const {
        const store::Node &x = store_[a], &y = store_[b];
        return x.op == y.op && x.s[0] == y.s[0] && x.s[1] == y.s[1] && x.s[2] == y.s[2];
    }
    // Arguments of an application, or the two sides of an equality.  The
    // span may point into the store: copy it before making new nodes.
    std::span<const Id> args(Id t, Id (&pair)[2]) const {
        const store::Node &n = store_[t];
        if (n.op == Op::Equality) {
            pair[0] = n.a;
            pair[1] = n.b;
            return {pair, 2};
        }
        return store_.args(t);
    }
    // The same head over new arguments.
    Id rebuild(Id t, std::span<const Id> args) { return store_.rebuild(t, args); }
    // A key of an atom's predicate (name, arity, and whether it is an equality).
    std::uint64_t predicate_key(Id atom) const {
        const store::Node &n = store_[atom];
        if (n.op == Op::Equality) return ~std::uint64_t(0);
        return (std::uint64_t(n.s[1]) << 32) | n.s[2];
    }
    // Appends the clause variables that occur in `t` (repeats included).
    void variables(Id t, std::vector<Id> &out);
    // A symbol for the arity `n` of a symbol the engine makes.
    Sym arity_symbol(std::uint32_t n);
    // A symbol nobody else has (names of Skolem and definition symbols).
    Sym fresh_symbol() { return store_.new_symbol(); }
    // Bytes the store and the engine's facts about its nodes take.
    std::size_t memory_bytes() const { return store_.memory_bytes() + info_.capacity() * sizeof(Info); }

  private:
    struct Info {
        std::uint32_t weight;
        std::int32_t var;
    };
    void sync(Id t) {
        if (t >= info_.size()) grow();
    }
    void grow();

    Store &store_;
    Sym var_kind_;
    std::vector<Info> info_;
    std::vector<Sym> var_syms_;
    std::unordered_map<Sym, std::uint32_t> var_index_;
    std::vector<Sym> arity_syms_;
    std::vector<Id> walk_;
    Budget &budget_;
};

// Counts the steps of one walk over terms against the search's budget, by
// the batch (Terms::walked): a walk costs nothing until it has taken
// kNodesPerUnit steps, as whoever started it counts it once anyway.
class Meter {
  public:
    explicit Meter(Terms &terms) : terms_(terms) {}
    void step(std::uint32_t nodes = 1) {
        n_ += nodes;
        if (n_ >= Terms::kNodesPerUnit) {
            terms_.walked(n_);
            n_ = 0;
        }
    }

  private:
    Terms &terms_;
    std::uint32_t n_ = 0;
};

}  // namespace morvane::prover
