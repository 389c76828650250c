// The walks over formula nodes, and the results they remember for node objects that occur at several
// places of a shared tree, so that such a subtree is converted once.
//
// Only an object with more than one reference can occur twice: a walk that
// holds one reference of its own on the node it is at (and the node's
// parent holds another) asks `shared(o)` before looking it up.  Entries keep
// their node alive, so a node the walk made and dropped cannot hand its
// address to another one.
#pragma once

#include <Python.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "kit/hash.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "bindings/prover/clausifier/nodes.hpp"

namespace morvane::clausifier {

class Memo {
  public:
    static bool shared(PyObject *o) { return Py_REFCNT(o) > 2; }

    // The result remembered for (o, ctx), borrowed, or NULL.
    PyObject *find(PyObject *o, long ctx = 0) const {
        auto it = map_.find(Key{o, ctx});
        return it == map_.end() ? nullptr : it->second.second.get();
    }
    void put(PyObject *o, long ctx, PyObject *result) {
        map_.emplace(Key{o, ctx}, std::make_pair(Ref::borrow(o), Ref::borrow(result)));
    }
    void clear() { map_.clear(); }

  private:
    using Key = std::pair<PyObject *, long>;
    std::unordered_map<Key, std::pair<Ref, Ref>, PairHash<Key>> map_;
};

// What every walk over formula nodes does at a node before converting it:
// a stack check (RecursionError before the stack runs out), a look for
// signals now and then, and the memo of shared nodes.
class Walk {
  protected:
    bool enter() { return check_stack() && ticker_.tick(); }
    // enter(), then the kind of `f`; FAILED with an exception set.
    int step(PyObject *f) { return enter() ? kind_of(f) : FAILED; }

    // build() for `f` (a new reference or NULL), remembered for (f, ctx)
    // when `f` is shared and keep() says the result may be reused.
    template <class Build, class Keep>
    PyObject *once(PyObject *f, long ctx, Build &&build, Keep &&keep) {
        bool shared = Memo::shared(f);
        if (shared)
            if (PyObject *r = memo_.find(f, ctx)) return Py_NewRef(r);
        PyObject *r = build();
        if (r && shared && keep()) memo_.put(f, ctx, r);
        return r;
    }
    template <class Build>
    PyObject *once(PyObject *f, long ctx, Build &&build) {
        return once(f, ctx, std::forward<Build>(build), [] { return true; });
    }

    Memo memo_;

  private:
    Ticker ticker_;
};

// The bytes a conversion may count on for what it builds: the kit's
// headroom, but never less than what the kit takes as fitting without a
// look (memory_fits), so that small work goes ahead while the system is
// short of memory for a moment.
inline std::size_t memory_limit() { return std::max(memory_headroom(), kSmallRequest); }

}  // namespace morvane::clausifier
