// The fresh variable of a renaming, found without building its forbidden set.
//
// A quantifier over b that would capture a replacement is renamed to the
// variable of the first id from b's upward that no forbidden variable has:
// the body's free variables (after the renamings above it), the
// replacements' free variables, the variables bound in the body, the scope
// set and the mapping's keys.  Built as a set at every level of a deep
// formula, that costs the body's size a level.  The native walk, which
// renames as it goes down, asks this instead:
//
// - the scope's ids and the ids of the keys still in the mapping are kept
//   as runs of consecutive ids, brought up to date as the walk adds to the
//   scope and takes entries out;
// - the replacements' ids as runs too, made once for each set of keys;
// - everything else forbidden has an id no greater than the largest id of
//   the body's binders and of its variables that are no keys (a free
//   variable renamed above the body is replaced by a member of the scope; a
//   key free in the body is a key still in the mapping or bound above and
//   then in the scope): a bound known for each node, each shared node once.
//
// The first id past b's that the runs leave free is the answer when it is
// above that bound; otherwise (or where an id is not a plain integer) the
// walk builds the forbidden set as before.
#pragma once

#include <Python.h>

#include <climits>
#include <map>
#include <unordered_map>
#include <vector>

#include "bindings/core/substitutions/capture.hpp"
#include "kit/poll.hpp"

namespace morvane::substitutions {

// A multiset of integer ids kept as runs of consecutive ids.
class IdRuns {
  public:
    void add(long long id);
    void remove(long long id);
    // The least id from `from` upward that the set does not hold.
    long long next_free(long long from) const;
    std::size_t size() const { return count_.size(); }

  private:
    std::unordered_map<long long, int> count_;
    std::map<long long, long long> runs_;  // first id -> last id
};

class FreshIds {
  public:
    static constexpr long long kNoId = LLONG_MIN;

    // The id of `var` when it is a variable of the formula model whose id
    // is a plain integer in range, else kNoId.
    static long long plain_id(PyObject *var);

    // The fresh id for a quantifier over `bound` whose body `body` (the
    // input's own node) captures; `index` knows the keys free in the body.
    // kNoId when the runs cannot tell (the caller builds the set); false
    // with an exception set on error or a signal.
    bool fresh_id(PyObject *bound, PyObject *body, CaptureIndex &index, PyObject *scope, long long &out);

    // What the walk changes, once the runs are made.
    void scope_added(PyObject *var) { change(var, 1); }
    void scope_removed(PyObject *var) { change(var, -1); }
    void key_hidden(int key) {
        if (made_ && usable_) held_.remove(key_ids_[std::size_t(key)]);
    }
    void key_unhidden(int key) {
        if (made_ && usable_) held_.add(key_ids_[std::size_t(key)]);
    }

  private:
    bool make(CaptureIndex &index, PyObject *scope);  // the runs of the scope and the keys in the mapping
    void change(PyObject *var, int by);
    // The bound of the ids of `root`'s binders and variables that are no
    // keys (LLONG_MAX where one is not a plain integer); false on error.
    bool bound_of(PyObject *root, CaptureIndex &index, long long &out);
    // NULL where an id is not plain, or with an exception set.
    const IdRuns *replacement_runs(CaptureIndex &index, const std::vector<int> &keys);

    bool made_ = false, usable_ = true;
    Ticker ticker_;
    IdRuns held_;                                     // the scope's ids and the keys' in the mapping
    std::vector<long long> key_ids_;                  // by key index
    std::map<std::vector<int>, IdRuns> replacements_;  // by set of keys in the mapping
    std::size_t kept_ids_ = 0;                         // ids held in `replacements_`
    IdRuns scratch_;                                   // runs made for one quantifier only
    std::unordered_map<PyObject *, long long> bounds_;  // by node
};

}  // namespace morvane::substitutions
