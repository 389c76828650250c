// Prefix unification: every unifier of two words under a start
// substitution, one at a time, in the fixed order of the depth-first case
// split (duplicates included).
//
// The words are solved from the left.  Equal heads are dropped; a bound
// head variable is replaced by its value; when one word is empty an unbound
// head variable of the other is bound to the empty word; when the heads
// differ, the head of the first word is taken if it is a variable, else the
// head of the second, and bound first to the empty word, then to ever longer
// leading slices of the other word that do not contain it.  Each choice is a
// frame of an explicit stack, so the enumeration is lazy and any depth is
// fine.  A caller-made substitution can bind a variable to a word that
// holds it, which would make a head expand without end: the enumeration
// gives up with TooDeep after a great many expansions on one branch (far
// more than any substitution the provers make ever needs).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/prefix/options.hpp"
#include "constructive/prefix/subst.hpp"
#include "kit/budget.hpp"

namespace morvane::prefix {

enum class Step : std::uint8_t { Found, Done, TooDeep, Stopped };

class Unifier {
  public:
    // `budget` (optional) is charged for the work, so a long enumeration
    // can be interrupted (Step::Stopped).
    explicit Unifier(const Kinds &kinds, Budget *budget = nullptr) : kinds_(kinds), budget_(budget) {}

    // Starts over: the unifiers of p1 = p2 extending `start`; both words are
    // instantiated by `start` first.
    void reset(std::span<const Sym> p1, std::span<const Sym> p2, const Subst &start);

    // The next unifier (then `current()` holds it until the next call).
    Step next();
    const Subst &current() const { return state_.s; }
    // Whether the unifier found is the start substitution itself: no
    // binding was needed on its branch.
    bool pristine() const { return state_.pristine; }

  private:
    // Words are kept reversed: the head is the last element.
    struct State {
        Word a, b;
        Subst s;
        std::uint32_t depth = 0;
        bool pristine = true;
    };
    // A variable to bind and what is left to try: the empty word (k = 0),
    // then the slices of the other word of length k = 1, 2, ...
    struct Choice {
        bool first;   // the variable heads the first word
        Sym var;
        Word tail;    // its word without it (reversed)
        Word other;   // the other word (reversed)
        Subst s;
        std::uint32_t depth;
        std::uint32_t k = 0;
    };
    enum class Run : std::uint8_t { Found, Fail, Choose, TooDeep, Stopped };

    Run run();
    bool advance(Choice &c);
    void instantiate_reversed(const Subst &s, std::span<const Sym> rev, Word &out) const;

    const Kinds &kinds_;
    Budget *budget_;
    State state_;
    std::vector<Choice> choices_;
    bool started_ = false;
    bool have_state_ = false;
    Word scratch_;
};

}  // namespace morvane::prefix
