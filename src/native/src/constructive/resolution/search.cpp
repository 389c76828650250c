/*
 * Searches depth first for pairs and unifiers that together close every clause. prepare() lists
 * each clause's complementary pairs and fixes the selection order; run() keeps a stack of levels,
 * where enter() removes the closed clauses and selects an open one, and the level's own Unifier
 * supplies the extended substitutions for its children. All levels share one list of removals, so
 * they must be left in the reverse order of entry. Failed levels go into memo_, which enter() asks
 * before doing any work.
 */
#include "constructive/resolution/search.hpp"

#include <algorithm>

#include "kit/hash.hpp"

namespace morvane::resolution {

using morvane::mix64;

namespace {

constexpr std::uint32_t kNone = ~std::uint32_t(0);

}  // namespace

void Search::candidates(std::span<const std::uint32_t> clause, std::vector<Candidate> &out) {
    const Problem &p = p_;
    out.clear();
    complementary_.each(
        clause.size(), [&](std::size_t i) { return p.literals[clause[i]].atom; },
        [&](std::size_t i) { return p.literals[clause[i]].polarity; }, [](std::size_t) {},
        [&](std::size_t i, std::size_t j) {
            // Whichever literal has polarity 1 becomes the positive one, whatever order the pair
            // was listed in.
            out.push_back(p.literals[clause[i]].one ? Candidate{clause[i], clause[j]} : Candidate{clause[j], clause[i]});
        });
}

Search::Search(const Problem &p, Budget &budget, std::size_t memo_bytes)
    : p_(p), budget_(budget), memo_(memo_bytes) {}

bool Search::prepare() {
    const Problem &p = p_;
    const std::size_t n = p.clauses();
    std::unordered_map<std::uint64_t, std::uint32_t> pair_ids;
    std::vector<Candidate> scratch;
    pairs_.clear();
    cand_pairs_.clear();
    cand_begin_.clear();
    cand_begin_.reserve(n + 1);
    cand_begin_.push_back(0);
    falsum_closed_.assign(n, 0);
    for (std::size_t c = 0; c < n; ++c) {
        candidates(p.clause(c), scratch);
        if (!budget_.spend(1 + p.clause(c).size() + scratch.size())) return false;
        for (const Candidate &k : scratch) {
            // A pair found in several clauses gets one number, so its closure is computed once per
            // level for all of them.
            auto [it, fresh] = pair_ids.emplace((std::uint64_t(k.positive) << 32) | k.negative, std::uint32_t(pairs_.size()));
            if (fresh) pairs_.push_back(k);
            cand_pairs_.push_back(it->second);
        }
        // Run boundaries: clauses with 2 and 3 candidates give 0, 2, 5, and cands(c) reads entries
        // c and c + 1.
        cand_begin_.push_back(cand_pairs_.size());
        for (std::uint32_t l : p.clause(c))
            if (p.literals[l].falsum && p.literals[l].one) falsum_closed_[c] = 1;
    }
    order_.resize(n);
    for (std::size_t c = 0; c < n; ++c) order_[c] = std::uint32_t(c);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return cands(x).size() < cands(y).size(); });
    removed_flag_.assign(n, 0);
    // enter() raises stamp_ before it asks about a pair, so 0 never passes for a current stamp.
    pair_stamp_.assign(pairs_.size(), 0);
    pair_value_.assign(pairs_.size(), 0);
    prepared_ = true;
    return true;
}

// A pair is closed when its two prefix words become equal under the substitution in index_.
// enter() must have set index_ and raised stamp_ first, or an older level's answer would be
// returned.
bool Search::pair_closed(std::uint32_t pair) {
    if (pair_stamp_[pair] == stamp_) return pair_value_[pair] != 0;
    const Candidate &c = pairs_[pair];
    a_.clear();
    b_.clear();
    index_.instantiate(*p_.kinds, p_.words[p_.literals[c.positive].word], a_);
    index_.instantiate(*p_.kinds, p_.words[p_.literals[c.negative].word], b_);
    pair_stamp_[pair] = stamp_;
    pair_value_[pair] = a_ == b_;
    return a_ == b_;
}

void Search::remove(std::uint32_t clause) {
    removed_flag_[clause] = 1;
    removed_.push_back(clause);
    // A sum does not depend on the order of removal, and leave() can take each term out again
    // exactly, even after wrap-around.
    removed_hash_ += mix64(clause);
}

void Search::leave(Frame &f) {
    while (removed_.size() > f.undo) {
        std::uint32_t c = removed_.back();
        removed_.pop_back();
        removed_flag_[c] = 0;
        removed_hash_ -= mix64(c);
    }
}

bool Search::known_failure(const Frame &f) {
    if (!memo_.any(f.key)) return false;
    std::vector<std::uint32_t> removed(removed_.begin(), removed_.end());
    std::sort(removed.begin(), removed.end());
    // The full comparison keeps a hash collision from cutting off a level that was never searched.
    return memo_.contains(f.key, [&](const MemoKey &m) { return m.removed == removed && m.subst.same_mapping(f.subst); });
}

