// Derivability in intuitionistic propositional logic by SAT solving with
// implication clauses and countermodel-guided refinement.
//
// Every formula met gets a variable x_F and its definition x_F <-> F split
// into flat clauses (a1 & ... & an -> b1 | ... | bm over variables, which
// derive the same flat clauses classically and intuitionistically) and,
// for an implication F = A -> B, the implication clause (x_A -> x_B) -> x_F.
// The flat clauses, with every clause learnt so far, live in one
// incremental SAT solver.  A sequent A1..An => G is decided by searching a
// Kripke countermodel whose worlds are the solver's models:
//
//  1. Solve with x_A1..x_An true and x_G false.  No model: derivable.
//  2. Otherwise the model is the root world.  For every world w and every
//     implication clause (a -> b) -> c that the sequent needs forced at w
//     (c and a false in w), some world above w must make a true and b
//     false.  Where none does yet, solve with the true variables of w, a
//     true and b false: a model is such a world, added above w; no model
//     means the clauses entail a -> b from a subset C of w, hence c: the
//     clause C -> c is learnt (it is false in w) and the search starts
//     again from step 1.  Where C is empty (a -> b holds outright, so c
//     holds at every world) the implication clauses after it are tried at
//     w first, for as long as they too teach such facts: one round learns
//     them all (the n implications p -> p of a wide conjunction in one
//     round, not in n rounds of a whole model each).
//  3. When every world has what it needs, the worlds ordered by inclusion
//     force every clause, the antecedents and not the goal: not derivable.
//
// Learnt clauses are intuitionistic consequences of the definitions, so they
// stay for every later sequent; each blocks a world for good, so the loop
// ends.  Only the implication clauses of implications that occur
// positively in the goal or negatively in an antecedent (the polarity that
// needs F -> x_F) must be checked; the flat clauses give the other direction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/tornel/engine.hpp"
#include "constructive/tornel/sat.hpp"
#include "kit/budget.hpp"

namespace morvane::tornel {

class Intuitionistic {
  public:
    enum class Answer : std::uint8_t { Derivable, NotDerivable, Stopped };

    Intuitionistic(FormulaTable &table, Budget &budget) : table_(table), solver_(&budget) {}

    // Whether ants => goal is intuitionistically valid.  Stopped when the
    // budget ran out (the budget knows why).
    Answer decide(std::span<const Id> ants, Id goal);

    std::uint64_t sat_calls() const { return sat_calls_; }
    std::uint64_t learnt() const { return learnt_; }

  private:
    struct Implication {
        sat::Var a, b, c;
    };
    struct World {
        std::vector<std::uint8_t> value;  // by variable
        std::int32_t parent;
        std::vector<std::int32_t> children;
    };

    sat::Var var_of(Id id);
    void collect(std::span<const Id> ants, Id goal);
    bool witnessed(std::int32_t w, const Implication &imp) const;
    sat::Result solve(std::vector<sat::Lit> &assumptions);

    FormulaTable &table_;
    sat::Solver solver_;
    std::vector<sat::Var> var_;          // by formula id; -1 before encoding
    std::vector<std::int32_t> imp_of_;   // by formula id: its implication clause, -1
    std::vector<Implication> imps_;
    // The query's variables and the implication clauses it needs checked.
    std::vector<std::uint8_t> mark_;     // by formula id: bit 1 left, bit 2 right
    std::vector<Id> marked_;
    std::vector<sat::Var> vars_;
    std::vector<std::int32_t> needed_;
    std::vector<World> worlds_;
    std::vector<Id> stack_;
    std::vector<sat::Lit> assume_, true_;
    std::uint64_t sat_calls_ = 0, learnt_ = 0;
};

}  // namespace morvane::tornel
