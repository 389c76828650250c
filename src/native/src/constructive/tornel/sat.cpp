// The CDCL solver of sat.hpp.
#include "constructive/tornel/sat.hpp"

#include <algorithm>

namespace morvane::tornel::sat {

namespace {

// The Luby sequence 1 1 2 1 1 2 4 1 1 2 ...: restart intervals in units.
std::uint64_t luby(std::uint64_t i) {
    std::uint64_t size = 1, seq = 0;
    while (size < i + 1) {
        ++seq;
        size = 2 * size + 1;
    }
    while (size - 1 != i) {
        size = (size - 1) >> 1;
        --seq;
        i %= size;
    }
    return std::uint64_t(1) << seq;
}

constexpr std::uint32_t kRestart = 3;  // internal: the search ran out of conflicts

}  // namespace

Var Solver::new_var() {
    Var v = Var(assigns_.size());
    assigns_.push_back(2);
    phase_.push_back(0);
    seen_.push_back(0);
    level_.push_back(0);
    reason_.push_back(kNoReason);
    activity_.push_back(0.0);
    heap_pos_.push_back(-1);
    watches_.emplace_back();
    watches_.emplace_back();
    heap_insert(v);
    return v;
}

bool Solver::spend(std::uint64_t units) { return !budget_ || budget_->spend(units); }

std::uint32_t Solver::alloc(std::span<const Lit> lits, bool learnt, std::uint32_t glue) {
    auto c = std::uint32_t(arena_.size());
    arena_.push_back(std::uint32_t(lits.size()));
    arena_.push_back((learnt ? kLearnt : 0) | (glue << 2));
    for (Lit p : lits) arena_.push_back(p.x);
    return c;
}

void Solver::attach(std::uint32_t c) {
    Lit *l = lits_of(c);
    watches_[(~l[0]).x].push_back(Watcher{c, l[1]});
    watches_[(~l[1]).x].push_back(Watcher{c, l[0]});
}

void Solver::assign(Lit p, std::uint32_t reason) {
    const auto v = std::size_t(p.var());
    assigns_[v] = p.negative() ? 0 : 1;
    level_[v] = level();
    reason_[v] = reason;
    trail_.push_back(p);
}

bool Solver::add_clause(std::span<const Lit> lits) {
    if (!ok_) return false;
    backtrack(0);
    scratch_.assign(lits.begin(), lits.end());
    std::sort(scratch_.begin(), scratch_.end(), [](Lit a, Lit b) { return a.x < b.x; });
    std::size_t j = 0;
    for (std::size_t i = 0; i < scratch_.size(); ++i) {
        Lit p = scratch_[i];
        if (j && scratch_[j - 1] == p) continue;
        if (j && scratch_[j - 1] == ~p) return true;  // a tautology
        const std::uint8_t v = value(p);
        if (v == 1) return true;  // already satisfied
        if (v == 0) continue;     // false for good: drop it
        scratch_[j++] = p;
    }
    scratch_.resize(j);
    if (scratch_.empty()) return ok_ = false;
    if (scratch_.size() == 1) {
        assign(scratch_[0], kNoReason);
        if (propagate() != kNoReason) ok_ = false;
        return ok_;
    }
    std::uint32_t c = alloc(scratch_, false, 0);
    attach(c);
    return true;
}

// Unit propagation over the watched literals; the clause in conflict, or
// kNoReason.  A clause that implies a literal holds it at its position 0.
std::uint32_t Solver::propagate() {
    std::uint32_t conflict = kNoReason;
    while (qhead_ < trail_.size()) {
        const Lit p = trail_[qhead_++];
        const Lit false_lit = ~p;
        std::vector<Watcher> &ws = watches_[p.x];
        std::size_t i = 0, j = 0;
        const std::size_t n = ws.size();
        ++propagations_;
        while (i < n) {
            const Watcher w = ws[i];
            if (value(w.blocker) == 1) {
                ws[j++] = ws[i++];
                continue;
            }
            Lit *l = lits_of(w.clause);
            if (l[0] == false_lit) std::swap(l[0], l[1]);
            ++i;
            const Lit first = l[0];
            const Watcher kept{w.clause, first};
            if (first != w.blocker && value(first) == 1) {
                ws[j++] = kept;
                continue;
            }
            bool moved = false;
            const std::uint32_t size = size_of(w.clause);
            for (std::uint32_t k = 2; k < size; ++k) {
                if (value(l[k]) != 0) {
                    l[1] = l[k];
                    l[k] = false_lit;
                    watches_[(~l[1]).x].push_back(kept);
                    moved = true;
                    break;
                }
            }
            if (moved) continue;
            ws[j++] = kept;
            if (value(first) == 0) {
                conflict = w.clause;
                qhead_ = trail_.size();
                while (i < n) ws[j++] = ws[i++];
            } else {
                assign(first, w.clause);
            }
        }
        ws.resize(j);
        if (conflict != kNoReason) break;
    }
    return conflict;
}

// First-UIP conflict analysis.  `learnt[0]` is the literal the learnt
// clause asserts after backtracking to `back_level`, `learnt[1]` one of the
// highest level among the rest.
void Solver::analyze(std::uint32_t conflict, std::vector<Lit> &learnt, std::uint32_t &back_level,
                     std::uint32_t &glue) {
    learnt.assign(1, Lit{0});
    int open = 0;
    bool first = true;
    Lit p{0};
    std::size_t index = trail_.size();
    std::uint32_t c = conflict;
    do {
        Lit *l = lits_of(c);
        const std::uint32_t size = size_of(c);
        for (std::uint32_t k = first ? 0 : 1; k < size; ++k) {
            const Lit q = l[k];
            const auto v = std::size_t(q.var());
            if (seen_[v] || level_[v] == 0) continue;
            seen_[v] = 1;
            bump(q.var());
            if (level_[v] >= level())
                ++open;
            else
                learnt.push_back(q);
        }
        first = false;
        while (!seen_[std::size_t(trail_[--index].var())]) {
        }
        p = trail_[index];
        c = reason_[std::size_t(p.var())];
        seen_[std::size_t(p.var())] = 0;
        --open;
    } while (open > 0);
    learnt[0] = ~p;

    // Local minimisation: a literal whose reason's other literals are all in
    // the clause (or fixed at level 0) follows from the rest.
    to_clear_.assign(learnt.begin() + 1, learnt.end());
    std::size_t j = 1;
    for (std::size_t i = 1; i < learnt.size(); ++i)
        if (!redundant(learnt[i])) learnt[j++] = learnt[i];
    learnt.resize(j);
    for (Lit q : to_clear_) seen_[std::size_t(q.var())] = 0;

    back_level = 0;
    if (learnt.size() > 1) {
        std::size_t best = 1;
        for (std::size_t i = 2; i < learnt.size(); ++i)
            if (level_[std::size_t(learnt[i].var())] > level_[std::size_t(learnt[best].var())]) best = i;
        std::swap(learnt[1], learnt[best]);
        back_level = level_[std::size_t(learnt[1].var())];
    }
    std::vector<std::uint32_t> levels;
    levels.reserve(learnt.size());
    for (Lit q : learnt) levels.push_back(level_[std::size_t(q.var())]);
    std::sort(levels.begin(), levels.end());
    glue = std::uint32_t(std::unique(levels.begin(), levels.end()) - levels.begin());
}

bool Solver::redundant(Lit p) {
    const std::uint32_t c = reason_[std::size_t(p.var())];
    if (c == kNoReason) return false;
    const Lit *l = lits_of(c);
    for (std::uint32_t k = 1; k < size_of(c); ++k) {
        const auto v = std::size_t(l[k].var());
        if (!seen_[v] && level_[v] > 0) return false;
    }
    return true;
}

// The assumption `p` is false: collects the assumptions its falsity rests on.
void Solver::analyze_final(Lit p) {
    core_.assign(1, p);
    if (level_[std::size_t(p.var())] == 0 || level() == 0) return;
    seen_[std::size_t(p.var())] = 1;
    for (std::size_t i = trail_.size(); i-- > trail_lim_[0];) {
        const auto v = std::size_t(trail_[i].var());
        if (!seen_[v]) continue;
        const std::uint32_t c = reason_[v];
        if (c == kNoReason) {
            core_.push_back(trail_[i]);  // a decision below the assumptions' levels: an assumption
        } else {
            const Lit *l = lits_of(c);
            for (std::uint32_t k = 1; k < size_of(c); ++k)
                if (level_[std::size_t(l[k].var())] > 0) seen_[std::size_t(l[k].var())] = 1;
        }
        seen_[v] = 0;
    }
    seen_[std::size_t(p.var())] = 0;
}

void Solver::backtrack(std::uint32_t to) {
    if (level() <= to) return;
    for (std::size_t i = trail_.size(); i-- > trail_lim_[to];) {
        const auto v = trail_[i].var();
        phase_[std::size_t(v)] = assigns_[std::size_t(v)];
        assigns_[std::size_t(v)] = 2;
        if (heap_pos_[std::size_t(v)] < 0) heap_insert(v);
    }
    trail_.resize(trail_lim_[to]);
    trail_lim_.resize(to);
    qhead_ = trail_.size();
}

void Solver::bump(Var v) {
    double &a = activity_[std::size_t(v)];
    if ((a += bump_) > options::kSatActivityLimit) {
        for (double &x : activity_) x *= options::kSatActivityRescale;
        bump_ *= options::kSatActivityRescale;
    }
    if (heap_pos_[std::size_t(v)] >= 0) heap_up(std::size_t(heap_pos_[std::size_t(v)]));
}

void Solver::heap_up(std::size_t i) {
    const Var v = heap_[i];
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (activity_[std::size_t(heap_[parent])] >= activity_[std::size_t(v)]) break;
        heap_[i] = heap_[parent];
        heap_pos_[std::size_t(heap_[i])] = std::int32_t(i);
        i = parent;
    }
    heap_[i] = v;
    heap_pos_[std::size_t(v)] = std::int32_t(i);
}

