// Substitutions of the classical engine: unification with occur check of
// terms from two clauses kept apart by banks (variable i of bank 0 and
// variable i of bank 1 are different variables, so clauses are renamed
// apart without copying them), one-sided matching for subsumption, and the
// instantiation that makes a new clause's terms.
//
// Every binding is recorded on a trail, so a caller can take bindings back
// to any earlier mark.  All walks over terms use explicit stacks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "prover/engine/terms.hpp"

namespace morvane::prover {

class Bindings {
  public:
    explicit Bindings(Terms &terms) : terms_(terms) {}

    // Forgets every binding; banks hold room for `n0` and `n1` variables.
    void reset(std::uint32_t n0, std::uint32_t n1);
    std::size_t mark() const { return trail_.size(); }
    void undo(std::size_t mark);

    // Extends the bindings to a most general unifier of s (in bank bs) and t
    // (in bank bt); false when there is none (bindings made meanwhile stay
    // until the caller undoes them).
    bool unify(Id s, int bs, Id t, int bt);
    // Extends the bindings of bank 0 so that s (bank 0) instantiated equals
    // t, whose variables are taken as constants; false when it cannot.
    bool match(Id s, Id t);

    // The term a variable of a bank stands for: (term, bank) after following bindings.
    std::pair<Id, int> deref(Id t, int bank);
    bool bound(int bank, std::uint32_t var) const { return slots_[bank][var].term != kNoId; }
    Id value(int bank, std::uint32_t var) const { return slots_[bank][var].term; }

  private:
    struct Slot {
        Id term = kNoId;
        std::uint8_t bank = 0;
    };
    void bind(int bank, std::uint32_t var, Id term, int term_bank);
    bool occurs(std::uint32_t var, int bank, Id t, int bt);

    Terms &terms_;
    std::vector<Slot> slots_[2];
    std::vector<std::pair<std::uint8_t, std::uint32_t>> trail_;
    std::vector<std::pair<std::pair<Id, int>, std::pair<Id, int>>> todo_;
    std::vector<std::pair<Id, int>> walk_;
};

// Makes the terms of a new clause: every term instantiated by the bindings,
// the variables that stay unbound numbered 0, 1, ... in order of first
// occurrence across the calls made on one renamer.
class Renamer {
  public:
    Renamer(Terms &terms, Bindings *bindings) : terms_(terms), bindings_(bindings) {}
    void reset(std::uint32_t n0, std::uint32_t n1);
    Id apply(Id t, int bank);
    std::uint32_t count() const { return next_; }

  private:
    Id rename(std::uint32_t var, int bank, Sym sort);
    Terms &terms_;
    Bindings *bindings_;
    std::vector<std::int32_t> map_[2];
    std::uint32_t next_ = 0;
    struct Frame {
        Id term;
        int bank;
        std::uint32_t done;
        bool resolved;
    };
    std::vector<Frame> stack_;
    std::vector<Id> out_, kids_;
};

}  // namespace morvane::prover
