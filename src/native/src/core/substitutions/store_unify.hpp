// Unification of terms and atoms on formula store ids, without Python.
//
// The same algorithm as the module's unify_terms / unify_formulas (Robinson
// unification with occur check, the variable always the bound side, the
// supplied bindings first and new ones in the order made, errors tested in
// the same order), for terms of the formula model's own classes and sorts
// compared by equality of their symbols.  Bindings are kept as made and
// resolved once at the end, so the work grows with the size of the terms,
// not with the number of bindings times their size; the unifier that comes
// out is the one the algorithm's rewriting after every binding gives.
//
//   Unifier u(store, &budget);
//   std::vector<Binding> s;                       // or supplied bindings
//   UnifyFailure why = u.unify_terms(t1, t2, s);  // s: the unifier on success
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/budget.hpp"
#include "kit/store.hpp"

namespace morvane::substitutions {

using store::Id;
using store::Store;
using store::Sym;

// One binding of a substitution: a Variable node to a term.
struct Binding {
    Id var;
    Id value;
};

enum class Failure : std::uint8_t {
    None,
    OccursCheck,       // `a` the variable occurs in the term `b` (resolve(b) is the instantiated term)
    BindingSort,       // the sort of the term `b` does not fit the variable `a`
    ConstantName,      // constants `a` and `b` have different names
    ConstantSort,      // constants `a` and `b` have the same name and different sorts
    FunctionSymbol,    // applications `a` and `b` differ in symbol or arity
    ReturnSort,        // applications `a` and `b` differ in return sort
    Structure,         // `a` and `b` are of kinds that do not unify
    Cycle,             // resolving the variable `a` runs into a cycle of bindings
    SubstitutionSort,  // supplied binding number `index` binds a variable to a term of another sort
    PredicateSymbol,   // atoms `a` and `b` differ in predicate symbol or arity
    NotAtoms,          // `a` and `b` are not two atoms of one kind
    NotSolved,         // a supplied key occurs in a supplied value, or a key is bound twice
    Unsupported,       // `a` is no term of the formula model's own classes
    Stopped,           // the budget ended the search
};

struct UnifyFailure {
    Failure failure = Failure::None;
    Id a = store::kNoId, b = store::kNoId;
    std::size_t index = 0;
    explicit operator bool() const { return failure != Failure::None; }
};

class Unifier {
  public:
    // `budget` may be NULL (no limit, no interruption).
    explicit Unifier(Store &store, morvane::Budget *budget = nullptr) : store_(store), budget_(budget) {}

    // A most general unifier of `t1` and `t2` extending `s`, whose bindings
    // must be in solved form (no key occurs in a value).  On success `s`
    // holds the unifier, its values fully resolved; on failure `s` is as it
    // was.
    UnifyFailure unify_terms(Id t1, Id t2, std::vector<Binding> &s);
    // The same for two atoms: argument by argument for predicate atoms with
    // the same symbol and arity, left with left and right with right for
    // equations; starting from no bindings.
    UnifyFailure unify_atoms(Id f1, Id f2, std::vector<Binding> &s);

    // `t` with every bound variable replaced by its value, through chains of
    // bindings (valid during and after a call, for the bindings it made).
    Id resolve(Id t);

  private:
    bool start(const std::vector<Binding> &s, UnifyFailure &why);
    bool check_terms(std::vector<Id> todo, bool no_keys, UnifyFailure &why);
    bool run(Id t1, Id t2, UnifyFailure &why);
    bool bind(Id var, Id term, UnifyFailure &why);
    bool occurs(Id var, Id term);
    Id deref(Id t, UnifyFailure &why);
    void finish(std::vector<Binding> &s);
    bool term_ok(Id t) const;
    Sym sort_of(Id t) const { return store_[t].s[0]; }

    Store &store_;
    morvane::Budget *budget_;
    std::vector<Binding> bindings_;
    std::unordered_map<Id, std::size_t> index_;  // variable -> position in bindings_
    std::unordered_map<Id, Id> resolved_;
    std::unordered_set<std::uint64_t> done_pairs_;  // pairs of applications already taken apart
    std::vector<std::uint32_t> seen_;  // visit stamps by id
    std::uint32_t stamp_ = 0;
    std::size_t supplied_ = 0;
    bool validated_ = false;
};

// The C API's entry points (api.hpp).
UnifyFailure unify_term_ids(Store &store, Id t1, Id t2, std::vector<Binding> &s, morvane::Budget *budget);
UnifyFailure unify_atom_ids(Store &store, Id f1, Id f2, std::vector<Binding> &s, morvane::Budget *budget);

}  // namespace morvane::substitutions