void Solver::heap_down(std::size_t i) {
    const Var v = heap_[i];
    const std::size_t n = heap_.size();
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && activity_[std::size_t(heap_[child + 1])] > activity_[std::size_t(heap_[child])]) ++child;
        if (activity_[std::size_t(heap_[child])] <= activity_[std::size_t(v)]) break;
        heap_[i] = heap_[child];
        heap_pos_[std::size_t(heap_[i])] = std::int32_t(i);
        i = child;
    }
    heap_[i] = v;
    heap_pos_[std::size_t(v)] = std::int32_t(i);
}

void Solver::heap_insert(Var v) {
    heap_.push_back(v);
    heap_pos_[std::size_t(v)] = std::int32_t(heap_.size() - 1);
    heap_up(heap_.size() - 1);
}

Var Solver::heap_pop() {
    const Var top = heap_[0];
    heap_pos_[std::size_t(top)] = -1;
    const Var last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
        heap_[0] = last;
        heap_pos_[std::size_t(last)] = 0;
        heap_down(0);
    }
    return top;
}

Lit Solver::pick_branch() {
    while (!heap_.empty()) {
        const Var v = heap_pop();
        if (assigns_[std::size_t(v)] == 2) return phase_[std::size_t(v)] == 1 ? Lit::pos(v) : Lit::neg(v);
    }
    return Lit{~std::uint32_t(0)};
}

