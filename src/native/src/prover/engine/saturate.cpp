#include "prover/engine/saturate.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <type_traits>

#include "kit/memory.hpp"
#include "prover/engine/options.hpp"

namespace morvane::prover {

namespace {

constexpr const char *kSchedule = options::kPickSchedule;
constexpr std::size_t kPeriod = sizeof(options::kPickSchedule) - 1;

}  // namespace

template <class List>
bool Prover::drop_dead(List &list) {
    std::size_t kept = 0;
    for (const auto &entry : list)
        if (!clauses_[clause_of(entry)].dead) list[kept++] = entry;
    const bool more = tick(1 + list.size() / Terms::kNodesPerUnit);
    list.resize(kept);
    return more;
}

void Prover::indexed(std::size_t entries) {
    indexed_ += entries;
    if (indexed_ < std::max(kept_, options::kIndexSweep)) return;
    // The lists held as many entries again as after the last sweep: drop
    // the dead clauses from all of them, which costs a constant per entry
    // added, so that they take room in proportion to the live clauses.
    kept_ = indexed_ = 0;
    auto sweep = [&](auto &list) {
        drop_dead(list);
        kept_ += list.size();
    };
    by_first_.each(sweep);
    by_literal_.each(sweep);
    units_.each(sweep);
    literals_.each(sweep);
}

template <class T>
std::vector<T> *Prover::live(std::vector<T> *list) {
    if (!list) return nullptr;
    drop_dead(*list);
    return list->empty() ? nullptr : list;
}

template <class T, class Visit>
bool Prover::merged(Candidates<T> lists, Visit visit) {
    auto rank = [&](const T &e) {
        std::uint64_t r = std::uint64_t(clauses_[clause_of(e)].order) << 32;
        if constexpr (std::is_same_v<T, Entry>) r |= e.second;
        return r;
    };
    std::size_t at[3] = {0, 0, 0}, size[3];
    for (int k = 0; k < 3; ++k) size[k] = (lists.list[k] = live(lists.list[k])) ? lists.list[k]->size() : 0;
    // Walked by position: a visit may make clauses, never entries.
    for (;;) {
        int first = -1;
        for (int k = 0; k < 3; ++k)
            if (at[k] < size[k] && (first < 0 || rank((*lists.list[k])[at[k]]) < rank((*lists.list[first])[at[first]])))
                first = k;
        if (first < 0) return false;
        const T e = (*lists.list[first])[at[first]];
        for (int k = 0; k < 3; ++k)
            if (at[k] < size[k] && (*lists.list[k])[at[k]] == e) ++at[k];
        if (clauses_[clause_of(e)].dead) continue;
        if (visit(e)) return true;
    }
}

Prover::Prover(Store &store, SpecialSymbols special, Budget &budget)
    : terms_(store, budget), clauses_(terms_), budget_(budget), special_(special), bindings_(terms_),
      renamer_(terms_, &bindings_), plain_(terms_, nullptr), ordering_(terms_) {}

bool Prover::memory_ok() {
    const std::size_t used = clauses_.memory_bytes() + terms_.memory_bytes() +
                             (kept_ + indexed_) * 4 * sizeof(Entry);  // the index lists and their tables, about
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
        for (std::uint32_t c = 0; c < clauses_.size(); ++c) {
            if (!tick()) return budget_.outcome();
            for (const Literal &l : clauses_.literals(c)) ordering_.count_symbols(l.atom);
        }
        ordering_.rank();
        for (std::uint32_t c = 0; c < clauses_.size(); ++c) {
            if (!tick()) return budget_.outcome();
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
    // The first unit to become active of those that match.
    std::uint32_t found = kNoClause;
    merged(units_.landing_on(terms_, positive, l.atom), [&](std::uint32_t u) {
        if (!tick()) return true;
        const Id atom = clauses_.literals(u)[0].atom;
        if (terms_.ground(atom)) {  // under l's own atom
            found = u;
            return true;
        }
        bindings_.reset(clauses_[u].nvars, clauses_[c].nvars);
        if (bindings_.match(atom, l.atom)) found = u;
        return found != kNoClause;
    });
    return found;
}

std::uint32_t Prover::simplify(std::uint32_t c) {
    // One pass: the literals before the one removed last met no unit, and
    // they meet none in the shorter clause either (they are only renamed).
    std::uint32_t result = kNoClause;
    for (std::uint32_t i = 0; i < clauses_[c].size;) {
        const Literal l = clauses_.literals(c)[i];
        std::uint32_t u = matching_unit(c, l, !l.positive);
        if (!tick()) return result;
        if (u == kNoClause) {
            ++i;
            continue;
        }
        // Resolving with the unit removes the literal and instantiates
        // nothing of c; the literal after it takes its place.
        std::uint32_t n = without(c, i, u);
        if (n == kNoClause) break;
        c = result = n;
    }
    return result;
}

bool Prover::unit_subsumed(std::uint32_t c) {
    for (const Literal &l : clauses_.literals(c)) {
        if (matching_unit(c, l, l.positive) != kNoClause) return true;
        if (!tick()) return false;
    }
    return false;
}

std::uint32_t Prover::cut(std::uint32_t c) {
    // One pass, as in simplify: a clause that lands within the shorter
    // clause lands within the longer one, so the literals before the one
    // cut last stay uncut.  Only a clause with a literal of the other sign
    // that lands on c[i] can cut c[i] off.
    std::uint32_t result = kNoClause;
    std::vector<Literal> flipped;  // c, with c[i] negated while it is tried
    std::uint64_t mask = 0;
    auto load = [&]() {
        auto span = clauses_.literals(c);
        flipped.assign(span.begin(), span.end());
        mask = clauses_[c].mask;
        return tick(1 + flipped.size() / Terms::kNodesPerUnit);
    };
    if (!load()) return result;
    for (std::uint32_t i = 0; i < flipped.size();) {
        if (!tick()) return result;
        const Literal l = flipped[i];
        std::uint32_t by = kNoClause;
        bool stopped = false;
        flipped[i].positive = !l.positive;
        // A filter, so it may hold bits of more than the literals.
        const std::uint64_t flipped_mask = mask | clauses_.mask_of({&flipped[i], 1});
        merged(by_literal_.landing_on(terms_, !l.positive, l.atom), [&](std::uint32_t a) {
            std::uint64_t work = 1;
            bool hit = clauses_.subsumes_onto(a, flipped, flipped_mask, i, bindings_, work);
            if (!tick(work)) return stopped = true;
            if (hit) by = a;
            return hit;
        });
        flipped[i].positive = l.positive;
        if (stopped) return result;
        std::uint32_t n = by == kNoClause ? kNoClause : without(c, i, by);
        if (n == kNoClause) {
            ++i;
            continue;
        }
        c = result = n;
        if (!load()) return result;
    }
    return result;
}

bool Prover::backward_simplify(std::uint32_t g) {
    const Literal unit = clauses_.literals(g)[0];
    const std::uint64_t key = terms_.predicate_key(unit.atom);
    const std::vector<std::uint32_t> *list = live(by_literal_.landed_on(terms_, !unit.positive, unit.atom));
    if (!list) return false;
    for (std::uint32_t a : *list) {
        if (a == g || clauses_[a].dead) continue;
        auto lits = clauses_.literals(a);
        if (!tick(1 + lits.size() / Terms::kNodesPerUnit)) return false;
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
    }
    return false;
}

bool Prover::forward_subsumed(std::uint32_t g) {
    // A clause that subsumes g has a first literal that lands on one of
    // g's: the candidates are those of the lists of g's literals, each
    // list walked once.
    if (!tick(1 + clauses_[g].size / Terms::kNodesPerUnit)) return false;
    subsumers_.clear();
    for (const Literal &l : clauses_.literals(g))
        for (std::vector<std::uint32_t> *list : by_first_.landing_on(terms_, l.positive, l.atom).list)
            if (list) subsumers_.push_back(list);
    std::sort(subsumers_.begin(), subsumers_.end(), std::less<>());
    subsumers_.erase(std::unique(subsumers_.begin(), subsumers_.end()), subsumers_.end());
    for (std::vector<std::uint32_t> *list : subsumers_) {
        if (!(list = live(list))) continue;
        for (std::uint32_t a : *list) {
            std::uint64_t work = 1;
            bool hit = clauses_.subsumes(a, g, bindings_, work);
            if (!tick(work)) return false;
            if (hit) return true;
        }
    }
    return false;
}

void Prover::backward_subsume(std::uint32_t g) {
    // A clause that g subsumes has a literal that each of g's literals
    // lands on: the candidates are the shortest of their lists.
    std::vector<std::uint32_t> *shortest = nullptr;
    auto lits = clauses_.literals(g);
    if (!tick(1 + lits.size() / Terms::kNodesPerUnit)) return;
    for (const Literal &l : lits) {
        std::vector<std::uint32_t> *list = by_literal_.landed_on(terms_, l.positive, l.atom);
        if (!list) return;
        if (!shortest || list->size() < shortest->size()) shortest = list;
    }
    if (!(shortest = live(shortest))) return;
    for (std::uint32_t a : *shortest) {
        std::uint64_t work = 1;
        if (clauses_.subsumes(g, a, bindings_, work)) clauses_[a].dead = true;
        if (!tick(work)) return;
    }
}

void Prover::activate(std::uint32_t g) {
    Clause &c = clauses_[g];
    auto lits = clauses_.literals(g);
    indexed(6 * lits.size() + 2);  // at most what g adds to the lists below
    c.active = true;
    c.order = activations_++;
    by_first_.add(terms_, lits[0].positive, lits[0].atom, g);
    for (const Literal &l : lits) by_literal_.add(terms_, l.positive, l.atom, g);
    if (lits.size() == 1) units_.add(terms_, lits[0].positive, lits[0].atom, g);
    // A clause with negative literals selects the heaviest of them.
    std::int32_t best = -1;
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        if (lits[i].positive) continue;
        if (best < 0 || terms_.weight(lits[i].atom) > terms_.weight(lits[std::uint32_t(best)].atom))
            best = std::int32_t(i);
    }
    if (best >= 0) {
        c.selected = best;
        literals_.add(terms_, false, lits[std::uint32_t(best)].atom, Entry{g, std::uint32_t(best)});
        return;
    }
    // No selection: the maximal literals are eligible, those that no other
    // literal is greater than.  A first pass keeps candidates: a literal
    // that a candidate is greater than is out, and so is a candidate that a
    // later literal is greater than, each on the evidence of one
    // comparison.  Then each candidate is compared with every literal, as
    // the ordering may leave deep terms incomparable, and "greater" is then
    // not quite transitive.  Where the order is total (ground atoms), one
    // candidate is left and both passes are linear.
    eligible_.clear();
    candidates_.clear();
    auto greater = [&](std::uint32_t j, std::uint32_t i) {
        return ordering_.compare(lits[j].atom, lits[i].atom) == Cmp::Greater;
    };
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        if (!tick(1 + candidates_.size() / Terms::kNodesPerUnit)) return;
        if (std::any_of(candidates_.begin(), candidates_.end(), [&](std::uint32_t m) { return greater(m, i); }))
            continue;
        std::erase_if(candidates_, [&](std::uint32_t m) { return greater(i, m); });
        candidates_.push_back(i);
    }
    for (std::uint32_t i : candidates_) {
        if (!tick(1 + lits.size() / Terms::kNodesPerUnit)) return;
        bool maximal = true;
        for (std::uint32_t j = 0; j < lits.size() && maximal; ++j)
            if (j != i && greater(j, i)) maximal = false;
        if (!maximal) continue;
        eligible_.push_back(i);
        literals_.add(terms_, lits[i].positive, lits[i].atom, Entry{g, i});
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
    // here do not change meanwhile (their dead entries go first); literal
    // spans are read afresh after each inference, which may grow the
    // literal pool.  The partners of a literal are the entries of the
    // other sign that can meet it; the given clause's own entries may be
    // among them (a clause resolving with itself).
    bool proved = false;
    const std::int32_t sel = clauses_[g].selected;
    if (sel >= 0) {
        const Id atom = clauses_.literals(g)[std::uint32_t(sel)].atom;
        merged(literals_.unifying(terms_, true, atom), [&](Entry e) {
            if (!tick()) return true;
            return proved = resolve(g, std::uint32_t(sel), e.first, e.second);
        });
        return proved;
    }
    if (factor_all(g)) return true;
    if (budget_.stopped()) return false;
    for (std::uint32_t i : eligible_) {
        const Literal l = clauses_.literals(g)[i];
        merged(literals_.unifying(terms_, !l.positive, l.atom), [&](Entry e) {
            if (!tick()) return true;
            auto [c, k] = e;
            return proved = l.positive ? resolve(c, k, g, i) : resolve(g, i, c, k);
        });
        if (proved || budget_.stopped()) return proved;
    }
    return false;
}

bool Prover::factor_all(std::uint32_t g) {
    // Factoring: two positive literals i < j of one predicate, one of them
    // eligible, pair by pair in the order of i and then of j.  The positive
    // literals are grouped by predicate (by_key, positions ascending within
    // a group), so only pairs of one predicate are looked at.
    auto eligible = [&](std::uint32_t i) { return std::binary_search(eligible_.begin(), eligible_.end(), i); };
    auto lits = clauses_.literals(g);
    const std::uint32_t n = std::uint32_t(lits.size());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_key;  // (predicate, position)
    for (std::uint32_t i = 0; i < n; ++i)
        if (lits[i].positive) by_key.emplace_back(terms_.predicate_key(lits[i].atom), i);
    std::sort(by_key.begin(), by_key.end());
    if (!tick(1 + n / Terms::kNodesPerUnit)) return false;
    // For each place of by_key: the end of its group, and the first place
    // from it on of an eligible literal of its group (the group's end for none).
    std::vector<std::uint32_t> rank(n), group_end(by_key.size()), next_eligible(by_key.size());
    for (std::size_t k = by_key.size(); k-- > 0;) {
        rank[by_key[k].second] = std::uint32_t(k);
        const bool last = k + 1 == by_key.size() || by_key[k + 1].first != by_key[k].first;
        group_end[k] = last ? std::uint32_t(k + 1) : group_end[k + 1];
        next_eligible[k] = eligible(by_key[k].second) ? std::uint32_t(k) : last ? group_end[k] : next_eligible[k + 1];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!clauses_.literals(g)[i].positive) continue;
        if (!tick()) return false;
        // i eligible pairs with every later literal of its group, else
        // with the eligible ones only.
        const bool any = eligible(i);
        const std::uint32_t end = group_end[rank[i]];
        for (std::uint32_t l = rank[i] + 1; l < end; ++l) {
            if (!any && (l = next_eligible[l]) >= end) break;
            if (!tick()) return false;
            if (factor(g, i, by_key[l].second)) return true;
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
