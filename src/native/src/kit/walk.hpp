// Walks over trees of Python formula nodes: the children of a node in the
// order a walk takes them, and one explicit-stack driver that folds a tree
// bottom-up, so trees of any depth can be walked.
//
// A node object that occurs at several places of a shared tree (a DAG) is
// folded once and its value reused; only objects with more than one
// reference can occur twice, so only those are remembered.  The values are
// those of the unfolded tree, got in time linear in the DAG.  Long walks
// look for signals as they go (kit/poll.hpp).
#pragma once

#include <Python.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/hash.hpp"
#include "kit/node.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::walk {

// Second-order quantifiers follow the twelve node kinds (the visitors'
// handler order).
enum : int { FORALL_PRED = 12, EXISTS_PRED = 13, FORALL_FUNC = 14, EXISTS_FUNC = 15 };

enum class Order {
    DEPTH,  // binary nodes right then left; quantifiers: body only
    SIZE,   // binary nodes left then right; first-order quantifiers: variable, body
    FREE,   // binary nodes left then right; quantifiers: body only
};

// The children of one node.
struct Kids {
    PyObject *const *arr = nullptr;
    PyObject *one = nullptr;
    Ref hold;
    Py_ssize_t n = 0;
    bool rev = false;
    PyObject *at(Py_ssize_t i) const { return arr ? arr[rev ? n - 1 - i : i] : one; }
};

// The children of `node`, a node of kind `kind` (a node kind of the formula
// model other than a variable or constant, read from the native layout, or
// one of the second-order quantifiers, whose body is the attribute
// `body_name`), for a walk in `order`.  False with an exception set.
inline bool kids_of(PyObject *node, int kind, Order order, PyObject *body_name, Kids &k) {
    ast::Node *nd = ast::as_node(node);
    switch (kind) {
        case ast::FUNCTION_APP:
        case ast::PREDICATE_APP: {
            PyObject *args = nd->f[kind == ast::FUNCTION_APP ? ast::FUNC_ARGS : ast::PRED_ARGS];
            if (!PyTuple_CheckExact(args)) {
                k.hold.reset(PySequence_Fast(args, "args must be iterable"));
                // A list is copied: other threads may run during the walk.
                if (k.hold && PyList_CheckExact(k.hold.get())) k.hold.reset(PyList_AsTuple(k.hold.get()));
                if (!k.hold) return false;
                args = k.hold.get();
            }
            k.arr = PySequence_Fast_ITEMS(args);
            k.n = PySequence_Fast_GET_SIZE(args);
            return true;
        }
        case ast::NOT:
            k.arr = &nd->f[ast::OPERAND];
            k.n = 1;
            return true;
        case ast::FORALL:
        case ast::EXISTS:
            if (order == Order::SIZE) {
                k.arr = &nd->f[ast::QVAR];
                k.n = 2;
            } else {
                k.arr = &nd->f[ast::BODY];
                k.n = 1;
            }
            return true;
        case FORALL_PRED:
        case EXISTS_PRED:
        case FORALL_FUNC:
        case EXISTS_FUNC:
            k.hold.reset(PyObject_GetAttr(node, body_name));
            if (!k.hold) return false;
            k.one = k.hold.get();
            k.n = 1;
            return true;
        default:  // Equality and the four binary connectives
            k.arr = &nd->f[ast::LEFT];
            k.n = 2;
            k.rev = order == Order::DEPTH;
            return true;
    }
}

// What a fold does at a node: `enter` classifies it.
inline constexpr int kLeaf = -1;   // the node's value is the one `enter` gave
inline constexpr int kError = -2;  // an exception is set

// Folds the tree under `root` bottom-up and returns its value in `out`.
// `p` is the walk's policy:
//   int enter(PyObject *node, int ctx, Value &leaf)  -> a kind to descend
//       into (its children come from `kids`), kLeaf or kError; `ctx` is
//       the context the parent gave (0 at the root);
//   bool kids(PyObject *node, int kind, Kids &k);
//   int child_ctx(int kind, Py_ssize_t i)      -> context of child i;
//   Value start(int kind)                      -> the value before the children;
//   bool combine(Value &acc, const Value &child);
//   bool finish(int kind, Value &acc);
// Returns false with an exception set.
template <class Value, class Policy>
bool fold(PyObject *root, Policy &p, Value &out) {
    struct Frame {
        PyObject *node;
        int kind, ctx;
        Kids kids;
        Py_ssize_t i = 0;
        Value acc;
        bool memo = false;
    };
    using Key = std::pair<PyObject *, int>;
    using KeyHash = PairHash<Key>;
    std::vector<Frame> stack;
    stack.reserve(32);
    std::unordered_map<Key, Value, KeyHash> memo;
    Ticker ticker;

    // 0: `v` holds the node's value; 1: a frame was pushed; -1: error.
    auto enter = [&](PyObject *n, int ctx, Value &v) -> int {
        int kind = p.enter(n, ctx, v);
        if (kind == kError) return -1;
        if (kind == kLeaf) return 0;
        bool shared = n != root && Py_REFCNT(n) > 1;  // the root is visited once anyway
        if (shared) {
            auto it = memo.find(Key{n, ctx});
            if (it != memo.end()) {
                v = it->second;
                return 0;
            }
        }
        Frame f{n, kind, ctx, Kids(), 0, p.start(kind), shared};
        if (!p.kids(n, kind, f.kids)) return -1;
        if (f.kids.n == 0) {
            if (!p.finish(kind, f.acc)) return -1;
            v = std::move(f.acc);
            return 0;
        }
        stack.push_back(std::move(f));
        return 1;
    };

    Value v{};
    int r = enter(root, 0, v);
    if (r < 0) return false;
    while (r > 0 && !stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.kids.n) {
            if (!ticker.tick()) return false;
            int ctx = p.child_ctx(f.kind, f.i);
            PyObject *child = f.kids.at(f.i++);
            int cr = enter(child, ctx, v);  // may push: `f` is not used after this
            if (cr < 0) return false;
            if (cr == 0 && !p.combine(stack.back().acc, v)) return false;
            continue;
        }
        if (!p.finish(f.kind, f.acc)) return false;
        v = std::move(f.acc);
        if (f.memo) memo.emplace(Key{f.node, f.ctx}, v);
        stack.pop_back();
        if (!stack.empty() && !p.combine(stack.back().acc, v)) return false;
    }
    out = std::move(v);
    return true;
}

}  // namespace morvane::walk