// Drops the less useful half of the learnt clauses: those of glue above 2
// with the highest glue, never one that is the reason of an assignment.
void Solver::reduce_learnts() {
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> kept;
    for (std::uint32_t c : learnts_) {
        const Lit *l = lits_of(c);
        const auto v = std::size_t(l[0].var());
        const bool locked = reason_[v] == c && value(l[0]) == 1;
        if (locked || (flags_of(c) >> 2) <= options::kSatKeptGlue)
            kept.push_back(c);
        else
            candidates.push_back(c);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ga = flags_of(a) >> 2, gb = flags_of(b) >> 2;
        return ga != gb ? ga < gb : size_of(a) < size_of(b);
    });
    const std::size_t keep = candidates.size() / options::kSatReductionKeepsOneIn;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i < keep) {
            kept.push_back(candidates[i]);
        } else {
            flags_of(candidates[i]) |= kDeleted;
            wasted_ += size_of(candidates[i]) + 2;
        }
    }
    learnts_.swap(kept);
    for (auto &ws : watches_)
        ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const Watcher &w) { return flags_of(w.clause) & kDeleted; }),
                 ws.end());
    max_learnts_ += max_learnts_ / options::kSatLearntGrowthDivisor;
}

// Compacts the arena; called at level 0 only, where no clause is a reason
// that analysis could read.
void Solver::collect_garbage() {
    for (Lit p : trail_) reason_[std::size_t(p.var())] = kNoReason;
    std::vector<std::uint32_t> fresh;
    fresh.reserve(arena_.size() - wasted_);
    learnts_.clear();
    for (std::size_t c = 0; c < arena_.size(); c += 2 + arena_[c]) {
        if (arena_[c + 1] & kDeleted) continue;
        const auto at = std::uint32_t(fresh.size());
        fresh.insert(fresh.end(), arena_.begin() + std::ptrdiff_t(c), arena_.begin() + std::ptrdiff_t(c + 2 + arena_[c]));
        if (arena_[c + 1] & kLearnt) learnts_.push_back(at);
    }
    arena_.swap(fresh);
    wasted_ = 0;
    for (auto &ws : watches_) ws.clear();
    for (std::size_t c = 0; c < arena_.size(); c += 2 + arena_[c]) attach(std::uint32_t(c));
}

