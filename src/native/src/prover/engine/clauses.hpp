// Clauses of the classical engine and the tests on them: normal form,
// tautologies and subsumption.
//
// A clause is a set of literals (atom, sign) over clause variables numbered
// 0 .. nvars-1 in order of first occurrence, stored in one literal pool.
// Each clause remembers how it was made (its rule and parents), which is
// all the proof needs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prover/engine/terms.hpp"
#include "prover/engine/unify.hpp"

namespace morvane::prover {

struct Literal {
    Id atom;
    bool positive;
    bool operator==(const Literal &o) const { return atom == o.atom && positive == o.positive; }
};

enum class Rule : std::uint8_t { Axiom, NegatedGoal, Definition, Resolution, Factoring };
inline constexpr int kRules = 5;
// The name of a rule in proofs: "axiom", "negated_goal", "definition",
// "resolution", "factoring".
const char *rule_name(Rule rule);

inline constexpr std::uint32_t kNoClause = ~std::uint32_t(0);

struct Clause {
    std::uint32_t first = 0, size = 0;  // literals in the pool
    std::uint32_t nvars = 0;
    std::uint32_t weight = 0;
    std::uint32_t parents[2] = {kNoClause, kNoClause};
    std::uint32_t origin = 0;       // input clauses: the index of their formula
    std::int32_t selected = -1;     // the selected negative literal, -1 for none
    std::uint32_t order = 0;        // active clauses: how many became active before it
    std::uint64_t mask = 0;         // signed predicates, hashed: a subsumption filter
    Rule rule = Rule::Axiom;
    bool dead = false;              // subsumed, or a tautology
    bool active = false;
    bool picked = false;
    bool goal = false;              // the negated goal or one of its descendants
};

class ClauseSet {
  public:
    explicit ClauseSet(Terms &terms) : terms_(terms) {}

    std::uint32_t size() const { return std::uint32_t(clauses_.size()); }
    Clause &operator[](std::uint32_t c) { return clauses_[c]; }
    const Clause &operator[](std::uint32_t c) const { return clauses_[c]; }
    std::span<const Literal> literals(std::uint32_t c) const {
        const Clause &k = clauses_[c];
        return {pool_.data() + k.first, k.size};
    }

    // Adds a clause made of `lits` (in normal form: variables renumbered,
    // `nvars` of them), dropping repeated literals.  Returns kNoClause for
    // a tautology, which is not stored.
    std::uint32_t add(std::vector<Literal> &lits, std::uint32_t nvars, Rule rule, std::uint32_t p0 = kNoClause,
                      std::uint32_t p1 = kNoClause, std::uint32_t origin = 0, bool goal = false);

    // Whether `c` subsumes `d`: some instance of c's literals lands on as
    // many different literals of d (multiset subsumption).  Two literals of
    // c may not share one of d: ~P(x) | ~P(y) does not subsume ~P(x) | Q,
    // for the calculus has no factoring of negative literals to make
    // ~P(x) of it, and a clause allowed to do so deletes its own
    // resolvents.  `work` counts the matching attempts made (for the
    // search's work count).
    bool subsumes(std::uint32_t c, std::uint32_t d, Bindings &b, std::uint64_t &work);
    // Whether an instance of `c` lands within the literals `d` (whose
    // signed-predicate mask is `mask`) with exactly one of c's literals on
    // d[required].  The others may share literals: resolving c with d on
    // d[required] then gives d less that literal, which replaces d.
    bool subsumes_onto(std::uint32_t c, std::span<const Literal> d, std::uint64_t mask, std::size_t required, Bindings &b,
                       std::uint64_t &work);
    std::uint64_t mask_of(std::span<const Literal> lits) const;

    std::size_t memory_bytes() const {
        return clauses_.capacity() * sizeof(Clause) + pool_.capacity() * sizeof(Literal) +
               marks_.capacity() * sizeof(std::uint64_t);
    }

  private:
    // Matches c[i..] into d; `required` (or d.size() for none) is a
    // position of d that exactly one literal of c must land on, `used`
    // counts those that did so far.  With `distinct`, each literal of d
    // takes at most one of c (taken_ marks those taken).
    bool subsume_from(std::span<const Literal> c, std::size_t i, std::span<const Literal> d, std::size_t required,
                      int used, bool distinct, Bindings &b, std::uint64_t &work);

    Terms &terms_;
    std::vector<Clause> clauses_;
    std::vector<Literal> pool_;
    std::vector<std::uint8_t> taken_;
    // By atom: the stamp of the last add() that kept a literal of it, and
    // that literal's sign (the low bit).
    std::vector<std::uint64_t> marks_;
    std::uint32_t stamp_ = 0;
};

}  // namespace morvane::prover
