#include "prover/engine/saturate.hpp"

#include <algorithm>
#include <new>

#include "kit/memory.hpp"
#include "prover/engine/options.hpp"

namespace morvane::prover {

namespace {

constexpr const char *kSchedule = options::kPickSchedule;
constexpr std::size_t kPeriod = sizeof(options::kPickSchedule) - 1;

}  // namespace

Prover::Prover(Store &store, SpecialSymbols special, Budget &budget)
    : terms_(store, budget), clauses_(terms_), budget_(budget), special_(special), bindings_(terms_),
      renamer_(terms_, &bindings_), plain_(terms_, nullptr), ordering_(terms_) {}

bool Prover::memory_ok() {
    const std::size_t used = clauses_.memory_bytes() + terms_.memory_bytes();
    if (used <= next_look_) return true;
    // The clauses may double again before the next look: that much must
    // still fit in what the system has left.
    next_look_ = 2 * used;
    return memory_fits(double(used)) || budget_.stop(Outcome::OutOfMemory);
}

Outcome Prover::run(std::span<const Input> inputs) {
    try {
        Clausifier clausifier(terms_, clauses_, special_, budget_, names_);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (!clausifier.add(inputs[i].formula, inputs[i].goal, std::uint32_t(i))) return budget_.outcome();
        for (std::uint32_t c = 0; c < clauses_.size(); ++c)
            for (const Literal &l : clauses_.literals(c)) ordering_.count_symbols(l.atom);
        ordering_.rank();
        for (std::uint32_t c = 0; c < clauses_.size(); ++c) {
            if (clauses_[c].size == 0) {
                empty_ = c;
                return Outcome::Proved;
            }
            enqueue(c);
        }
        return search();
    } catch (const Unsupported &u) {
        unsupported_ = u.op;
        return Outcome::Failed;
    } catch (const Halted &) {
        return budget_.outcome();
    } catch (const std::bad_alloc &) {
        budget_.stop(Outcome::OutOfMemory);
        return budget_.outcome();
    }
}

void Prover::enqueue(std::uint32_t c) {
    const Clause &k = clauses_[c];
    std::uint64_t w = 0;
    for (const Literal &l : clauses_.literals(c))
        w += terms_.weight(l.atom) * (l.positive ? options::kPositiveLiteralWeight : options::kNegativeLiteralWeight);
    by_weight_.emplace(std::uint64_t(k.weight), c);
    by_goal_.emplace((std::uint64_t(k.goal ? 0 : 1) << 40) | w, c);
    by_age_.push_back(c);
}

std::uint32_t Prover::pick() {
    const char which = kSchedule[picks_++ % kPeriod];
    for (;;) {
        std::uint32_t c;
        if (which == 'F' && !by_age_.empty()) {
            c = by_age_.front();
            by_age_.pop_front();
        } else if (which == 'G' && !by_goal_.empty()) {
            c = std::uint32_t(by_goal_.top().second);
            by_goal_.pop();
        } else if (!by_weight_.empty()) {
            c = std::uint32_t(by_weight_.top().second);
            by_weight_.pop();
        } else if (!by_age_.empty()) {
            c = by_age_.front();
            by_age_.pop_front();
        } else {
            return kNoClause;
        }
        Clause &k = clauses_[c];
        if (k.picked || k.dead) continue;
        k.picked = true;
        return c;
    }
}

Outcome Prover::search() {
    auto replace = [&](std::uint32_t &g, std::uint32_t by) {
        if (by == kNoClause) return false;
        clauses_[g].dead = true;
        g = by;
        clauses_[g].picked = true;
        if (clauses_[g].size > 0) return false;
        empty_ = g;
        return true;
    };
    for (;;) {
        std::uint32_t g = pick();
        // No clause left to take: saturated, the budget not stopped.
        if (g == kNoClause) return Outcome::Failed;
        // A given clause is a step of the search.
        if (!memory_ok() || !budget_.spend()) return budget_.outcome();
        // Simplified by the units and clauses that became active since it
        // was made, then dropped when an active clause subsumes it.
        if (replace(g, simplify(g))) return Outcome::Proved;
        if (forward_subsumed(g)) {
            clauses_[g].dead = true;
            continue;
        }
        if (replace(g, cut(g))) return Outcome::Proved;
        if (budget_.stopped()) return budget_.outcome();
        backward_subsume(g);
        if (clauses_[g].size == 1 && backward_simplify(g)) return Outcome::Proved;
        activate(g);
        if (infer(g)) return Outcome::Proved;
        if (budget_.stopped()) return budget_.outcome();
    }
}

std::uint32_t Prover::without(std::uint32_t c, std::uint32_t i, std::uint32_t other) {
    // No substitution applies to c: its variables are only renumbered.
    auto lits = clauses_.literals(c);
    plain_.reset(clauses_[c].nvars, 0);
    scratch_.clear();
    for (std::uint32_t k = 0; k < lits.size(); ++k)
        if (k != i) scratch_.push_back(Literal{plain_.apply(clauses_.literals(c)[k].atom, 0), lits[k].positive});
    return clauses_.add(scratch_, plain_.count(), Rule::Resolution, c, other);
}

std::uint32_t Prover::matching_unit(std::uint32_t c, const Literal &l, bool positive) {
    auto &units = units_[positive ? 1 : 0];
    auto it = units.find(terms_.predicate_key(l.atom));
    if (it == units.end()) return kNoClause;
    for (std::uint32_t u : it->second) {
        if (clauses_[u].dead) continue;
        bindings_.reset(clauses_[u].nvars, clauses_[c].nvars);
        if (bindings_.match(clauses_.literals(u)[0].atom, l.atom)) return u;
    }
    return kNoClause;
}

std::uint32_t Prover::simplify(std::uint32_t c) {
    std::uint32_t result = kNoClause;
    for (bool changed = true; changed;) {
        changed = false;
        auto lits = clauses_.literals(c);
        for (std::uint32_t i = 0; i < lits.size(); ++i) {
            std::uint32_t u = matching_unit(c, lits[i], !lits[i].positive);
            if (u == kNoClause) continue;
            // Resolving with the unit removes the literal and instantiates
            // nothing of c.
            std::uint32_t n = without(c, i, u);
            if (n == kNoClause) break;
            c = result = n;
            changed = true;
            break;
        }
    }
    return result;
}

bool Prover::unit_subsumed(std::uint32_t c) {
    for (const Literal &l : clauses_.literals(c))
        if (matching_unit(c, l, l.positive) != kNoClause) return true;
    return false;
}

std::uint32_t Prover::cut(std::uint32_t c) {
    std::uint32_t result = kNoClause;
    std::vector<Literal> flipped;
    for (bool changed = true; changed && clauses_[c].size > 0;) {
        changed = false;
        auto span = clauses_.literals(c);
        const std::vector<Literal> lits(span.begin(), span.end());
        for (std::uint32_t i = 0; i < lits.size() && !changed; ++i) {
            if (!tick(1 + lits.size() / Terms::kNodesPerUnit)) return result;
            flipped = lits;
            flipped[i].positive = !flipped[i].positive;
            const std::uint64_t mask = clauses_.mask_of(flipped);
            for (std::uint32_t a : active_) {
                if (clauses_[a].dead) continue;
                std::uint64_t work = 1;
                bool hit = clauses_.subsumes_onto(a, flipped, mask, i, bindings_, work);
                if (!tick(work)) return result;
                if (!hit) continue;
                std::uint32_t n = without(c, i, a);
                if (n == kNoClause) break;
                c = result = n;
                changed = true;
                break;
            }
        }
    }
    return result;
}

bool Prover::backward_simplify(std::uint32_t g) {
    const Literal unit = clauses_.literals(g)[0];
    const std::uint64_t key = terms_.predicate_key(unit.atom);
    const std::size_t count = active_.size();
    for (std::size_t e = 0; e < count; ++e) {
        std::uint32_t a = active_[e];
        if (a == g || clauses_[a].dead) continue;
        auto lits = clauses_.literals(a);
        for (std::uint32_t i = 0; i < lits.size(); ++i) {
            if (lits[i].positive == unit.positive || terms_.predicate_key(lits[i].atom) != key) continue;
            bindings_.reset(clauses_[g].nvars, clauses_[a].nvars);
            if (!bindings_.match(unit.atom, lits[i].atom)) continue;
            std::uint32_t n = without(a, i, g);
            clauses_[a].dead = true;
            if (n != kNoClause && clauses_[n].size == 0) {
                empty_ = n;
                return true;
            }
            if (n != kNoClause) enqueue(n);
            break;
        }
        if (!tick()) return false;
    }
    return false;
}

bool Prover::forward_subsumed(std::uint32_t g) {
    for (std::uint32_t a : active_) {
        if (clauses_[a].dead) continue;
        std::uint64_t work = 1;
        bool hit = clauses_.subsumes(a, g, bindings_, work);
        if (!tick(work)) return false;
        if (hit) return true;
    }
    return false;
}

void Prover::backward_subsume(std::uint32_t g) {
    std::size_t kept = 0;
    for (std::uint32_t a : active_) {
        if (clauses_[a].dead) continue;
        std::uint64_t work = 1;
        if (clauses_.subsumes(g, a, bindings_, work)) clauses_[a].dead = true;
        else active_[kept++] = a;
        if (!tick(work)) return;  // the search stops; the list may keep dead entries
    }
    active_.resize(kept);
}

void Prover::activate(std::uint32_t g) {
    Clause &c = clauses_[g];
    auto lits = clauses_.literals(g);
    c.active = true;
    active_.push_back(g);
    if (lits.size() == 1) units_[lits[0].positive ? 1 : 0][terms_.predicate_key(lits[0].atom)].push_back(g);
    // A clause with negative literals selects the heaviest of them.
    std::int32_t best = -1;
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        if (lits[i].positive) continue;
        if (best < 0 || terms_.weight(lits[i].atom) > terms_.weight(lits[std::uint32_t(best)].atom))
            best = std::int32_t(i);
    }
    if (best >= 0) {
        c.selected = best;
        negative_[terms_.predicate_key(lits[std::uint32_t(best)].atom)].emplace_back(g, std::uint32_t(best));
        return;
    }
    // No selection: the maximal literals are eligible.
    eligible_.clear();
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        bool maximal = true;
        for (std::uint32_t j = 0; j < lits.size() && maximal; ++j)
            if (j != i && ordering_.compare(lits[j].atom, lits[i].atom) == Cmp::Greater) maximal = false;
        if (!maximal) continue;
        eligible_.push_back(i);
        (lits[i].positive ? positive_ : negative_)[terms_.predicate_key(lits[i].atom)].emplace_back(g, i);
    }
}

