/*
 * Unifies two terms or two atoms with an explicit list of pairs still to be made equal. `start`
 * loads and checks the supplied bindings, then `run` takes pairs, follows variables with `deref`,
 * and adds bindings through `bind`. While this goes on, a binding's value may mention variables
 * that are bound elsewhere; `finish` replaces these at the end. The caller's vector is written
 * only on success. The walks share one table of stamps, and the bindings and finished pairs last
 * from one `run` to the next until `start` clears them.
 */
#include "core/substitutions/store_unify.hpp"

namespace morvane::substitutions {

using store::Node;
using store::Op;

namespace {

bool plain(const Node &n, Op op) { return n.op == op && n.cls == 0; }

}  // namespace

bool Unifier::term_ok(Id t) const {
    const Node &n = store_[t];
    return n.cls == 0 && (n.op == Op::Variable || n.op == Op::Constant || n.op == Op::FunctionApp);
}

// Takes the supplied bindings and checks what the engine relies on: every
// node a term of the plain classes, keys distinct variables, no key in a
// value.
bool Unifier::start(const std::vector<Binding> &s, UnifyFailure &why) {
    bindings_ = s;
    supplied_ = s.size();
    validated_ = false;
    index_.clear();
    resolved_.clear();
    done_pairs_.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!plain(store_[s[i].var], Op::Variable)) {
            why = {Failure::Unsupported, s[i].var};
            return false;
        }
        // A key given twice is refused here, before its value is looked at.
        if (!index_.emplace(s[i].var, i).second) {
            why = {Failure::NotSolved, s[i].var};
            return false;
        }
    }
    // The values are checked only after every key is indexed, so a key that comes later in the
    // list is caught too: {x to f(y), y to a} fails with `NotSolved` at y.
    std::vector<Id> values;
    for (const Binding &b : s) values.push_back(b.value);
    return check_terms(std::move(values), true, why);
}

// Every node under `todo` a term of the plain classes (and, with `no_keys`,
// no bound variable among them).
bool Unifier::check_terms(std::vector<Id> todo, bool no_keys, UnifyFailure &why) {
    if (seen_.size() < store_.size()) seen_.resize(store_.size(), 0);
    // A fresh stamp makes all earlier marks stale at once, so the table need not be cleared for
    // each walk.
    std::uint32_t stamp = ++stamp_;
    while (!todo.empty()) {
        Id t = todo.back();
        todo.pop_back();
        if (seen_[t] == stamp) continue;
        seen_[t] = stamp;
        if (!term_ok(t)) {
            why = {Failure::Unsupported, t};
            return false;
        }
        if (no_keys && store_[t].op == Op::Variable && index_.count(t)) {
            why = {Failure::NotSolved, t};
            return false;
        }
        for (Id a : store_.args(t)) todo.push_back(a);
    }
    return true;
}

// Follows variable bindings until a non-variable or an unbound variable is reached. A chain
// without a cycle uses each binding at most once, so more steps than bindings proves a cycle: with
// x to y and y to x, the third step fails and reports the starting variable.
Id Unifier::deref(Id t, UnifyFailure &why) {
    Id start = t;
    std::size_t steps = 0;
    while (store_[t].op == Op::Variable) {
        auto it = index_.find(t);
        if (it == index_.end()) break;
        Id next = bindings_[it->second].value;
        if (next == t) break;
        if (++steps > bindings_.size()) {
            why = {Failure::Cycle, start};
            return store::kNoId;
        }
        t = next;
    }
    return t;
}

// Looks through bindings as well as arguments, so x is found in f(y) when y is bound to g(x).
// False can also mean that the budget stopped the walk, so the caller must check the budget before
// trusting the answer.
bool Unifier::occurs(Id var, Id term) {
    if (seen_.size() < store_.size()) seen_.resize(store_.size(), 0);
    std::uint32_t stamp = ++stamp_;
    std::vector<Id> todo{term};
    while (!todo.empty()) {
        Id t = todo.back();
        todo.pop_back();
        const Node &n = store_[t];
        // A term without variables cannot contain `var`, and a node already stamped has been
        // searched.
        if (seen_[t] == stamp || !(n.flags & store::HAS_VARIABLE)) continue;
        seen_[t] = stamp;
        if (budget_ && !budget_->spend()) return false;
        if (n.op == Op::Variable) {
            if (t == var) return true;
            auto it = index_.find(t);
            if (it != index_.end()) todo.push_back(bindings_[it->second].value);
            continue;
        }
        for (Id a : store_.args(t)) todo.push_back(a);
    }
    return false;
}

