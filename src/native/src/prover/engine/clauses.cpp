/*
 * Stores clauses in one shared literal pool and decides whether one clause subsumes another.
 * Adding a clause drops repeats, turns away tautologies and derives the mask and weight from the
 * literals that remain. Both subsumption tests reject cheaply by size and mask, then run the same
 * backtracking matcher over the caller's bindings. That matcher keeps its taken flags in the set
 * itself, so two searches on one set must not overlap.
 */
#include "prover/engine/clauses.hpp"

#include <algorithm>

#include "kit/stack.hpp"
#include "kit/hash.hpp"

namespace morvane::prover {

namespace {

// Equal predicate and sign give the same bit, whatever the arguments. Different ones may collide,
// which only lets a useless match attempt through.
std::uint64_t mask_bit(const Terms &terms, const Literal &l) {
    std::uint64_t k = terms.predicate_key(l.atom) * kGoldenGamma + (l.positive ? 0x51 : 0);
    return std::uint64_t(1) << ((k >> 58) & 63);
}

}  // namespace

const char *rule_name(Rule rule) {
    static const char *const names[kRules] = {"axiom", "negated_goal", "definition", "resolution", "factoring"};
    return names[int(rule)];
}

std::uint32_t ClauseSet::add(std::vector<Literal> &lits, std::uint32_t nvars, Rule rule, std::uint32_t p0,
                             std::uint32_t p1, std::uint32_t origin, bool goal) {
    // Repeated literals go; a literal beside its complement makes a
    // tautology.  Each atom kept so far is marked with this call's stamp
    // and its sign, so the clause is read once.
    if (++stamp_ == 0) {  // the stamps went round: forget the old marks
        std::fill(marks_.begin(), marks_.end(), 0);
        stamp_ = 1;
    }
    std::size_t n = 0;
    Meter meter(terms_);
    for (std::size_t i = 0; i < lits.size(); ++i) {
        meter.step();
        const Literal l = lits[i];
        // New entries are 0, which matches no stamp because stamp_ is never 0 here. Growing to the
        // store's size spares a resize per atom.
        if (l.atom >= marks_.size()) marks_.resize(std::max<std::size_t>(terms_.store().size(), l.atom + 1), 0);
        std::uint64_t &mark = marks_[l.atom];
        if (mark >> 1 == stamp_) {
            if (bool(mark & 1) != l.positive) return kNoClause;
            continue;
        }
        // With stamp 5, a positive literal leaves 11 and a negative one 10; both shift back to 5.
        mark = (std::uint64_t(stamp_) << 1) | (l.positive ? 1 : 0);
        lits[n++] = l;
    }
    lits.resize(n);
    Clause c;
    c.first = std::uint32_t(pool_.size());
    c.size = std::uint32_t(n);
    c.nvars = nvars;
    c.rule = rule;
    c.parents[0] = p0;
    c.parents[1] = p1;
    c.origin = origin;
    // Descent from the goal passes on through either parent.
    c.goal = goal || rule == Rule::NegatedGoal || (p0 != kNoClause && clauses_[p0].goal) ||
             (p1 != kNoClause && clauses_[p1].goal);
    std::uint64_t w = 0;
    for (const Literal &l : lits) w += terms_.weight(l.atom);
    c.mask = mask_of(lits);
    // Clamped while still 64 bits wide, so a huge sum can't wrap round to a small weight.
    c.weight = std::uint32_t(std::min<std::uint64_t>(w, 0xFFFFFFF0u));
    pool_.insert(pool_.end(), lits.begin(), lits.end());
    clauses_.push_back(c);
    return std::uint32_t(clauses_.size() - 1);
}

std::uint64_t ClauseSet::mask_of(std::span<const Literal> lits) const {
    std::uint64_t m = 0;
    for (const Literal &l : lits) m |= mask_bit(terms_, l);
    return m;
}

bool ClauseSet::subsumes(std::uint32_t c, std::uint32_t d, Bindings &b, std::uint64_t &work) {
    const Clause &x = clauses_[c], &y = clauses_[d];
    // Instantiating keeps predicates and signs, so a bit of c absent from d rules out a match.
    if (x.size > y.size || (x.mask & ~y.mask) != 0) return false;
    b.reset(x.nvars, 0);
    auto target = literals(d);
    taken_.assign(target.size(), 0);
    return subsume_from(literals(c), 0, target, target.size(), 0, true, b, work);
}

bool ClauseSet::subsumes_onto(std::uint32_t c, std::span<const Literal> d, std::uint64_t mask, std::size_t required,
                              Bindings &b, std::uint64_t &work) {
    const Clause &x = clauses_[c];
    if (x.size > d.size() || (x.mask & ~mask) != 0) return false;
    b.reset(x.nvars, 0);
    return subsume_from(literals(c), 0, d, required, 0, false, b, work);
}

bool ClauseSet::subsume_from(std::span<const Literal> c, std::size_t i, std::span<const Literal> d,
                             std::size_t required, int used, bool distinct, Bindings &b, std::uint64_t &work) {
    // An empty c succeeds at once when no position is required, and fails when one is.
    if (i == c.size()) return required == d.size() || used == 1;
    if (stack_exhausted()) terms_.too_deep();
    const Literal &l = c[i];
    for (std::size_t k = 0; k < d.size(); ++k) {
        const Literal &m = d[k];
        if (m.positive != l.positive || !terms_.same_head(l.atom, m.atom)) continue;
        if (distinct && taken_[k]) continue;
        const int now = used + (k == required ? 1 : 0);
        if (now > 1) continue;
        ++work;
        std::size_t mark = b.mark();
        if (b.match(l.atom, m.atom)) {
            if (distinct) taken_[k] = 1;
            bool found = subsume_from(c, i + 1, d, required, now, distinct, b, work);
            // Cleared on success too; the bindings, however, stay in b when a match is found.
            if (distinct) taken_[k] = 0;
            if (found) return true;
        }
        // Also drops what a failed match may have bound before it gave up, so the next candidate
        // starts from the same bindings.
        b.undo(mark);
    }
    return false;
}

}  // namespace morvane::prover