bool Prover::derived(std::uint32_t c) {
    if (c == kNoClause) return false;
    if (std::uint32_t s = simplify(c); s != kNoClause) {
        clauses_[c].dead = true;
        c = s;
    }
    if (clauses_[c].size == 0) {
        empty_ = c;
        return true;
    }
    if (unit_subsumed(c)) {
        clauses_[c].dead = true;
        return false;
    }
    enqueue(c);
    return false;
}

bool Prover::resolve(std::uint32_t c1, std::uint32_t i1, std::uint32_t c2, std::uint32_t i2) {
    const Clause &a = clauses_[c1], &b = clauses_[c2];
    bindings_.reset(a.nvars, b.nvars);
    auto la = clauses_.literals(c1), lb = clauses_.literals(c2);
    if (!bindings_.unify(la[i1].atom, 0, lb[i2].atom, 1)) return false;
    renamer_.reset(a.nvars, b.nvars);
    scratch_.clear();
    for (std::uint32_t i = 0; i < la.size(); ++i)
        if (i != i1) scratch_.push_back(Literal{renamer_.apply(clauses_.literals(c1)[i].atom, 0), la[i].positive});
    for (std::uint32_t i = 0; i < lb.size(); ++i)
        if (i != i2) scratch_.push_back(Literal{renamer_.apply(clauses_.literals(c2)[i].atom, 1), lb[i].positive});
    return derived(clauses_.add(scratch_, renamer_.count(), Rule::Resolution, c1, c2));
}