// `var` must be unbound, which `run` ensures by passing only variables that `deref` returned. The
// occurs check comes before the sort check, so a pair failing both is reported as `OccursCheck`.
bool Unifier::bind(Id var, Id term, UnifyFailure &why) {
    if (!validated_) {
        // The first binding instantiates under the supplied bindings, which
        // checks their sorts; later bindings keep every sort as it is.
        validated_ = true;
        // A mismatch among the supplied bindings is thus reported only if unification needs a new
        // binding; terms that already agree succeed without this check.
        for (std::size_t i = 0; i < supplied_; ++i) {
            if (sort_of(bindings_[i].var) != sort_of(bindings_[i].value)) {
                why = {Failure::SubstitutionSort, bindings_[i].var, bindings_[i].value, i};
                return false;
            }
        }
    }
    if (occurs(var, term)) {
        why = {Failure::OccursCheck, var, term};
        return false;
    }
    // Separates a search cut short by the budget from a real "does not occur"; without it an
    // unchecked binding could be added.
    if (budget_ && budget_->stopped()) {
        why = {Failure::Stopped};
        return false;
    }
    if (sort_of(var) != sort_of(term)) {
        why = {Failure::BindingSort, var, term};
        return false;
    }
    // The index is the position the next line fills, so it must be taken before the push.
    index_.emplace(var, bindings_.size());
    bindings_.push_back({var, term});
    return true;
}

// Pairs are taken depth first, arguments from left to right, as the
// recursive algorithm takes them.  A pair of applications met again was
// unified completely before (depth first, the earlier one is finished by
// then) and bindings only grow, so it is passed over: it would bind nothing
// and fail nowhere.  Shared subterms are thereby compared once.
bool Unifier::run(Id t1, Id t2, UnifyFailure &why) {
    // Keys are allowed in the input terms, unlike in supplied values, because `deref` follows
    // them.
    if (!check_terms({t1, t2}, false, why)) return false;
    std::vector<std::pair<Id, Id>> pairs{{t1, t2}};
    std::vector<Id> args1, args2;
    while (!pairs.empty()) {
        auto [a, b] = pairs.back();
        pairs.pop_back();
        if (budget_ && !budget_->spend()) {
            why = {Failure::Stopped};
            return false;
        }
        a = deref(a, why);
        if (a == store::kNoId) return false;
        b = deref(b, why);
        if (b == store::kNoId) return false;
        // Also covers a variable met with itself, which would otherwise fail the occurs check in
        // `bind`.
        if (a == b) continue;
        const Node &na = store_[a], &nb = store_[b];
        // The left side is tried first, so of two unbound variables the left one is bound to the
        // right one.
        if (na.op == Op::Variable) {
            if (!bind(a, b, why)) return false;
            continue;
        }
        if (nb.op == Op::Variable) {
            if (!bind(b, a, why)) return false;
            continue;
        }
        if (na.op == Op::Constant && nb.op == Op::Constant) {
            if (na.s[1] != nb.s[1]) {
                why = {Failure::ConstantName, a, b};
                return false;
            }
            if (na.s[0] != nb.s[0]) {
                why = {Failure::ConstantSort, a, b};
                return false;
            }
            continue;
        }
        if (na.op == Op::FunctionApp && nb.op == Op::FunctionApp) {
            if (na.s[1] != nb.s[1] || na.s[2] != nb.s[2]) {
                why = {Failure::FunctionSymbol, a, b};
                return false;
            }
            if (na.s[0] != nb.s[0]) {
                why = {Failure::ReturnSort, a, b};
                return false;
            }
            // The left id fills the high half of the key, so order counts: (1, 2) gives 4294967298
            // and (2, 1) gives 8589934593.
            if (!done_pairs_.insert((std::uint64_t(a) << 32) | b).second) continue;
            auto x = store_.args(a), y = store_.args(b);
            args1.assign(x.begin(), x.end());
            args2.assign(y.begin(), y.end());
            // Pushed in reverse so that the first arguments are popped first; this order decides
            // which failure is reported and which bindings come first.
            for (std::size_t i = args1.size(); i-- > 0;) pairs.emplace_back(args1[i], args2[i]);
            continue;
        }
        // What remains is a constant against an application.
        why = {Failure::Structure, a, b};
        return false;
    }
    return true;
}

