/*
 * Picks the id for a renamed bound variable by jumping over runs of taken ids. The first call of
 * fresh_id makes the held runs from the scope and the keys not hidden; from then on they follow
 * only the changes reported to the object, so each change to scope or mapping must be passed on.
 * The candidate is the first id free in both the held and the replacement runs, and it counts only
 * when it lies above the bound computed for the body. Where that cannot be settled, the call
 * succeeds with kNoId.
 */
#include "bindings/core/substitutions/fresh.hpp"

#include <algorithm>
#include <iterator>

#include "bindings/core/substitutions/state.hpp"
#include "core/substitutions/options.hpp"
#include "kit/poll.hpp"
#include "kit/walk.hpp"

namespace morvane::substitutions {

// ------------------------------------------------------------------ IdRuns

void IdRuns::add(long long id) {
    // Only the first copy of an id changes the runs; further copies just raise its count.
    if (++count_[id] > 1) return;
    auto next = runs_.upper_bound(id);
    bool joins_next = next != runs_.end() && next->first == id + 1;
    auto prev = next == runs_.begin() ? runs_.end() : std::prev(next);
    bool joins_prev = prev != runs_.end() && prev->second == id - 1;
    // Adding 5 to the runs 3-4 and 6-8 closes the gap and leaves the single run 3-8. Merging here
    // keeps runs from ever touching, which next_free relies on.
    if (joins_prev && joins_next) {
        prev->second = next->second;
        runs_.erase(next);
    } else if (joins_prev) {
        prev->second = id;
    } else if (joins_next) {
        long long last = next->second;
        runs_.erase(next);
        runs_.emplace(id, last);
    } else {
        runs_.emplace(id, id);
    }
}

void IdRuns::remove(long long id) {
    auto c = count_.find(id);
    if (c == count_.end() || --c->second > 0) return;
    count_.erase(c);
    // The id was still counted, so some run contains it, and that is the last run starting at or
    // before it. Taking 5 out of 3-8 leaves 3-4 and 6-8; an id at either end leaves one piece, a
    // run of one id none.
    auto run = std::prev(runs_.upper_bound(id));
    long long first = run->first, last = run->second;
    runs_.erase(run);
    if (first < id) runs_.emplace(first, id - 1);
    if (id < last) runs_.emplace(id + 1, last);
}

long long IdRuns::next_free(long long from) const {
    auto run = runs_.upper_bound(from);
    if (run == runs_.begin()) return from;
    --run;
    // One past the run's end is free because neighbouring runs are merged: with the run 3-8,
    // asking from 5 gives 9, and asking from 10 gives 10.
    return run->second >= from ? run->second + 1 : from;
}

// ---------------------------------------------------------------- FreshIds

long long FreshIds::plain_id(PyObject *var) {
    long long id;
    return ast::plain_variable_id(S.ast, var, id) ? id : kNoId;
}

void FreshIds::change(PyObject *var, int by) {
    // Changes before the runs exist can be ignored, since make reads the scope and the hidden keys
    // as they stand then.
    if (!made_ || !usable_) return;
    long long id = plain_id(var);
    if (id == kNoId) {
        // The runs would now lack a forbidden id, so they are given up for good.
        usable_ = false;
        return;
    }
    if (by > 0)
        held_.add(id);
    else
        held_.remove(id);
}

bool FreshIds::make(CaptureIndex &index, PyObject *scope) {
    made_ = true;
    const MappingIndex &entries = index.entries();
    key_ids_.assign(entries.size(), kNoId);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        key_ids_[k] = plain_id(entries.key(int(k)));
        // A hidden key still has its id recorded in key_ids_, so that key_unhidden can add it
        // later.
        if (key_ids_[k] == kNoId) usable_ = false;
        else if (!index.hidden(int(k))) held_.add(key_ids_[k]);
    }
    Ref it(PyObject_GetIter(scope));
    if (!it) return false;
    while (Ref member{PyIter_Next(it.get())}) {
        if (!ticker_.tick()) return false;
        long long id = plain_id(member.get());
        if (id == kNoId) usable_ = false;
        else held_.add(id);
    }
    // PyIter_Next returns null both at the end and on failure; only the pending exception tells
    // them apart.
    return !PyErr_Occurred();
}

