/*
 * Decides whether a world forces a formula, by recursion on the formula. `evaluate` chooses
 * between two paths: with both model methods native, a `Forcing` table decides all the subformulas
 * it needs here and remembers them for that one call; otherwise `evaluate_step` does one level and
 * asks the Python object for the rest. The two paths hold the same clauses twice, so a change to
 * one belongs in the other. The table's recursion goes to smaller formulas, so it ends even when
 * the relation has cycles.
 */
#include "bindings/constructive/zelvik/forcing.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/constructive/zelvik/model.hpp"
#include "bindings/constructive/zelvik/options.hpp"
#include "kit/binding.hpp"
#include "kit/connective.hpp"
#include "kit/guard.hpp"
#include "kit/hash.hpp"
#include "kit/override.hpp"
#include "kit/poll.hpp"

namespace morvane::zelvik {

using py::contains;
using py::is_true;
using py::lookup;
using common::holds;

// ---------------------------------------------------------------------------
// Forcing

namespace {

// The formula tests of the constructive helpers, asked once per formula.
enum : std::uint8_t { IS_FALSUM = 1, IS_VERUM = 2, IS_ATOMIC = 4 };

// The first test that holds wins, so at most one bit is set: a formula that passes both the falsum
// and the atomic test counts as falsum. 0 sends the caller on to the connectives.
std::uint8_t kind_tests(nb::handle formula) {
    if (holds(S.common->is_falsum, formula)) return IS_FALSUM;
    if (holds(S.common->is_verum, formula)) return IS_VERUM;
    return holds(S.common->is_atomic, formula) ? IS_ATOMIC : 0;
}

// The whole forcing relation of one model, each (formula, world) decided
// once.  Formulas and worlds are told apart by identity; they are kept alive
// while the table lives.
class Forcing {
  public:
    // Both dictionaries are fetched once and held, so a table suits a single call and not a model
    // that changes between calls.
    explicit Forcing(nb::handle model)
        : relations_(attr(model, S.names.relations)), valuations_(attr(model, S.names.valuations)) {}

    bool forces(nb::handle f, nb::handle w) {
        StackGuard guard(" in the forcing relation");
        check(bool(guard));
        check(ticker_.tick());
        // Equal but distinct worlds get separate entries; they still agree, because the dictionary
        // lookups in `decide` go by equality.
        const Key key{f.ptr(), w.ptr()};
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        bool r = decide(f, w);
        // The keys are bare addresses. Without these references an operand could be freed and its
        // address taken by another formula, which would then find the wrong answer.
        keep_.push_back(nb::borrow(f));
        keep_.push_back(nb::borrow(w));
        memo_.emplace(key, r);
        return r;
    }

  private:
    using Key = std::pair<PyObject *, PyObject *>;
    struct KeyHash {
        std::size_t operator()(const Key &k) const noexcept {
            return std::size_t(hash_combine(std::uintptr_t(k.first), std::uintptr_t(k.second)));
        }
    };

    // The worlds above `w`: its stored successors, or `w` alone.
    nb::object above(nb::handle w) {
        nb::object succ = lookup(relations_, w);
        if (succ.is_valid()) return items(succ);
        nb::list l;
        l.append(w);
        return l;
    }

    // With w seeing {w, v}, p true only at v and q nowhere, p -> q fails at w: w itself passes
    // because p is not forced there, but v forces p without q.
    bool implication(nb::handle left, nb::handle right, nb::handle w) {
        for (nb::handle v : above(w))
            if (forces(left, v) && !forces(right, v)) return false;
        return true;
    }

