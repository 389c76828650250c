#include "bindings/core/ast/equality.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "bindings/core/ast/kinds.hpp"
#include "bindings/core/ast/options.hpp"
#include "kit/hash.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::ast {

namespace {

Py_hash_t hash_node(PyObject *self) {
    Node *n = as_node(self);
    switch (n->kind) {
        case VARIABLE: {
            TupleHasher h;
            Py_hash_t a = hash_sort(n->f[SORT]);
            if (a == -1) return -1;
            h.add(a);
            if (!h.add_object(n->f[VAR_ID])) return -1;
            Py_hash_t k = hash_kind(n->f[VAR_KIND]);
            if (k == -1) return -1;
            h.add(k);
            return h.finish();
        }
        case CONSTANT: {
            TupleHasher h;
            Py_hash_t a = hash_sort(n->f[SORT]);
            if (a == -1) return -1;
            h.add(a);
            if (!h.add_object(n->f[CONST_NAME])) return -1;
            return h.finish();
        }
        case TERM_BASE: {
            TupleHasher h;
            if (!h.add_object(n->f[SORT])) return -1;
            return h.finish();
        }
        case FORMULA_BASE:
            return TupleHasher().finish();
        case UNINIT:
            PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '_hash_cache'", morvane::type_name(self));
            return -1;
        default:
            return n->hash;
    }
}

// Node pair whose fields can be compared here rather than through the
// interpreter: same class, equality not overridden, both initialised.
inline bool comparable_here(PyObject *x, PyObject *y) {
    return Py_TYPE(x) == Py_TYPE(y) && Py_TYPE(x)->tp_richcompare == node_richcompare &&
           PyObject_TypeCheck(x, g_api.node_base) && as_node(x)->kind != UNINIT && as_node(y)->kind != UNINIT;
}

struct EqFrame {
    PyObject *a, *b;
    int field;
    Py_ssize_t tup;  // index inside a tuple field, or -1
};

// Structural equality of two comparable nodes, field by field in field
// order, descending into child nodes with an explicit stack so that deep
// trees compare without deep C recursion.  1 equal, 0 not, -1 error.
//
// Trees that share subtrees (normalised equivalences, for instance) would
// make a plain walk exponential; once a comparison has gone on for a while,
// pairs already found equal are remembered and not walked again.
int nodes_equal(PyObject *a, PyObject *b) {
    constexpr size_t kMemoAfter = options::kEqualityMemoAfter;  // finished pairs before the memo starts
    Ticker ticker(options::kEqualityPollEvery);  // a comparison of large trees looks for signals as it goes
    std::vector<EqFrame> stack;
    using Pair = std::pair<PyObject *, PyObject *>;
    std::unordered_set<Pair, PairHash<Pair>> equal_pairs;
    size_t finished = 0;
    stack.push_back({a, b, 0, -1});
    // 1 equal, 0 unequal, -1 error, 2 a frame was pushed
    auto compare_pair = [&](PyObject *x, PyObject *y) -> int {
        if (x == y) return 1;
        if (comparable_here(x, y)) {
            Node *nx = as_node(x), *ny = as_node(y);
            if (nx->kind < N_NODE_KINDS && kSpecs[nx->kind].cached_hash && nx->hash != ny->hash) return 0;
            if (finished > kMemoAfter && equal_pairs.count({x, y})) return 1;
            stack.push_back({x, y, 0, -1});
            return 2;
        }
        return PyObject_RichCompareBool(x, y, Py_EQ);
    };
    while (!stack.empty()) {
        if (!ticker.tick()) return -1;
        size_t top = stack.size() - 1;
        EqFrame fr = stack[top];
        const KindSpec &ks = kSpecs[as_node(fr.a)->kind];
        if (fr.field >= ks.nfields) {
            if (++finished > kMemoAfter) equal_pairs.insert({fr.a, fr.b});
            stack.pop_back();
            continue;
        }
        int slot = ks.fields[fr.field].slot;
        PyObject *x = as_node(fr.a)->f[slot];
        PyObject *y = as_node(fr.b)->f[slot];
        int r;
        if (fr.tup >= 0) {
            if (fr.tup >= PyTuple_GET_SIZE(x)) {
                stack[top].tup = -1;
                stack[top].field++;
                continue;
            }
            stack[top].tup++;
            r = compare_pair(PyTuple_GET_ITEM(x, fr.tup), PyTuple_GET_ITEM(y, fr.tup));
        } else {
            if (x == y) {
                stack[top].field++;
                continue;
            }
            if (PyTuple_CheckExact(x) && PyTuple_CheckExact(y)) {
                if (PyTuple_GET_SIZE(x) != PyTuple_GET_SIZE(y)) return 0;
                stack[top].tup = 0;
                continue;
            }
            stack[top].field++;
            r = compare_pair(x, y);
        }
        if (r == 0 || r == -1) return r;
    }
    return 1;
}

PyObject *compare_nodes(PyObject *a, PyObject *b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    if (op == Py_NE && Py_TYPE(a)->tp_richcompare != node_richcompare) {
        // A derived record replaced __eq__ (by one comparing its own fields
        // too): as object.__ne__ does, answer the inverse of __eq__.
        Ref eq(PyObject_RichCompare(a, b, Py_EQ));
        if (!eq || eq.get() == Py_NotImplemented) return eq.release();
        int t = PyObject_IsTrue(eq.get());
        return t < 0 ? nullptr : PyBool_FromLong(!t);
    }
    Node *na = as_node(a), *nb = as_node(b);
    if (na->kind == UNINIT || nb->kind == UNINIT) {
        if (a == b) return PyBool_FromLong(op == Py_EQ);
        PyErr_Format(PyExc_AttributeError, "'%s' object is not initialised", morvane::type_name(a));
        return nullptr;
    }
    int eq;
    if (a == b)
        eq = 1;
    else if (na->kind < N_NODE_KINDS && kSpecs[na->kind].cached_hash && na->hash != nb->hash)
        eq = 0;
    else
        eq = nodes_equal(a, b);
    if (eq < 0) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

}  // namespace

Py_hash_t node_hash(PyObject *self) { return slot<hash_node, kHashing>(self); }

PyObject *node_richcompare(PyObject *a, PyObject *b, int op) { return slot<compare_nodes, kComparing>(a, b, op); }

}  // namespace morvane::ast
