#include "bindings/prover/clausifier/distribute.hpp"

#include <unordered_map>
#include <utility>

#include "kit/hash.hpp"
#include "kit/memory.hpp"
#include "kit/nothrow.hpp"
#include "bindings/prover/clausifier/memo.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "prover/clausifier/options.hpp"

namespace morvane::clausifier {

namespace {

// The distributed form of a disjunction of two distributed formulas is
// fixed by their shapes: the left conjunction is split first, then the
// right one, and two operands without a conjunction on top make a
// disjunction.  `join(l, r)` builds it; equal pairs are joined once, so the
// result is a DAG whose unfolding is the distributed tree.
class Distributor : Walk {
  public:
    PyObject *run(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k) || k == NOT) return Py_NewRef(f);
        if (k != AND && k != OR) return raise_class(PyExc_ValueError, "Unsupported formula in CNF distribution: ", f);
        return once(f, 0, [&]() -> PyObject * {
            Ref left(left_of(f));
            Ref a(left ? run(left.get()) : nullptr);
            Ref right(a ? right_of(f) : nullptr);
            Ref b(right ? run(right.get()) : nullptr);
            if (!b) return nullptr;
            return k == AND ? made(new_binary(AND, a.get(), b.get())) : join(a.get(), b.get());
        });
    }

  private:
    PyObject *join(PyObject *l, PyObject *r) {
        if (!enter()) return nullptr;
        auto it = joined_.find({l, r});
        if (it != joined_.end()) return Py_NewRef(it->second.result.get());
        Ref out;
        if (is_and(l)) {
            out.reset(pair(l, true, r));
        } else if (is_and(r)) {
            out.reset(pair(r, false, l));
        } else {
            out.reset(made(new_binary(OR, l, r)));
        }
        if (out) joined_.emplace(std::make_pair(l, r), Entry{Ref::borrow(l), Ref::borrow(r), Ref::borrow(out.get())});
        return out.release();
    }

    // And(join over the left part, join over the right part) of the
    // conjunction `c`, which is the left operand when `left`, joined with `o`.
    PyObject *pair(PyObject *c, bool left, PyObject *o) {
        Ref cl(left_of(c));
        Ref a(cl ? (left ? join(cl.get(), o) : join(o, cl.get())) : nullptr);
        Ref cr(a ? right_of(c) : nullptr);
        Ref b(cr ? (left ? join(cr.get(), o) : join(o, cr.get())) : nullptr);
        return b ? made(new_binary(AND, a.get(), b.get())) : nullptr;
    }

    // The nodes made here are plain conjunctions and disjunctions, or the
    // leaves given: only the former can be conjunctions.
    static bool is_and(PyObject *o) { return kind_of(o) == AND; }

    // Counts a new node against the memory left.
    PyObject *made(PyObject *node) {
        if (node && ++made_ * kNodeBytes > headroom_) {
            Py_DECREF(node);
            return raise_does_not_fit("the distributed formula");
        }
        return node;
    }

    struct Entry {
        Ref l, r, result;  // the pair is kept alive with its result
    };
    using Pair = std::pair<PyObject *, PyObject *>;
    std::unordered_map<Pair, Entry, PairHash<Pair>> joined_;
    static constexpr std::size_t kNodeBytes = options::kNodeBytes;
    std::size_t headroom_ = memory_limit();
    std::size_t made_ = 0;
};

}  // namespace

PyObject *distribute_cnf(PyObject *formula) { return Distributor().run(formula); }

}  // namespace morvane::clausifier
