// Capture-avoiding substitution on formula store ids, without Python.
//
// The same algorithm as the module's SubstitutionTransformer: free
// occurrences of a key become its value (simultaneously: values are not
// substituted again), a quantifier's own variable shadows its key inside its
// body, and a bound variable that a replacement would capture is first
// renamed to a fresh variable whose id is the first, counting up from its
// own, that no variable free in the body or the replacements, bound in the
// body, in scope or among the keys has.  Results are store ids, so equal
// results are one id and a subterm met again in the same scope is
// substituted once.
//
//   Substituter sub(store, numbers);
//   Binding b{x, t};
//   Id r = sub.substitute(phi, {&b, 1});   // kNoId: see sub.failure()
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/substitutions/store_unify.hpp"

namespace morvane::substitutions {

// How variable ids count: a fresh variable's id is found by counting up
// from the renamed variable's id, so the engine needs the number behind an
// id symbol and the symbol of a number.
class IdNumbers {
  public:
    virtual ~IdNumbers() = default;
    // The number the id symbol `id` stands for; false when it is none.
    virtual bool number(Sym id, std::int64_t &out) = 0;
    // The id symbol of `n` (kNoSym on failure).
    virtual Sym symbol(std::int64_t n) = 0;
};

enum class SubstituteFailure : std::uint8_t {
    None,
    Unsupported,  // a node of a derived class or an opaque value stands where it is visited
    NoNumber,     // a variable to be renamed, or a forbidden one, has an id that is no number
    TooDeep,      // the formula is deeper than the stack allows
    Stopped,      // the budget ended the walk
};

class Substituter {
  public:
    Substituter(Store &store, IdNumbers &numbers, morvane::Budget *budget = nullptr)
        : store_(store), numbers_(numbers), budget_(budget) {}

    // `node` with `mapping` (distinct Variable keys) applied; kNoId on
    // failure.
    Id substitute(Id node, std::span<const Binding> mapping);
    SubstituteFailure failure() const { return failure_; }

  private:
    struct Entry {
        Id value;
        int hidden = 0;  // inside quantifiers over the key
    };

    Id visit(Id t);
    Id quantifier(Id t);
    Id fail(SubstituteFailure why);
    const std::vector<Id> &free_vars(Id t);
    const std::vector<Id> &bound_vars(Id t);
    Id fresh_variable(Id base, const std::vector<Id> &forbidden);
    const Entry *entry(Id var) const {
        auto it = map_.find(var);
        return it == map_.end() || it->second.hidden ? nullptr : &it->second;
    }

    Store &store_;
    IdNumbers &numbers_;
    morvane::Budget *budget_;
    SubstituteFailure failure_ = SubstituteFailure::None;
    std::unordered_map<Id, Entry> map_;
    std::vector<Id> keys_;                   // in the mapping's order
    std::unordered_map<Id, int> scope_;      // variables of the quantifiers being walked
    std::vector<std::unordered_map<Id, Id>> memos_;
    std::unordered_map<Id, std::vector<Id>> free_, bound_;  // sorted, by node
};

// The C API's entry point (api.hpp).
Id substitute_ids(Store &store, Id node, const Binding *mapping, std::size_t n, IdNumbers &numbers,
                  morvane::Budget *budget, SubstituteFailure *why);

}  // namespace morvane::substitutions
