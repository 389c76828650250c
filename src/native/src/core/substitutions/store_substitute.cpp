/*
 * Applies a mapping to a store node by a recursive walk that builds new nodes only through the
 * store. `substitute` resets the per-call state and starts `visit`, which rebuilds ordinary nodes
 * from their visited children and hands quantifiers to `quantifier`. That step hides a shadowed
 * key, renames the bound variable when a replacement would capture it, and walks the body in the
 * new scope. The hidden counts, the scope counts and the stack of memo tables are raised on entry
 * to a quantifier and lowered on exit. A failure is recorded once and travels up as `kNoId`.
 */
#include "core/substitutions/store_substitute.hpp"

#include <algorithm>
#include <unordered_set>

#include "kit/stack.hpp"

namespace morvane::substitutions {

using store::Node;
using store::Op;

namespace {

// Both lists must be sorted and free of duplicates, and the result is too: {2, 5} with {3, 5}
// gives {2, 3, 5}. The union goes to a separate vector because `set_union` may not write over its
// inputs.
void merge_into(std::vector<Id> &acc, const std::vector<Id> &more) {
    std::vector<Id> out;
    out.reserve(acc.size() + more.size());
    std::set_union(acc.begin(), acc.end(), more.begin(), more.end(), std::back_inserter(out));
    acc.swap(out);
}

}  // namespace

// Keeps the first reason, so failures met while the recursion unwinds do not hide the cause.
Id Substituter::fail(SubstituteFailure why) {
    if (failure_ == SubstituteFailure::None) failure_ = why;
    return store::kNoId;
}

Id Substituter::substitute(Id node, std::span<const Binding> mapping) {
    failure_ = SubstituteFailure::None;
    map_.clear();
    keys_.clear();
    scope_.clear();
    // `visit` reads `memos_.back()`, so one table for the outermost scope must exist before the
    // walk.
    memos_.assign(1, {});
    for (const Binding &b : mapping) {
        map_[b.var] = Entry{b.value};
        keys_.push_back(b.var);
    }
    return visit(node);
}

// Sorted free variables of `t`, cached by node. The returned reference survives later insertions,
// since an unordered_map does not move its elements when it grows.
const std::vector<Id> &Substituter::free_vars(Id t) {
    if (auto it = free_.find(t); it != free_.end()) return it->second;
    std::vector<Id> out;
    const Node &n = store_[t];
    if (stack_exhausted()) {
        fail(SubstituteFailure::TooDeep);
    } else if (n.op == Op::Variable) {
        out.push_back(t);
    } else if (n.flags & store::HAS_VARIABLE) {
        std::vector<Id> kids;
        store_.children(t, kids);
        // A quantifier's first child is its own variable, which is a binder and not an occurrence,
        // so it is skipped.
        for (std::size_t i = store::is_quantifier_op(n.op) ? 1 : 0; i < kids.size(); ++i)
            merge_into(out, free_vars(kids[i]));
        if (store::is_quantifier_op(n.op)) {
            // The variable may be absent, when the quantifier binds nothing in its body.
            auto it = std::lower_bound(out.begin(), out.end(), n.a);
            if (it != out.end() && *it == n.a) out.erase(it);
        }
    }
    return free_.emplace(t, std::move(out)).first->second;
}

const std::vector<Id> &Substituter::bound_vars(Id t) {
    if (auto it = bound_.find(t); it != bound_.end()) return it->second;
    std::vector<Id> out;
    const Node &n = store_[t];
    if (stack_exhausted()) {
        fail(SubstituteFailure::TooDeep);
    } else if (n.op != Op::FunctionApp && n.op != Op::PredicateApp && n.op != Op::Equality &&
               (n.flags & store::HAS_QUANTIFIER)) {
        std::vector<Id> kids;
        store_.children(t, kids);
        bool first_order = store::is_quantifier_op(n.op);
        if (first_order) out.push_back(n.a);
        for (std::size_t i = first_order ? 1 : 0; i < kids.size(); ++i) merge_into(out, bound_vars(kids[i]));
    }
    return bound_.emplace(t, std::move(out)).first->second;
}

// Only the id changes; the other two symbols of `base` are kept. With base number 3 and forbidden
// numbers 3, 4 and 6, the result has number 5.
Id Substituter::fresh_variable(Id base, const std::vector<Id> &forbidden) {
    std::unordered_set<std::int64_t> taken;
    for (Id v : forbidden) {
        std::int64_t k;
        if (numbers_.number(store_[v].s[1], k)) taken.insert(k);
    }
    std::int64_t id;
    if (!numbers_.number(store_[base].s[1], id)) return fail(SubstituteFailure::NoNumber);
    while (taken.count(id)) ++id;
    Sym sym = numbers_.symbol(id);
    if (sym == store::kNoSym) return fail(SubstituteFailure::NoNumber);
    const Node &b = store_[base];
    return store_.variable(b.s[0], sym, b.s[2]);
}

// The steps of _handle_quantifier.
Id Substituter::quantifier(Id t) {
    // A copy, because `n.op` is read again after the body's walk, which can add nodes to the
    // store.
    const Node n = store_[t];
    Id bound = n.a, body = n.b;
    auto own = map_.find(bound);
    bool taken = own != map_.end() && !own->second.hidden;
    // A count rather than a flag, since quantifiers over the same key can be nested; the key is
    // visible again only when the outermost one is left.
    if (taken) ++own->second.hidden;

    bool capture = false;
    std::vector<Id> replacement_fv;
    bool any_active = false;
    for (Id k : keys_) any_active = any_active || entry(k);
    if (any_active) {
        // Only keys free in the body bring their values in. With x mapped to f(y), a quantifier
        // over y is renamed if its body has x free, and keeps y otherwise.
        for (Id v : free_vars(body))
            if (const Entry *e = entry(v)) merge_into(replacement_fv, free_vars(e->value));
        capture = std::binary_search(replacement_fv.begin(), replacement_fv.end(), bound);
    }
    Id target = bound;
    if (capture) {
        // On capture `bound` is itself in `replacement_fv`, so the search always moves past its
        // own number.
        std::vector<Id> forbidden = free_vars(body);
        merge_into(forbidden, replacement_fv);
        merge_into(forbidden, bound_vars(body));
        std::vector<Id> more;
        // Entries with count zero belong to quantifiers already left and forbid nothing.
        for (auto &[v, count] : scope_)
            if (count > 0) more.push_back(v);
        for (Id k : keys_)
            if (entry(k)) more.push_back(k);
        std::sort(more.begin(), more.end());
        merge_into(forbidden, more);
        target = fresh_variable(bound, forbidden);
        if (target != store::kNoId) {
            // The renaming needs its own mapping, scope and memo, hence a second object. It cannot
            // capture in turn, because `target` differs from every variable bound in the body.
            Substituter renamer(store_, numbers_, budget_);
            Binding rename{bound, target};
            body = renamer.substitute(body, {&rename, 1});
            if (body == store::kNoId) fail(renamer.failure());
        }
    }
    Id result = store::kNoId;
    if (failure_ == SubstituteFailure::None) {
        int &count = scope_[target];
        bool added = count == 0;
        ++count;
        // A memoised result holds only for one set of hidden keys and one set of variables in
        // scope, as the scope influences which fresh variable is picked. If neither changes, the
        // enclosing table is shared.
        bool own_memo = taken || added || capture;
        if (own_memo) memos_.emplace_back();
        Id res = visit(body);
        if (own_memo) memos_.pop_back();
        --scope_[target];
        if (res != store::kNoId) result = store_.quantifier(n.op, target, res);
    }
    if (taken) --map_.find(bound)->second.hidden;
    return result;
}

// A replacement is returned without being visited, which makes the substitution simultaneous: with
// x mapped to y and y to x, P(x, y) becomes P(y, x).
Id Substituter::visit(Id t) {
    if (failure_ != SubstituteFailure::None) return store::kNoId;
    if (budget_ && !budget_->spend()) return fail(SubstituteFailure::Stopped);
    if (stack_exhausted()) return fail(SubstituteFailure::TooDeep);
    const Node &n = store_[t];
    if (n.cls != 0 || n.op == Op::Opaque) return fail(SubstituteFailure::Unsupported);
    if (n.op == Op::Variable) {
        const Entry *e = entry(t);
        return e ? e->value : t;
    }
    if (n.op == Op::Constant) return t;
    if (auto it = memos_.back().find(t); it != memos_.back().end()) return it->second;
    Id result;
    if (store::is_quantifier_op(n.op)) {
        result = quantifier(t);
    } else {
        std::vector<Id> kids;
        store_.children(t, kids);
        for (Id &k : kids) {
            k = visit(k);
            if (k == store::kNoId) return k;
        }
        result = store_.rebuild(t, kids);
    }
    // `quantifier` has popped its own table by now, so this is the same table that was searched
    // above. Failures are not stored.
    if (result != store::kNoId) memos_.back().emplace(t, result);
    return result;
}

// `why` may be null; on success it receives `None`.
Id substitute_ids(Store &store, Id node, const Binding *mapping, std::size_t n, IdNumbers &numbers,
                  morvane::Budget *budget, SubstituteFailure *why) {
    Substituter substituter(store, numbers, budget);
    Id result = substituter.substitute(node, {mapping, n});
    if (why) *why = substituter.failure();
    return result;
}

}  // namespace morvane::substitutions