Result Solver::search(std::uint64_t conflict_limit, std::span<const Lit> assumptions) {
    std::uint64_t conflicts = 0;
    std::vector<Lit> learnt;
    for (;;) {
        const std::uint64_t before = propagations_;
        const std::uint32_t conflict = propagate();
        unspent_ += propagations_ - before;
        if (unspent_ >= options::kSatPropagationsPerUnit) {
            if (!spend(unspent_ / options::kSatPropagationsPerUnit)) return Result::Unknown;
            unspent_ %= options::kSatPropagationsPerUnit;
        }
        if (conflict != kNoReason) {
            ++conflicts_;
            ++conflicts;
            if (level() == 0) {
                ok_ = false;
                core_.clear();
                return Result::Unsat;
            }
            std::uint32_t back_level, glue;
            analyze(conflict, learnt, back_level, glue);
            backtrack(back_level);
            if (learnt.size() == 1) {
                assign(learnt[0], kNoReason);
            } else {
                const std::uint32_t c = alloc(learnt, true, glue);
                learnts_.push_back(c);
                attach(c);
                assign(learnt[0], c);
            }
            bump_ *= 1.0 / options::kSatActivityDecay;
            if (!spend(1)) return Result::Unknown;
            continue;
        }
        if (conflicts >= conflict_limit) return Result(kRestart);
        if (learnts_.size() >= max_learnts_ + trail_.size()) reduce_learnts();
        Lit next{~std::uint32_t(0)};
        while (level() < assumptions.size()) {
            const Lit p = assumptions[level()];
            const std::uint8_t v = value(p);
            if (v == 1) {
                trail_lim_.push_back(std::uint32_t(trail_.size()));  // an empty level keeps the count
            } else if (v == 0) {
                analyze_final(p);
                return Result::Unsat;
            } else {
                next = p;
                break;
            }
        }
        if (next.x == ~std::uint32_t(0)) {
            next = pick_branch();
            if (next.x == ~std::uint32_t(0)) return Result::Sat;
        }
        trail_lim_.push_back(std::uint32_t(trail_.size()));
        assign(next, kNoReason);
    }
}

Result Solver::solve(std::span<const Lit> assumptions) {
    core_.clear();
    backtrack(0);
    if (!ok_) return Result::Unsat;
    if (wasted_ * options::kSatGarbageOneIn > arena_.size()) collect_garbage();
    Result r;
    for (std::uint64_t i = 0;; ++i) {
        r = search(luby(i) * options::kSatRestartUnit, assumptions);
        if (r != Result(kRestart)) break;
        backtrack(0);
    }
    if (r == Result::Sat) model_ = assigns_;
    backtrack(0);
    return r;
}

}  // namespace morvane::tornel::sat
