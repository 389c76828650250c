// DepthVisitor, SizeVisitor and FreeVariableCollector: the handlers that
// subclasses inherit, and the native walks used for the classes themselves.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/count.hpp"
#include "bindings/core/visitors/options.hpp"
#include "bindings/core/visitors/walk.hpp"

namespace morvane::visitors {

namespace {

using visitor::call_visit;

// Fields by handler, read natively from nodes of that kind.
PyObject *left_of(PyObject *n, int k) { return field(n, k, ast::LEFT, S.names.left); }
PyObject *right_of(PyObject *n, int k) { return field(n, k, ast::RIGHT, S.names.right); }
PyObject *body_of(PyObject *n, int k) {
    return k < ast::N_NODE_KINDS ? field(n, k, ast::BODY, S.names.body) : PyObject_GetAttr(n, S.names.body);
}
PyObject *args_of(PyObject *n, int k) {
    return k == ast::FUNCTION_APP ? field(n, k, ast::FUNC_ARGS, S.names.args) : field(n, k, ast::PRED_ARGS, S.names.args);
}

PyObject *visit_field(PyObject *self, PyObject *fieldval) {
    if (!fieldval) return nullptr;
    Ref f(fieldval);
    return call_visit(self, f.get());
}

// int(1 + value), value stolen.
PyObject *one_plus(PyObject *value) {
    if (!value) return nullptr;
    Ref v(value);
    Ref sum(PyNumber_Add(S.one, v.get()));
    return sum ? expect_int(sum.get()) : nullptr;
}

// max(a, b) as the interpreter computes it: b only when b > a.
PyObject *larger(PyObject *a, PyObject *b) {
    int gt = PyObject_RichCompareBool(b, a, Py_GT);
    if (gt < 0) return nullptr;
    return Py_NewRef(gt ? b : a);
}

// --------------------------------------------------------------- depth

PyObject *leaf_one(PyObject *, PyObject *) { return PyLong_FromLong(1); }

PyObject *depth_apps(PyObject *self, PyObject *node, int kind) {
    Ref args(args_of(node, kind));
    if (!args) return nullptr;
    int nonempty = PyObject_IsTrue(args.get());
    if (nonempty <= 0) return nonempty < 0 ? nullptr : PyLong_FromLong(1);
    Ref it(PyObject_GetIter(args.get()));
    if (!it) return nullptr;
    Ref best;
    while (Ref a{PyIter_Next(it.get())}) {
        Ref r(call_visit(self, a.get()));
        if (!r) return nullptr;
        if (!best) {
            best = std::move(r);
        } else {
            Ref m(larger(best.get(), r.get()));
            if (!m) return nullptr;
            best = std::move(m);
        }
    }
    if (PyErr_Occurred()) return nullptr;
    if (!best) return PyLong_FromLong(1);  // an iterable that was true but empty
    return one_plus(best.release());
}

PyObject *depth_binary(PyObject *self, PyObject *node, int kind) {
    Ref r(visit_field(self, right_of(node, kind)));
    if (!r) return nullptr;
    Ref l(visit_field(self, left_of(node, kind)));
    if (!l) return nullptr;
    return one_plus(larger(r.get(), l.get()));
}

PyObject *depth_not(PyObject *self, PyObject *node) {
    return one_plus(visit_field(self, field(node, ast::NOT, ast::OPERAND, S.names.operand)));
}

template <int K>
PyObject *depth_body(PyObject *self, PyObject *node) {
    return one_plus(visit_field(self, body_of(node, K)));
}

template <int K>
PyObject *depth_app(PyObject *self, PyObject *node) { return depth_apps(self, node, K); }
template <int K>
PyObject *depth_bin(PyObject *self, PyObject *node) { return depth_binary(self, node, K); }

// ---------------------------------------------------------------- size

PyObject *size_apps(PyObject *self, PyObject *node, int kind) {
    Ref args(args_of(node, kind));
    if (!args) return nullptr;
    Ref it(PyObject_GetIter(args.get()));
    if (!it) return nullptr;
    Ref total(Py_NewRef(S.zero));
    while (Ref a{PyIter_Next(it.get())}) {
        Ref r(call_visit(self, a.get()));
        if (!r) return nullptr;
        Ref t(PyNumber_Add(total.get(), r.get()));
        if (!t) return nullptr;
        total = std::move(t);
    }
    if (PyErr_Occurred()) return nullptr;
    return one_plus(total.release());
}

// int(1 + a + b) for the results of visiting two children in order.
PyObject *one_plus_both(PyObject *a, PyObject *b) {
    Ref s(PyNumber_Add(S.one, a));
    if (!s) return nullptr;
    Ref t(PyNumber_Add(s.get(), b));
    return t ? expect_int(t.get()) : nullptr;
}

template <int K>
PyObject *size_app(PyObject *self, PyObject *node) { return size_apps(self, node, K); }
template <int K>
PyObject *size_bin(PyObject *self, PyObject *node) {
    // Each field is read just before its visit, as 1 + visit(left) + visit(right) reads them.
    Ref a(visit_field(self, left_of(node, K)));
    Ref b(a ? visit_field(self, right_of(node, K)) : nullptr);
    return b ? one_plus_both(a.get(), b.get()) : nullptr;
}
PyObject *size_not(PyObject *self, PyObject *node) {
    return one_plus(visit_field(self, field(node, ast::NOT, ast::OPERAND, S.names.operand)));
}
template <int K>
PyObject *size_quant(PyObject *self, PyObject *node) {
    Ref a(visit_field(self, field(node, K, ast::QVAR, S.names.variable)));
    Ref b(a ? visit_field(self, body_of(node, K)) : nullptr);
    return b ? one_plus_both(a.get(), b.get()) : nullptr;
}

template <int K>
PyObject *size_body(PyObject *self, PyObject *node) {
    return one_plus(visit_field(self, body_of(node, K)));
}

// ------------------------------------------------------- free variables

// Only exactly a set, or None, is handed on.
PyObject *checked_set(PyObject *value) {
    if (!value) return nullptr;
    if (!expect_exact(value, &PySet_Type, "set")) {
        Py_DECREF(value);
        return nullptr;
    }
    return value;
}

PyObject *fv_variable(PyObject *, PyObject *node) {
    Ref s(PySet_New(nullptr));
    if (!s || PySet_Add(s.get(), node) < 0) return nullptr;
    return s.release();
}

PyObject *fv_constant(PyObject *, PyObject *) { return PySet_New(nullptr); }

template <int K>
PyObject *fv_app(PyObject *self, PyObject *node) {
    Ref args(args_of(node, K));
    if (!args) return nullptr;
    Ref it(PyObject_GetIter(args.get()));
    if (!it) return nullptr;
    Ref s(PySet_New(nullptr));
    if (!s) return nullptr;
    while (Ref a{PyIter_Next(it.get())}) {
        Ref r(call_visit(self, a.get()));
        if (!r) return nullptr;
        Ref done(PyObject_CallMethodOneArg(s.get(), S.names.update, r.get()));
        if (!done) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return s.release();
}

template <int K>
PyObject *fv_bin(PyObject *self, PyObject *node) {
    Ref l(visit_field(self, left_of(node, K)));
    if (!l) return nullptr;
    Ref r(visit_field(self, right_of(node, K)));
    if (!r) return nullptr;
    return checked_set(PyNumber_Or(l.get(), r.get()));
}

PyObject *fv_not(PyObject *self, PyObject *node) {
    return checked_set(visit_field(self, field(node, ast::NOT, ast::OPERAND, S.names.operand)));
}

template <int K>
PyObject *fv_quant(PyObject *self, PyObject *node) {
    Ref body(visit_field(self, body_of(node, K)));
    if (!body) return nullptr;
    Ref v(field(node, K, ast::QVAR, S.names.variable));
    if (!v) return nullptr;
    Ref bound(PySet_New(nullptr));
    if (!bound || PySet_Add(bound.get(), v.get()) < 0) return nullptr;
    return checked_set(PyNumber_Subtract(body.get(), bound.get()));
}

template <int K>
PyObject *fv_second_order(PyObject *self, PyObject *node) {
    return checked_set(visit_field(self, body_of(node, K)));
}

}  // namespace

const ClassMethods kDepth = {
    nullptr,
    {leaf_one, leaf_one, depth_app<ast::FUNCTION_APP>, depth_app<ast::PREDICATE_APP>,
     depth_bin<ast::EQUALITY>, depth_not, depth_bin<ast::AND>, depth_bin<ast::OR>, depth_bin<ast::IMPLIES>,
     depth_bin<ast::IFF>, depth_body<ast::FORALL>, depth_body<ast::EXISTS>, depth_body<H_FORALL_PRED>,
     depth_body<H_EXISTS_PRED>, depth_body<H_FORALL_FUNC>, depth_body<H_EXISTS_FUNC>},
};

const ClassMethods kSize = {
    nullptr,
    {leaf_one, leaf_one, size_app<ast::FUNCTION_APP>, size_app<ast::PREDICATE_APP>, size_bin<ast::EQUALITY>,
     size_not, size_bin<ast::AND>, size_bin<ast::OR>, size_bin<ast::IMPLIES>, size_bin<ast::IFF>,
     size_quant<ast::FORALL>, size_quant<ast::EXISTS>, size_body<H_FORALL_PRED>, size_body<H_EXISTS_PRED>,
     size_body<H_FORALL_FUNC>, size_body<H_EXISTS_FUNC>},
};

const ClassMethods kFreeVars = {
    nullptr,
    {fv_variable, fv_constant, fv_app<ast::FUNCTION_APP>, fv_app<ast::PREDICATE_APP>, fv_bin<ast::EQUALITY>,
     fv_not, fv_bin<ast::AND>, fv_bin<ast::OR>, fv_bin<ast::IMPLIES>, fv_bin<ast::IFF>,
     fv_quant<ast::FORALL>, fv_quant<ast::EXISTS>, fv_second_order<H_FORALL_PRED>,
     fv_second_order<H_EXISTS_PRED>, fv_second_order<H_FORALL_FUNC>, fv_second_order<H_EXISTS_FUNC>},
};

// ------------------------------------------------------------ native walks
//
// Iterative, so any depth works.  A node object that occurs at several
// places of a shared DAG is measured once (only nodes with more than one
// reference can occur twice); the numbers are the same as for the unfolded
// tree, and the DAG is walked in time and memory linear in its own size.

namespace {

// Depth and size share the walk; `combine` takes in a child's value,
// `finish` adds the node itself.
template <class Value, Order O, class Combine, class Finish>
PyObject *measure(PyObject *root, Combine combine, Finish finish) {
    struct Policy {
        Combine &combine_;
        Finish &finish_;
        int enter(PyObject *n, int, Value &leaf) {
            int h = handler_of(n);
            if (h < 0) {
                unsupported(n);
                return walk::kError;
            }
            if (h == ast::VARIABLE || h == ast::CONSTANT) {
                leaf = Value(1);
                return walk::kLeaf;
            }
            return h;
        }
        bool kids(PyObject *n, int h, Kids &k) { return kids_of(n, h, O, k); }
        int child_ctx(int, Py_ssize_t) { return 0; }
        Value start(int) { return Value(0); }
        bool combine(Value &acc, const Value &v) { return combine_(acc, v); }
        bool finish(int, Value &acc) { return finish_(acc); }
    } policy{combine, finish};
    Value v;
    if (!walk::fold(root, policy, v)) return nullptr;
    if constexpr (std::is_same_v<Value, Count>) {
        return v.to_py();
    } else {
        return PyLong_FromLongLong(v);
    }
}

}  // namespace

PyObject *fast_depth(PyObject *root) {
    return measure<long long, Order::DEPTH>(
        root, [](long long &acc, long long v) { acc = std::max(acc, v); return true; },
        [](long long &acc) { acc += 1; return true; });
}

// Sizes of shared DAGs can outgrow machine integers; the walk then starts
// over with counts that turn into Python ints.
PyObject *fast_size(PyObject *root) {
    bool overflow = false;
    PyObject *r = measure<long long, Order::SIZE>(
        root,
        [&](long long &acc, long long v) { return !(overflow = __builtin_add_overflow(acc, v, &acc)); },
        [&](long long &acc) { return !(overflow = __builtin_add_overflow(acc, 1LL, &acc)); });
    if (r || !overflow) return r;
    static const Count one(1);
    return measure<Count, Order::SIZE>(
        root, [](Count &acc, const Count &v) { return acc.add(v); },
        [](Count &acc) { return acc.add(one); });
}

// Free variables of a tree without shared parts: one pass that keeps, per
// variable (equal variables are one), how many enclosing quantifiers bind it
// and where it first occurred free.  The set keeps the same member objects
// the handlers' unions would (the first free occurrence, left to right).
// Returns kBail on a shared subtree, or on a binder that is not a plain
// variable (its failures would surface in another order).
PyObject *free_vars_of_tree(PyObject *root) {
    struct Rec {
        int bound = 0;
        bool free = false;
    };
    struct Frame {
        Kids kids;
        Py_ssize_t i = 0;
        Rec *binder = nullptr;
    };
    std::deque<Rec> recs;
    std::unordered_map<PyObject *, Rec *> by_object;
    Ref reps(PyDict_New());  // variable -> the first equal variable met
    if (!reps) return nullptr;
    std::unordered_map<PyObject *, Rec *> by_rep;
    std::vector<PyObject *> found;
    std::vector<Frame> stack;
    stack.reserve(options::kWalkStackReserve);
    Ticker ticker;
    RetryMark mark;

    auto rec_of = [&](PyObject *v) -> Rec * {
        auto it = by_object.find(v);
        if (it != by_object.end()) return it->second;
        PyObject *rep = PyDict_SetDefault(reps.get(), v, v);  // borrowed
        if (!rep) return nullptr;
        Rec *&r = by_rep[rep];
        if (!r) r = &recs.emplace_back();
        by_object.emplace(v, r);
        return r;
    };

    PyObject *n = root;
    for (;;) {
        if (!ticker.tick()) return nullptr;
        int h = handler_of(n);
        if (h < 0) return unsupported(n);
        if (h == ast::VARIABLE) {
            Rec *r = rec_of(n);
            if (!r) return nullptr;
            if (!r->bound && !r->free) {
                r->free = true;
                found.push_back(n);
            }
        } else if (h != ast::CONSTANT) {
            if (n != root && Py_REFCNT(n) > 1) return kBail;
            Frame f;
            if (h == ast::FORALL || h == ast::EXISTS) {
                PyObject *b = ast::as_node(n)->f[ast::QVAR];
                if (ast::exact_kind_of(S.api, b) != ast::VARIABLE) return kBail;
                f.binder = rec_of(b);
                if (!f.binder) return clear_for_retry(mark) ? kBail : nullptr;
                f.binder->bound++;
            }
            if (!kids_of(n, h, Order::FREE, f.kids)) return nullptr;
            stack.push_back(std::move(f));
        }
        // next node: the next unvisited child of the innermost open frame
        n = nullptr;
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.i < top.kids.n) {
                n = top.kids.at(top.i++);
                break;
            }
            if (top.binder) top.binder->bound--;
            stack.pop_back();
        }
        if (!n) break;
    }
    Ref out(PySet_New(nullptr));
    if (!out) return nullptr;
    for (PyObject *v : found)
        if (PySet_Add(out.get(), v) < 0) return nullptr;
    return out.release();
}