// Replaces bound variables throughout `root`, children before parents, without recursion. `stack`
// holds the nodes in progress and `done` the results not yet used by a parent. It ends because the
// checks in `start` and `bind` keep the bindings free of cycles.
Id Unifier::resolve(Id root) {
    struct Frame {
        Id t;
        std::size_t next;
    };
    std::vector<Frame> stack;
    std::vector<Id> done;
    // Answers at once for terms without variables and for nodes resolved earlier, including those
    // from previous calls under the same bindings.
    auto shortcut = [&](Id t, Id &out) {
        const Node &n = store_[t];
        if (!(n.flags & store::HAS_VARIABLE)) {
            out = t;
            return true;
        }
        auto it = resolved_.find(t);
        if (it != resolved_.end()) {
            out = it->second;
            return true;
        }
        return false;
    };
    Id out;
    if (shortcut(root, out)) return out;
    stack.push_back({root, 0});
    std::vector<Id> kids;
    while (!stack.empty()) {
        Frame &f = stack.back();
        const Node &n = store_[f.t];
        if (n.op == Op::Variable) {
            auto it = index_.find(f.t);
            Id value = it == index_.end() ? f.t : bindings_[it->second].value;
            // A bound variable is handled in two rounds: the first (`next` 0) asks for its value,
            // the second (`next` 1) takes the finished value from the top of `done`.
            if (value == f.t || f.next == 1) {
                Id r = value == f.t ? f.t : done.back();
                if (value != f.t) done.pop_back();
                resolved_.emplace(f.t, r);
                stack.pop_back();
                done.push_back(r);
                continue;
            }
            // Set before the push below, which may move the frames and leave `f` dangling.
            f.next = 1;
            if (shortcut(value, out)) {
                done.push_back(out);
                continue;
            }
            stack.push_back({value, 0});
            continue;
        }
        auto args = store_.args(f.t);
        if (f.next < args.size()) {
            Id a = args[f.next++];
            if (shortcut(a, out)) done.push_back(out);
            else stack.push_back({a, 0});
            continue;
        }
        // The arguments' results are the last entries of `done`, in order. For f(x, a) with x
        // bound to b they are b and a, and the rebuilt node is f(b, a).
        kids.assign(done.end() - std::ptrdiff_t(args.size()), done.end());
        done.resize(done.size() - args.size());
        Id r = store_.rebuild(f.t, kids);
        resolved_.emplace(f.t, r);
        stack.pop_back();
        done.push_back(r);
    }
    return done.back();
}

// Values are replaced in place while later ones are still being resolved. This does no harm, since
// a resolved value stands for the same term: {x to f(y), y to a} becomes {x to f(a), y to a}.
// Supplied bindings stay first, followed by new ones in the order they were made.
void Unifier::finish(std::vector<Binding> &s) {
    for (Binding &b : bindings_) b.value = resolve(b.value);
    s = bindings_;
}

UnifyFailure Unifier::unify_terms(Id t1, Id t2, std::vector<Binding> &s) {
    UnifyFailure why;
    if (start(s, why) && run(t1, t2, why)) finish(s);
    return why;
}

// Here `s` is output only: the search starts from no bindings, and what `s` held is replaced on
// success and left alone on failure.
UnifyFailure Unifier::unify_atoms(Id f1, Id f2, std::vector<Binding> &s) {
    UnifyFailure why;
    const Node &a = store_[f1], &b = store_[f2];
    std::vector<std::pair<Id, Id>> pairs;
    if (plain(a, Op::PredicateApp) && plain(b, Op::PredicateApp)) {
        if (a.s[1] != b.s[1] || a.s[2] != b.s[2]) return {Failure::PredicateSymbol, f1, f2};
        auto x = store_.args(f1), y = store_.args(f2);
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) pairs.emplace_back(x[i], y[i]);
    } else if (plain(a, Op::Equality) && plain(b, Op::Equality)) {
        // Sides are paired left with left and right with right; the crossed pairing is not tried,
        // so a = b and b = a do not unify for distinct constants.
        pairs = {{a.a, b.a}, {a.b, b.b}};
    } else if ((a.op == Op::PredicateApp && b.op == Op::PredicateApp) ||
               (a.op == Op::Equality && b.op == Op::Equality)) {
        // Both are atoms of the same kind but at least one is of a derived class; the first is
        // named if it is, else the second.
        return {Failure::Unsupported, a.cls ? f1 : f2};
    } else {
        return {Failure::NotAtoms, f1, f2};
    }
    std::vector<Binding> none;
    if (!start(none, why)) return why;
    // Each run builds on the bindings of those before it: for P(x, x) and P(a, b) the first binds
    // x to a, and the second then compares a with b and fails with `ConstantName`.
    for (auto [x, y] : pairs)
        if (!run(x, y, why)) return why;
    finish(s);
    return why;
}

// Each call makes its own `Unifier`, so no bindings or resolved terms carry over between calls.
UnifyFailure unify_term_ids(Store &store, Id t1, Id t2, std::vector<Binding> &s, morvane::Budget *budget) {
    return Unifier(store, budget).unify_terms(t1, t2, s);
}

UnifyFailure unify_atom_ids(Store &store, Id f1, Id f2, std::vector<Binding> &s, morvane::Budget *budget) {
    return Unifier(store, budget).unify_atoms(f1, f2, s);
}

}  // namespace morvane::substitutions
