#include "constructive/resolution/search.hpp"

#include <algorithm>

namespace morvane::resolution {

namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

}  // namespace

void Search::candidates(const Problem &p, std::span<const std::uint32_t> clause, std::vector<Candidate> &out) {
    out.clear();
    for (std::size_t i = 0; i < clause.size(); ++i)
        for (std::size_t j = i + 1; j < clause.size(); ++j) {
            const Literal &a = p.literals[clause[i]], &b = p.literals[clause[j]];
            if (a.atom != b.atom || a.polarity == b.polarity) continue;
            out.push_back(a.one ? Candidate{clause[i], clause[j]} : Candidate{clause[j], clause[i]});
        }
}

Search::Search(const Problem &p, Budget &budget, std::size_t memo_bytes)
    : p_(p), budget_(budget), memo_limit_(memo_bytes) {
    cands_.resize(p.clauses());
    falsum_closed_.resize(p.clauses(), 0);
    for (std::size_t c = 0; c < p.clauses(); ++c) {
        candidates(p, p.clause(c), cands_[c]);
        for (std::uint32_t l : p.clause(c))
            if (p.literals[l].falsum && p.literals[l].one) falsum_closed_[c] = 1;
    }
}

bool Search::closed(std::uint32_t clause, const Subst &s) {
    if (falsum_closed_[clause]) return true;
    for (const Candidate &c : cands_[clause]) {
        a_.clear();
        b_.clear();
        s.instantiate(*p_.kinds, p_.words[p_.literals[c.positive].word], a_);
        s.instantiate(*p_.kinds, p_.words[p_.literals[c.negative].word], b_);
        if (a_ == b_) return true;
    }
    return false;
}

std::uint64_t Search::state_hash(const std::vector<std::uint32_t> &clauses, const Subst &s) const {
    // The clauses as a set: a sum of mixed ids does not depend on their order.
    std::uint64_t h = 0;
    for (std::uint32_t c : clauses) h += (std::uint64_t(c) + 1) * kMul ^ (std::uint64_t(c) << 29);
    return (h * 31) ^ s.mapping_hash() ^ clauses.size();
}

bool Search::known_failure(const Frame &f) const {
    auto [from, to] = memo_.equal_range(f.key);
    if (from == to) return false;
    std::vector<std::uint32_t> sorted = f.remaining;
    std::sort(sorted.begin(), sorted.end());
    for (auto it = from; it != to; ++it)
        if (it->second.clauses == sorted && it->second.subst.same_mapping(f.subst)) return true;
    return false;
}

void Search::remember_failure(const Frame &f) {
    MemoKey k{f.remaining, f.subst};
    std::sort(k.clauses.begin(), k.clauses.end());
    std::size_t bytes = 64 + k.clauses.size() * sizeof(std::uint32_t) + k.subst.memory_bytes();
    if (memo_bytes_ + bytes > memo_limit_) {
        memo_.clear();
        memo_bytes_ = 0;
    }
    memo_bytes_ += bytes;
    memo_.emplace(f.key, std::move(k));
}

bool Search::enter(Frame &f) {
    std::vector<std::uint32_t> open;
    for (std::uint32_t c : f.remaining) {
        if (!budget_.spend()) return false;
        if (!closed(c, f.subst)) open.push_back(c);
    }
    if (open.empty()) {
        if (!p_.ordering->admissible(f.subst)) return false;
        done_ = true;
        return false;
    }
    f.key = state_hash(f.remaining, f.subst);
    if (known_failure(f)) return false;
    std::stable_sort(open.begin(), open.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return cands_[x].size() < cands_[y].size(); });
    f.selected = open[0];
    f.rest.assign(open.begin() + 1, open.end());
    if (cands_[f.selected].empty()) {
        remember_failure(f);
        return false;
    }
    return true;
}

Outcome Search::run() {
    stack_.clear();
    found_.clear();
    done_ = false;
    {
        Frame root;
        for (std::uint32_t c = 0; c < p_.clauses(); ++c) root.remaining.push_back(c);
        root.counter = p_.clauses();
        stack_.push_back(std::move(root));
    }
    auto finish = [&]() {
        // The branch on the stack closed every clause.
        for (std::size_t d = 0; d + 1 < stack_.size(); ++d) {
            const Frame &f = stack_[d];
            found_.push_back(Step{f.selected, cands_[f.selected][f.next - 1], f.counter, stack_[d + 1].subst});
        }
        final_ = stack_.back().counter + 1;
        final_subst_ = stack_.back().subst;
        return Outcome::Proved;
    };
    if (!enter(stack_.back())) {
        if (budget_.stopped()) return budget_.outcome();
        return done_ ? finish() : Outcome::Failed;
    }
    while (!stack_.empty()) {
        if (budget_.stopped()) return budget_.outcome();
        while (unifiers_.size() < stack_.size()) unifiers_.emplace_back(*p_.kinds, &budget_);
        const std::size_t depth = stack_.size() - 1;
        prefix::Unifier &u = unifiers_[depth];
        Frame &f = stack_.back();
        const std::vector<Candidate> &cands = cands_[f.selected];
        bool found = false;
        while (!found) {
            if (!f.trying) {
                if (f.next == cands.size()) break;
                const Candidate &c = cands[f.next++];
                u.reset(p_.words[p_.literals[c.positive].word], p_.words[p_.literals[c.negative].word], f.subst);
                f.trying = true;
            }
            switch (u.next()) {
                case prefix::Step::Found: found = p_.ordering->admissible(u.current()); break;
                case prefix::Step::Done: f.trying = false; break;
                case prefix::Step::TooDeep: return Outcome::TooDeep;
                case prefix::Step::Stopped: return budget_.outcome();
            }
        }
        if (!found) {
            remember_failure(f);
            stack_.pop_back();
            continue;
        }
        f.counter += 1;
        Frame child;
        child.remaining = f.rest;
        child.subst = u.current();
        child.counter = f.counter;
        stack_.push_back(std::move(child));
        if (enter(stack_.back())) continue;
        if (budget_.stopped()) return budget_.outcome();
        if (done_) return finish();
        stack_.pop_back();
    }
    return Outcome::Failed;
}

}  // namespace morvane::resolution
