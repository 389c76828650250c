/*
 * Enumerates the unifiers of two words depth first, pausing after each one. reset() loads the
 * start state; next() then alternates between run(), which simplifies the current state until it
 * is solved, dead or needs a case split, and advance(), which rebuilds that state from the newest
 * entry of choices_. The working words are stored back to front, so taking off a head is a
 * pop_back. reset() has to come before the first next(), because it fills the words to solve.
 */
#include "constructive/prefix/unify.hpp"

#include <algorithm>

namespace morvane::prefix {

// Values are appended back to front to match the reversed word: with x bound to a b, rev = [c, x]
// gives [c, b, a], which reads a b c. Inserted values are not expanded again here. `out` is
// cleared first, so `rev` must not be a view of it.
void Unifier::instantiate_reversed(const Subst &s, std::span<const Sym> rev, Word &out) const {
    out.clear();
    for (Sym x : rev) {
        long i = kinds_[x] == VARIABLE ? s.find(x) : -1;
        if (i < 0) {
            out.push_back(x);
        } else {
            auto v = s.value(std::size_t(i));
            out.insert(out.end(), v.rbegin(), v.rend());
        }
    }
}

void Unifier::reset(std::span<const Sym> p1, std::span<const Sym> p2, const Subst &start) {
    choices_.clear();
    started_ = false;
    have_state_ = false;
    state_.s = start;
    state_.depth = 0;
    state_.pristine = true;
    Word rev(p1.rbegin(), p1.rend());
    instantiate_reversed(start, rev, state_.a);
    rev.assign(p2.rbegin(), p2.rend());
    instantiate_reversed(start, rev, state_.b);
}

Unifier::Run Unifier::run() {
    State &st = state_;
    for (;;) {
        if (budget_ && !budget_->spend()) return Run::Stopped;
        while (!st.a.empty() && !st.b.empty() && st.a.back() == st.b.back()) {
            st.a.pop_back();
            st.b.pop_back();
        }
        if (st.a.empty() && st.b.empty()) return Run::Found;
        if (st.a.empty() || st.b.empty()) {
            Word &w = st.a.empty() ? st.b : st.a;
            Sym u = w.back();
            // A left-over constant can never equal the empty word, so this branch is dead.
            if (kinds_[u] != VARIABLE) return Run::Fail;
            if (++st.depth > options::kMaxUnifyDepth) return Run::TooDeep;
            w.pop_back();
            long i = st.s.find(u);
            if (i >= 0) {  // its value takes its place
                auto v = st.s.value(std::size_t(i));
                w.insert(w.end(), v.rbegin(), v.rend());
                continue;
            }
            Subst bound;  // the only choice: the empty word
            st.s.bind(u, {}, bound);
            st.s = std::move(bound);
            st.pristine = false;
            // Goes through scratch_ because the target is cleared before the source is read.
            instantiate_reversed(st.s, w, scratch_);
            w.swap(scratch_);
            continue;
        }
        Sym v = st.a.back(), u = st.b.back();
        if (kinds_[v] == CONSTANT && kinds_[u] == CONSTANT) return Run::Fail;
        bool first = kinds_[v] == VARIABLE;
        if (!first && kinds_[u] != VARIABLE) return Run::Fail;
        Word &w = first ? st.a : st.b;
        Sym x = w.back();
        if (++st.depth > options::kMaxUnifyDepth) return Run::TooDeep;
        long i = st.s.find(x);
        if (i >= 0) {
            w.pop_back();
            auto val = st.s.value(std::size_t(i));
            w.insert(w.end(), val.rbegin(), val.rend());
            continue;
        }
        // Here one head is an unbound variable. Both heads stay in place, so next() can work out
        // again which side to split.
        return Run::Choose;
    }
}

bool Unifier::advance(Choice &c) {
    std::uint32_t k = c.k++;
    State &st = state_;
    st.depth = c.depth;
    st.pristine = false;
    Word &mine = c.first ? st.a : st.b;
    Word &theirs = c.first ? st.b : st.a;
    if (k == 0) {
        c.s.bind(c.var, {}, st.s);
        instantiate_reversed(st.s, c.tail, mine);
        theirs = c.other;  // passed on as it is
        return true;
    }
    // k is also the slice length. With other = a b y, stored as [y, b, a], k = 2 binds the
    // variable to a b and leaves [y].
    if (k > c.other.size()) return false;
    // The slice: the first k symbols of the other word.
    const Sym *slice_end = c.other.data() + c.other.size();
    Sym newest = *(slice_end - k);
    if (newest == c.var) return false;  // this and every longer slice hold the variable
    // The reverse iterators turn the slice back into reading order, the form in which bind() gets
    // a value.
    scratch_.assign(std::make_reverse_iterator(slice_end), std::make_reverse_iterator(slice_end - k));
    c.s.bind(c.var, scratch_, st.s);
    instantiate_reversed(st.s, c.tail, mine);
    instantiate_reversed(st.s, std::span<const Sym>(c.other.data(), c.other.size() - k), theirs);
    return true;
}

Step Unifier::next() {
    if (!started_) {
        started_ = true;
        have_state_ = true;
    } else {
        // The state reported by the last call is used up, so the search resumes at the newest
        // choice.
        have_state_ = false;
    }
    for (;;) {
        if (!have_state_) {
            if (choices_.empty()) return Step::Done;
            if (!advance(choices_.back())) {
                choices_.pop_back();
                continue;
            }
            have_state_ = true;
        }
        switch (run()) {
            case Run::Found: return Step::Found;
            case Run::Fail: have_state_ = false; break;
            case Run::TooDeep: return Step::TooDeep;
            case Run::Stopped: return Step::Stopped;
            case Run::Choose: {
                State &st = state_;
                bool first = kinds_[st.a.back()] == VARIABLE;
                Word &w = first ? st.a : st.b;
                Choice c{first, w.back(), {}, {}, st.s, st.depth};
                w.pop_back();
                // The moves empty the working state, which is why have_state_ is cleared below:
                // advance() must rebuild both words before run() sees them.
                c.tail = std::move(w);
                c.other = std::move(first ? st.b : st.a);
                choices_.push_back(std::move(c));
                have_state_ = false;
                break;
            }
        }
    }
}

}  // namespace morvane::prefix