void Search::remember_failure(const Frame &f) {
    if (!f.keyed) return;
    // Only the first f.undo removals belong to the key: they are the state at entry, while later
    // ones were made by the level itself.
    MemoKey k{std::vector<std::uint32_t>(removed_.begin(), removed_.begin() + std::ptrdiff_t(f.undo)), f.subst};
    std::sort(k.removed.begin(), k.removed.end());
    std::size_t bytes = 64 + k.removed.size() * sizeof(std::uint32_t) + k.subst.memory_bytes();
    memo_.insert(f.key, std::move(k), bytes);
}

// True means there is a candidate to try. False can mean failure, success (done_) or a stopped
// budget, so the caller has to look at both flags.
bool Search::enter(Frame &f) {
    f.undo = removed_.size();
    f.keyed = removed_.size() <= options::kMemoClauses;
    if (f.keyed) {
        // Taken before this level removes anything, so that it describes the state at entry.
        f.key = mix64(removed_hash_) ^ f.subst.mapping_hash();
        if (known_failure(f)) return false;
    }
    // The clauses the substitution closes go; the first open one in
    // selection order is selected.
    ++stamp_;
    index_.reset(f.subst);
    std::uint32_t selected = kNone;
    // The loop goes on after a clause is selected, so that later closed clauses are removed too.
    // With order 1, 2, 0 and only 2 open, it removes 1 and 0 and selects 2.
    for (std::uint32_t c : order_) {
        if (removed_flag_[c]) continue;
        if (!budget_.spend()) return false;
        bool closed = falsum_closed_[c] != 0;
        for (std::uint32_t pair : cands(c)) {
            if (closed) break;
            closed = pair_closed(pair);
        }
        if (closed) remove(c);
        else if (selected == kNone) selected = c;
    }
    if (selected == kNone) {
        if (p_.ordering->admissible(f.subst)) done_ = true;
        return false;
    }
    f.selected = selected;
    remove(selected);
    if (cands(selected).empty()) {
        remember_failure(f);
        return false;
    }
    return true;
}

Outcome Search::run() {
    if (!prepared_ && !prepare()) return budget_.outcome();
    stack_.clear();
    found_.clear();
    done_ = false;
    auto finish = [&]() {
        // The branch on the stack closed every clause.
        for (std::size_t d = 0; d + 1 < stack_.size(); ++d) {
            const Frame &f = stack_[d];
            // f.next was raised when the candidate was taken, so the one in use is next - 1. The
            // substitution after the step is the child's. The top level selected nothing and gives
            // no step.
            found_.push_back(Step{f.selected, pairs_[cands(f.selected)[f.next - 1]], f.counter, stack_[d + 1].subst});
        }
        final_ = stack_.back().counter + 1;
        final_subst_ = stack_.back().subst;
        return Outcome::Proved;
    };
    {
        Frame root;
        // Step numbers follow the clauses: with 4 clauses the first admissible unifier is step 5.
        root.counter = p_.clauses();
        stack_.push_back(std::move(root));
    }
    if (!enter(stack_.back())) {
        if (budget_.stopped()) return budget_.outcome();
        return done_ ? finish() : Outcome::Failed;
    }
    while (!stack_.empty()) {
        if (budget_.stopped()) return budget_.outcome();
        while (unifiers_.size() < stack_.size()) unifiers_.emplace_back(*p_.kinds, &budget_);
        // A level keeps its unifier while its children are searched, so it carries on from the
        // same point when control comes back.
        prefix::Unifier &u = unifiers_[stack_.size() - 1];
        Frame &f = stack_.back();
        const auto list = cands(f.selected);
        bool found = false;
        while (!found) {
            if (!f.trying) {
                if (f.next == list.size()) break;
                const Candidate &c = pairs_[list[f.next++]];
                u.reset(p_.words[p_.literals[c.positive].word], p_.words[p_.literals[c.negative].word], f.subst);
                f.trying = true;
            }
            switch (u.next()) {
                // An inadmissible unifier is passed over without raising the step counter.
                case prefix::Step::Found: found = p_.ordering->admissible(u.current()); break;
                case prefix::Step::Done: f.trying = false; break;
                case prefix::Step::TooDeep: return Outcome::TooDeep;
                case prefix::Step::Stopped: return budget_.outcome();
            }
        }
        if (!found) {
            remember_failure(f);
            leave(f);
            stack_.pop_back();
            continue;
        }
        f.counter += 1;
        Frame child;
        child.subst = u.current();
        child.counter = f.counter;
        // This may move the frames, so `f` must not be used from here on.
        stack_.push_back(std::move(child));
        if (enter(stack_.back())) continue;
        if (budget_.stopped()) return budget_.outcome();
        if (done_) return finish();
        // Needed even after an immediate failure, since enter() may already have removed closed
        // clauses.
        leave(stack_.back());
        stack_.pop_back();
    }
    return Outcome::Failed;
}

}  // namespace morvane::resolution