bool Prover::factor(std::uint32_t c, std::uint32_t i, std::uint32_t j) {
    const Clause &k = clauses_[c];
    bindings_.reset(k.nvars, 0);
    auto lits = clauses_.literals(c);
    if (!bindings_.unify(lits[i].atom, 0, lits[j].atom, 0)) return false;
    renamer_.reset(k.nvars, 0);
    scratch_.clear();
    for (std::uint32_t m = 0; m < lits.size(); ++m)
        if (m != j) scratch_.push_back(Literal{renamer_.apply(clauses_.literals(c)[m].atom, 0), lits[m].positive});
    return derived(clauses_.add(scratch_, renamer_.count(), Rule::Factoring, c));
}

bool Prover::infer(std::uint32_t g) {
    // New clauses go to the passive set only, so the index lists walked
    // here do not change meanwhile; literal spans are read afresh after each
    // inference, which may grow the literal pool.
    const std::int32_t sel = clauses_[g].selected;
    if (sel >= 0) {
        auto it = positive_.find(terms_.predicate_key(clauses_.literals(g)[std::uint32_t(sel)].atom));
        if (it == positive_.end()) return false;
        for (auto [c, i] : it->second) {
            if (clauses_[c].dead) continue;
            if (!tick()) return false;
            if (resolve(g, std::uint32_t(sel), c, i)) return true;
        }
        return false;
    }
    const std::uint32_t n = clauses_[g].size;
    auto eligible = [&](std::uint32_t i) { return std::binary_search(eligible_.begin(), eligible_.end(), i); };
    // Factoring: two positive literals of one predicate, one of them eligible.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!tick(1 + n / Terms::kNodesPerUnit)) return false;
        for (std::uint32_t j = i + 1; j < n; ++j) {
            if (!eligible(i) && !eligible(j)) continue;
            auto lits = clauses_.literals(g);
            if (!lits[i].positive || !lits[j].positive) continue;
            if (terms_.predicate_key(lits[i].atom) != terms_.predicate_key(lits[j].atom)) continue;
            if (!tick()) return false;
            if (factor(g, i, j)) return true;
        }
    }
    for (std::uint32_t i : eligible_) {
        const Literal l = clauses_.literals(g)[i];
        auto &index = l.positive ? negative_ : positive_;
        auto it = index.find(terms_.predicate_key(l.atom));
        if (it == index.end()) continue;
        // Walked by position: the given clause's own entries may stand in
        // this list (a clause resolving with itself), and nothing is added
        // to it meanwhile.
        for (std::size_t e = 0; e < it->second.size(); ++e) {
            auto [c, k] = it->second[e];
            if (clauses_[c].dead) continue;
            if (!tick()) return false;
            if (l.positive ? resolve(c, k, g, i) : resolve(g, i, c, k)) return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> Prover::proof() const {
    std::vector<std::uint32_t> out;
    if (empty_ == kNoClause) return out;
    std::vector<std::uint32_t> stack{empty_};
    std::vector<bool> seen(clauses_.size(), false);
    seen[empty_] = true;
    while (!stack.empty()) {
        std::uint32_t c = stack.back();
        stack.pop_back();
        out.push_back(c);
        for (std::uint32_t p : clauses_[c].parents)
            if (p != kNoClause && !seen[p]) {
                seen[p] = true;
                stack.push_back(p);
            }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace morvane::prover