// Free variables where subtrees may be shared: each frame gathers its
// children's variables into one set, quantifiers then drop their variable;
// a shared subtree's set is made once.  Variables and binders enter through
// one-element sets made once per object, so each is hashed once however
// often it occurs (set merges reuse the stored hashes).
PyObject *free_vars_of_dag(PyObject *root) {
    // A set value: owned and mutable, or shared (a singleton or a memoised
    // result) and only to be read.
    struct Value {
        Ref set;  // NULL: empty
        bool shared = false;
    };
    struct Frame {
        PyObject *node;
        int h;
        Kids kids;
        Py_ssize_t i = 0;
        Ref acc;  // owned; NULL while empty
        bool memo = false;
    };
    std::vector<Frame> stack;
    stack.reserve(options::kWalkStackReserve);
    std::unordered_map<PyObject *, Ref> memo;     // result per shared node (NULL: empty)
    std::unordered_map<PyObject *, Ref> singles;  // {v} per variable or binder object
    Ticker ticker;

    auto single = [&](PyObject *v) -> PyObject * {
        Ref &s = singles[v];
        if (!s) {
            s.reset(PySet_New(nullptr));
            if (s && PySet_Add(s.get(), v) < 0) s.reset();
            if (!s) singles.erase(v);
        }
        return s.get();
    };
    auto merge = [](Ref &acc, Value v) -> bool {
        if (!v.set) return true;
        if (!acc) {
            acc.reset(v.shared ? PySet_New(v.set.get()) : v.set.release());
            return bool(acc);
        }
        Ref r(PyNumber_InPlaceOr(acc.get(), v.set.get()));
        return bool(r);
    };

    // 0: `out` holds the node's set; 1: frame pushed; -1: error.
    auto enter = [&](PyObject *n, Value &out) -> int {
        out = Value{};
        int h = handler_of(n);
        if (h < 0) {
            unsupported(n);
            return -1;
        }
        if (h == ast::CONSTANT) return 0;
        if (h == ast::VARIABLE) {
            PyObject *s = single(n);
            out = Value{Ref::borrow(s), true};
            return s ? 0 : -1;
        }
        bool shared = n != root && Py_REFCNT(n) > 1;  // the root is visited once anyway
        if (shared) {
            auto it = memo.find(n);
            if (it != memo.end()) {
                out = Value{Ref::borrow(it->second.get()), true};
                return 0;
            }
        }
        Frame f{n, h};
        if (!kids_of(n, h, Order::FREE, f.kids)) return -1;
        if (f.kids.n == 0) return 0;
        f.memo = shared;
        stack.push_back(std::move(f));
        return 1;
    };

    Value v;
    int r = enter(root, v);
    if (r < 0) return nullptr;
    while (r > 0 && !stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.kids.n) {
            if (!ticker.tick()) return nullptr;
            PyObject *child = f.kids.at(f.i++);
            int cr = enter(child, v);
            if (cr < 0) return nullptr;
            if (cr == 0 && !merge(stack.back().acc, std::move(v))) return nullptr;
            continue;
        }
        if (f.h == ast::FORALL || f.h == ast::EXISTS) {
            PyObject *bound = single(ast::as_node(f.node)->f[ast::QVAR]);
            if (!bound) return nullptr;
            if (f.acc) {
                Ref diff(PyNumber_InPlaceSubtract(f.acc.get(), bound));
                if (!diff) return nullptr;
            }
        }
        v = Value{std::move(f.acc), false};
        if (f.memo) {
            Ref c(v.set ? PySet_New(v.set.get()) : nullptr);
            if (v.set && !c) return nullptr;
            memo.emplace(f.node, std::move(c));
        }
        stack.pop_back();
        if (!stack.empty() && !merge(stack.back().acc, std::move(v))) return nullptr;
    }
    if (!v.set) return PySet_New(nullptr);
    return v.shared ? PySet_New(v.set.get()) : v.set.release();
}

PyObject *fast_free_vars(PyObject *root) {
    PyObject *r = free_vars_of_tree(root);
    return r == kBail ? free_vars_of_dag(root) : r;
}

// ASTTransformer itself rebuilds nothing: every handler returns its node.
// What remains observable is the walk's failures, so the walk checks every
// node (a shared one once) in the order the handlers would visit them.
PyObject *fast_transform(PyObject *root) {
    std::vector<PyObject *> todo{root};
    std::vector<Ref> held;
    std::unordered_set<PyObject *> seen;
    Ticker ticker;
    while (!todo.empty()) {
        if (!ticker.tick()) return nullptr;
        PyObject *n = todo.back();
        todo.pop_back();
        int h = handler_of(n);
        if (h < 0) return unsupported(n);
        if (h == ast::VARIABLE || h == ast::CONSTANT) continue;
        if (Py_REFCNT(n) > 1 && !seen.insert(n).second) continue;
        Kids k;
        if (!kids_of(n, h, Order::SIZE, k)) return nullptr;
        for (Py_ssize_t i = k.n; i-- > 0;) todo.push_back(k.at(i));
        if (k.hold) held.push_back(std::move(k.hold));
    }
    return Py_NewRef(root);
}

}  // namespace morvane::visitors