    bool decide(nb::handle f, nb::handle w) {
        std::uint8_t tests = kind_tests(f);
        if (tests & IS_FALSUM) return false;
        if (tests & IS_VERUM) return true;
        if (tests & IS_ATOMIC) {
            // A world without a valuation entry counts as one with an empty set, so its atoms are
            // false.
            nb::object val = lookup(valuations_, w);
            return val.is_valid() && contains(val, f);
        }
        // -2 means that the test itself failed with a Python error; other negative values mean
        // that the formula is no connective.
        const int k = connective::kind(S.ast, f.ptr());
        check(k != -2);
        if (k == ast::NOT) {
            nb::object a = check(connective::operand(S.ast, f.ptr()));
            for (nb::handle v : above(w))
                if (forces(a, v)) return false;
            return true;
        }
        if (k < 0) return false;  // no connective after all: nothing forces it
        nb::object l = check(connective::left(S.ast, f.ptr(), k));
        nb::object r = check(connective::right(S.ast, f.ptr(), k));
        switch (k) {
            case ast::AND: return forces(l, w) && forces(r, w);
            case ast::OR: return forces(l, w) || forces(r, w);
            case ast::IMPLIES: return implication(l, r, w);
            // The equivalence is both implications at `w`, so the worlds above are gone through a
            // second time only when the first direction holds.
            default: return implication(l, r, w) && implication(r, l, w);
        }
    }

    nb::object relations_, valuations_;
    std::unordered_map<Key, bool, KeyHash> memo_;
    std::vector<nb::object> keep_;
    Ticker ticker_{options::kForcingTick};
};

// Builds a real formula node, which `evaluate_step` needs to pass one direction of an equivalence
// to the model's `evaluate`.
nb::object implies(nb::handle left, nb::handle right) {
    return check(S.ast->new_binary(ast::IMPLIES, left.ptr(), right.ptr()));
}

// One level of the forcing relation, the subformulas through the model's
// own `evaluate` and `accessible_worlds`.
nb::object evaluate_step(nb::handle self, nb::handle f, nb::handle w) {
    auto sub = [&](nb::handle g, nb::handle v) { return py::call_method(self, S.names.evaluate, {g.ptr(), v.ptr()}); };
    // Called only in the negation and implication cases, so a redefined `accessible_worlds` is not
    // asked for atoms, conjunctions or disjunctions.
    auto above = [&] { return items(py::call_method(self, S.names.accessible_worlds, {w.ptr()})); };
    std::uint8_t tests = kind_tests(f);
    if (tests & IS_FALSUM) return nb::bool_(false);
    if (tests & IS_VERUM) return nb::bool_(true);
    if (tests & IS_ATOMIC) {
        nb::object val = lookup(attr(self, S.names.valuations), w);
        return nb::bool_(val.is_valid() && contains(val, f));
    }
    const int k = connective::kind(S.ast, f.ptr());
    check(k != -2);
    if (k == ast::NOT) {
        nb::object a = check(connective::operand(S.ast, f.ptr()));
        for (nb::handle v : above())
            if (is_true(sub(a, v))) return nb::bool_(false);
        return nb::bool_(true);
    }
    if (k < 0) return nb::bool_(false);
    nb::object l = check(connective::left(S.ast, f.ptr(), k));
    nb::object r = check(connective::right(S.ast, f.ptr(), k));
    switch (k) {
        // As with Python's `and`, the deciding operand's own result is returned unconverted, so an
        // override that returns a non-bool sees its value passed on.
        case ast::AND: {
            nb::object a = sub(l, w);
            return is_true(a) ? sub(r, w) : a;
        }
        case ast::OR: {
            nb::object a = sub(l, w);
            return is_true(a) ? a : sub(r, w);
        }
        case ast::IMPLIES:
            for (nb::handle v : above())
                if (is_true(sub(l, v)) && !is_true(sub(r, v))) return nb::bool_(false);
            return nb::bool_(true);
        default: {
            // Both nodes exist before either is evaluated, but the second reaches `evaluate` only
            // when the first came out true.
            nb::object first = implies(l, r), second = implies(r, l);
            nb::object a = sub(first, w);
            return is_true(a) ? sub(second, w) : a;
        }
    }
}

}  // namespace

nb::object evaluate(nb::handle self, nb::handle formula, nb::handle world) {
    // Positive means native, 0 replaced and negative an error. The second method is looked up only
    // if the first is native, and the one check below covers a failure of either lookup.
    int plain = is_native(self.ptr(), S.names.evaluate, S.native_evaluate);
    if (plain > 0) plain = is_native(self.ptr(), S.names.accessible_worlds, S.native_accessible);
    check(plain >= 0);
    if (!plain) return evaluate_step(self, formula, world);
    // The table is a temporary: it goes away with the call, so the next call sees whatever was
    // changed in the model.
    return nb::bool_(Forcing(self).forces(formula, world));
}

}  // namespace morvane::zelvik