const IdRuns *FreshIds::replacement_runs(CaptureIndex &index, const std::vector<int> &keys) {
    auto it = replacements_.find(keys);
    if (it != replacements_.end()) return &it->second;
    IdRuns runs;
    const MappingIndex &entries = index.entries();
    for (int k : keys) {
        // A set of the index's own: iterating it runs no code of the caller's.
        Ref it(PyObject_GetIter(entries.free(k)));
        if (!it) return nullptr;
        while (Ref var{PyIter_Next(it.get())}) {
            long long id = plain_id(var.get());
            // Null without an exception: fresh_id takes this as no answer, not as an error.
            if (id == kNoId) return nullptr;
            runs.add(id);
            if (!ticker_.tick()) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    // Kept for the next quantifier with these keys, while the kept runs
    // stay within their allowance.
    if (kept_ids_ + runs.size() > options::kFreshRunsKept) {
        // Overwritten by the next set that does not fit, so the pointer is good only until then.
        // Runs kept in the map stay at their address as it grows.
        scratch_ = std::move(runs);
        return &scratch_;
    }
    kept_ids_ += runs.size();
    return &replacements_.emplace(keys, std::move(runs)).first->second;
}

bool FreshIds::bound_of(PyObject *root, CaptureIndex &index, long long &out) {
    struct Frame {
        PyObject *node;
        walk::Kids kids;
        Py_ssize_t i = 0;
        long long most;
    };
    std::vector<Frame> stack;
    long long v = kNoId;
    // 0: `v` holds the node's bound; 1: a frame was pushed; -1: failure.
    auto enter = [&](PyObject *n) -> int {
        int h = handler_of(n);
        if (h < 0) {
            v = LLONG_MAX;  // the walk gives up on it anyway
            return 0;
        }
        if (h == ast::VARIABLE) {
            int k = index.key_of(n);
            if (k == MappingIndex::kError) return -1;
            // A key adds nothing to the bound. kNoId is the smallest long long, so it drops out of
            // each maximum, while LLONG_MAX outweighs every id and marks the bound as unknown.
            v = k >= 0 ? kNoId : plain_id(n);
            if (k < 0 && v == kNoId) v = LLONG_MAX;
            return 0;
        }
        if (h == ast::CONSTANT) {
            v = kNoId;
            return 0;
        }
        auto it = bounds_.find(n);
        if (it != bounds_.end()) {
            v = it->second;
            return 0;
        }
        Frame f{n, walk::Kids(), 0, kNoId};
        if (!walk::kids_of(n, h, walk::Order::FREE, S.names.body, f.kids)) return -1;
        // The binder's own id counts too: a quantifier binding id 5 over a body with the non-key
        // variable 2 has the bound 5.
        if (h == ast::FORALL || h == ast::EXISTS) {
            long long b = plain_id(ast::as_node(n)->f[ast::QVAR]);
            f.most = b == kNoId ? LLONG_MAX : b;
        }
        stack.push_back(std::move(f));
        return 1;
    };
    int r = enter(root);
    while (r >= 0 && !stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.kids.n) {
            if (!ticker_.tick()) return false;
            r = enter(f.kids.at(f.i++));  // may push: `f` is not used after this
            if (r == 0) stack.back().most = std::max(stack.back().most, v);
            continue;
        }
        v = f.most;
        bounds_.emplace(f.node, v);  // bodies further down are asked next
        stack.pop_back();
        if (!stack.empty()) stack.back().most = std::max(stack.back().most, v);
    }
    if (r < 0) return false;
    out = v;
    return true;
}

bool FreshIds::fresh_id(PyObject *bound, PyObject *body, CaptureIndex &index, PyObject *scope, long long &out) {
    out = kNoId;
    if (!made_ && !make(index, scope)) return false;
    if (!ticker_.tick()) return false;
    long long from = plain_id(bound);
    if (!usable_ || from == kNoId) return true;
    std::vector<int> keys;
    int known = index.keys_in_mapping_free_in(body, keys);
    if (known < 0) return false;
    if (!known) return true;
    const IdRuns *replacements = replacement_runs(index, keys);
    if (!replacements) return !PyErr_Occurred();
    long long id = from;
    // Skipping one set of runs may land in the other, so both are asked until the id stands still.
    // With 3-5 held, 6-7 in the replacements and a start at 3, the first round gives 8 and the
    // second confirms it. The id only rises, so the loop ends.
    for (;;) {
        long long next = replacements->next_free(held_.next_free(id));
        if (next == id) break;
        id = next;
    }
    long long most;
    if (!bound_of(body, index, most)) return false;
    // An id at or below the bound might occur in the body, and the bound cannot say whether it
    // does: with a bound of 10, 8 is turned down and 11 accepted. A bound of kNoId rules out
    // nothing.
    if (most == LLONG_MAX || (most != kNoId && id <= most) || id > ast::kLargestPlainId) return true;
    out = id;
    return true;
}

}  // namespace morvane::substitutions
