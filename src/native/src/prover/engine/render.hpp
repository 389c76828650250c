// A refutation as its proof records show it: its clauses numbered, and
// their texts.
//
// A clause prints as its literals joined by " | ", a negative literal with
// "~" before its atom, the empty clause as "$false"; an equality as its two
// sides around " = ".  Clause variables print as X0, X1, ...; the symbols
// the engine made by their own names ("sk1", "def1"); every other symbol by
// the name its caller gives it, since the engine knows symbols only:
// `unnamed` lists the symbols a proof's texts print, and `name` gives each
// its text.  Terms are trees of shared subterms, and their texts may grow
// far beyond the search's own work: every node printed counts against the
// budget.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/budget.hpp"
#include "prover/engine/saturate.hpp"

namespace morvane::prover {

struct ProofStep {
    std::uint32_t clause;
    Rule rule;
    std::uint32_t parents[2];  // the numbers of the steps it was made from; 0 for none
};

// The refutation the search found (after Proved): its clauses numbered
// from 1, parents before children, the empty clause last.
std::vector<ProofStep> refutation(const Prover &prover);

class ProofText {
  public:
    ProofText(Prover &prover, Budget &budget)
        : terms_(prover.terms()), clauses_(prover.clauses()), made_(prover.names()), budget_(budget) {}

    // Appends the symbols of the input that the texts of `steps` print, each
    // once, in the order the texts meet them first.  False when the budget
    // stopped the walk.
    bool unnamed(std::span<const ProofStep> steps, std::vector<Sym> &out);
    // The text symbol `s` prints as.
    void name(Sym s, std::string text) { names_[s] = std::move(text); }

    // The text of clause `c`, into `out` (cleared first).  False when the
    // budget stopped the work (its outcome says why: TooDeep when a term is
    // too deep to print).
    bool clause(std::uint32_t c, std::string &out);

  private:
    bool term(Id t, std::string &out);
    const std::string &name_of(Sym s);

    Terms &terms_;
    const ClauseSet &clauses_;
    const MadeNames &made_;
    Budget &budget_;
    std::unordered_map<Sym, std::string> names_;
};

}  // namespace morvane::prover
