// The clausal form of the engine's input: every formula is closed
// universally over its free variables; the goal is negated; negation is
// pushed to the atoms (falsum and verum fold away); existential variables
// become Skolem terms over the universal variables that occur free below
// them; universal quantifiers are dropped; and disjunctions are distributed
// over conjunctions, naming a subformula by a new atom where distributing
// would multiply clauses beyond a small bound.
//
// The two sides of an equivalence occur with both signs, and expanding it
// copies each side once for each sign (nested equivalences double at every
// level).  So a side that is more than a literal is named instead: an atom
// def(t1, ..., tk) over what its free variables stand for where it occurs,
// defined once for each subformula by both implications,
// forall z1 .. zk (def(z1, ..., zk) <-> side), since the name occurs with
// both signs too.
//
// Skolem functions and the names of subformulas are symbols of the engine
// (fresh store symbols), never symbols of the input or of any registry, so
// they cannot clash with anything and nothing outlives the call.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/budget.hpp"
#include "prover/engine/clauses.hpp"

namespace morvane::prover {

// The input's symbols that the engine reads specially.
struct SpecialSymbols {
    Sym bot = kNoSym;   // the name of the falsum atom
    Sym top = kNoSym;   // the name of the verum atom
    Sym zero = kNoSym;  // the arity 0
};

// What made the engine stop short of clauses: the kind of the first node
// it cannot read.
struct Unsupported {
    Op op;
};

// The symbols the engine made, with their printed names ("sk1", "def1").
using MadeNames = std::unordered_map<Sym, std::string>;

class Clausifier {
  public:
    Clausifier(Terms &terms, ClauseSet &clauses, SpecialSymbols special, Budget &budget, MadeNames &names)
        : terms_(terms), clauses_(clauses), special_(special), budget_(budget), names_(names) {}

    // Adds the clauses of `formula` (negated when `goal`); their origin is
    // `origin`.  Throws Unsupported for input outside first-order logic
    // without equality, Halted when a term outgrows the stack (the budget's
    // outcome TooDeep); false when the budget stopped the work.
    bool add(Id formula, bool goal, std::uint32_t origin);

  private:
    // Forall: a universal quantifier kept as a scope (its variable in
    // `atom`, its body the one child), so that a named subformula takes as
    // arguments only the variables bound outside it.
    enum class Kind : std::uint8_t { Lit, And, Or, True, False, Forall };
    struct Node {
        Kind kind;
        bool positive;
        Id atom;
        std::uint32_t first, count;  // children in kids_
    };
    std::uint32_t make(Kind kind, bool positive = true, Id atom = kNoId);
    std::uint32_t build(Kind kind, std::size_t count);  // from the last `count` results
    bool nnf(Id formula, bool positive, std::uint32_t &root);
    void chain(Id formula, bool positive, Kind kind, std::vector<std::pair<Id, bool>> &out);
    // The clauses of the definitions made since the last call.
    void define();
    Id term(Id t);
    Id atom(Id a, bool &is_bot, bool &is_top);
    Id resolve(Id var);
    const std::vector<Id> &free_vars(Id f);
    const std::vector<Id> &remember(Id f, std::vector<Id> vars);
    Id chain_end(Id link, bool to_the_end, std::vector<Id> &bound);
    Id skolem(Id quantifier);
    Id skolem_term(Id var, const std::vector<Id> &args);
    Id fresh_var(Sym sort) { return terms_.variable(next_var_++, sort); }
    Sym made_symbol(const char *stem, std::uint32_t &serial);

    std::uint64_t count(std::uint32_t n);
    void cnf(std::uint32_t n, std::vector<std::vector<Literal>> &out);
    void disjunction(const Node &node, std::vector<std::vector<Literal>> &out);
    void vars_of(std::uint32_t n, std::vector<Id> &out);
    void sort_vars(std::vector<Id> &vars);
    void emit(std::vector<Literal> &lits, Rule rule);

    Terms &terms_;
    ClauseSet &clauses_;
    SpecialSymbols special_;
    Budget &budget_;
    MadeNames &names_;
    Meter meter_{terms_};

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> kids_;
    std::vector<std::uint32_t> results_;
    std::vector<std::uint64_t> counts_;
    std::vector<std::pair<Id, bool>> operands_;   // of the chain nnf converts
    // Input variable -> engine term, innermost last; each entry also holds
    // the place of the binding of its variable that it hides (kNoEntry for
    // none), and innermost_ the place of each bound variable's innermost
    // binding, so that a lookup takes constant time however many
    // quantifiers are open.
    struct Binding {
        Id var, value;
        std::uint32_t hidden;
    };
    static constexpr std::uint32_t kNoEntry = ~std::uint32_t(0);
    void bind(Id var, Id value);
    void unbind_to(std::size_t size);  // drops the innermost bindings down to `size`
    std::vector<Binding> env_;
    std::unordered_map<Id, std::uint32_t> innermost_;
    std::unordered_map<Id, Id> free_;             // free input variables of the formula
    // Free input variables of subformulas, and the bytes they take (looked
    // at against the memory left whenever they have doubled).  A chain of
    // quantifiers and negations has its set remembered at the top only:
    // every link's would make a square.
    std::unordered_map<Id, std::vector<Id>> fv_;
    std::size_t fv_bytes_ = 0, fv_next_look_ = 0;
    // The chain of quantifiers and negations being converted, from its
    // first existential down: the node whose conversion goes on with it,
    // for each of its quantifiers from there whether the variable occurs
    // free in the quantifier's body, the place of the next one, and the
    // engine variables that the free variables of the next node stand for
    // (its Skolem arguments), by index.  Down a chain they change only
    // where a universal variable that occurs below is bound, so each
    // Skolem term takes its arguments from here instead of the free
    // variables of its quantifier.
    Id chain_next_ = kNoId;
    std::vector<char> chain_free_;
    std::size_t chain_at_ = 0;
    std::vector<Id> chain_args_;
    std::unordered_map<Id, Id> canon_;            // ground input terms -> engine terms
    std::unordered_map<Id, Sym> named_;           // named sides of equivalences -> their names
    std::vector<std::vector<std::pair<Id, Id>>> scopes_;  // the variables of each definition
    std::vector<std::uint32_t> definitions_made_;         // roots of definitions not yet in clauses
    std::uint32_t next_var_ = 0;
    std::uint32_t skolems_ = 0, definitions_ = 0;
    bool goal_ = false;
    std::uint32_t origin_ = 0;
    Rule rule_ = Rule::Axiom;
};

}  // namespace morvane::prover
