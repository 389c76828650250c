#include "prover/engine/saturate.hpp"

#include <algorithm>
#include <new>

namespace morvane::prover {

namespace {

// Every how many picks the oldest passive clause goes first.
constexpr std::uint64_t kAgeEvery = 6;
// The engine stops with a memory failure beyond this many bytes of clauses
// and terms.
constexpr std::size_t kMemoryLimit = std::size_t(6) << 30;

}  // namespace

Prover::Prover(Store &store, SpecialSymbols special, Budget &budget)
    : terms_(store), clauses_(terms_), budget_(budget), special_(special), bindings_(terms_),
      renamer_(terms_, &bindings_), ordering_(terms_) {}

bool Prover::tick(std::uint64_t units) { return budget_.spend(units); }

bool Prover::memory_exceeded() const { return clauses_.memory_bytes() + terms_.store().memory_bytes() > kMemoryLimit; }

Status Prover::run(std::span<const Input> inputs, std::uint64_t max_steps) {
    try {
        Clausifier clausifier(terms_, clauses_, special_, budget_, names_);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (!clausifier.add(inputs[i].formula, inputs[i].goal, std::uint32_t(i))) return Status::Stopped;
        for (std::uint32_t c = 0; c < clauses_.size(); ++c) {
            if (clauses_[c].size == 0) {
                empty_ = c;
                return Status::Proved;
            }
            enqueue(c);
        }
        return search(max_steps);
    } catch (const Unsupported &u) {
        unsupported_ = u.op;
        return Status::Unsupported;
    } catch (const TooDeep &) {
        return Status::TooDeep;
    } catch (const std::bad_alloc &) {
        budget_.stop(Outcome::OutOfMemory);
        return Status::Stopped;
    }
}

void Prover::enqueue(std::uint32_t c) {
    by_weight_.emplace(clauses_[c].weight, c);
    by_age_.push_back(c);
}

std::uint32_t Prover::pick() {
    const bool by_age = ++picks_ % kAgeEvery == 0;
    while (true) {
        std::uint32_t c;
        if (by_age && !by_age_.empty()) {
            c = by_age_.front();
            by_age_.pop_front();
        } else if (!by_weight_.empty()) {
            c = by_weight_.top().second;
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

Status Prover::search(std::uint64_t max_steps) {
    for (;;) {
        std::uint32_t g = pick();
        if (g == kNoClause) return Status::Saturated;
        if (steps_ >= max_steps) return Status::StepLimit;
        ++steps_;
        if ((steps_ & 255) == 0 && memory_exceeded()) budget_.stop(Outcome::OutOfMemory);
        if (!tick()) return Status::Stopped;
        if (forward_subsumed(g)) {
            clauses_[g].dead = true;
            continue;
        }
        if (budget_.stopped()) return Status::Stopped;
        backward_subsume(g);
        activate(g);
        if (infer(g)) return Status::Proved;
        if (budget_.stopped()) return Status::Stopped;
    }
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
    // A clause with negative literals offers its heaviest negative literal.
    std::int32_t best = -1;
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        if (lits[i].positive) continue;
        if (best < 0 || terms_.weight(lits[i].atom) > terms_.weight(lits[std::uint32_t(best)].atom))
            best = std::int32_t(i);
    }
    c.selected = best;
    if (best >= 0) {
        negative_[terms_.predicate_key(lits[std::uint32_t(best)].atom)].emplace_back(g, std::uint32_t(best));
        return;
    }
    // A positive clause offers its maximal literals.
    eligible_.clear();
    for (std::uint32_t i = 0; i < lits.size(); ++i) {
        bool maximal = true;
        for (std::uint32_t j = 0; j < lits.size() && maximal; ++j)
            if (j != i && ordering_.compare(lits[j].atom, lits[i].atom) == Cmp::Greater) maximal = false;
        if (!maximal) continue;
        eligible_.push_back(i);
        positive_[terms_.predicate_key(lits[i].atom)].emplace_back(g, i);
    }
}

bool Prover::derived(std::uint32_t c) {
    if (c == kNoClause) return false;
    if (clauses_[c].size == 0) {
        empty_ = c;
        return true;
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
    // Factoring: two literals of one predicate, one of them eligible.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j) {
            if (!eligible(i) && !eligible(j)) continue;
            auto lits = clauses_.literals(g);
            if (terms_.predicate_key(lits[i].atom) != terms_.predicate_key(lits[j].atom)) continue;
            if (!tick()) return false;
            if (factor(g, i, j)) return true;
        }
    for (std::uint32_t i : eligible_) {
        auto it = negative_.find(terms_.predicate_key(clauses_.literals(g)[i].atom));
        if (it == negative_.end()) continue;
        for (auto [c, k] : it->second) {
            if (clauses_[c].dead) continue;
            if (!tick()) return false;
            if (resolve(c, k, g, i)) return true;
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
