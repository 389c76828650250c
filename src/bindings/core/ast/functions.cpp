// Functions of the formula model over whole trees: free and bound
// variables, depth and size (canonical renumbering is in canonical.cpp).
//
// The walks use explicit stacks, so they work on trees of any depth, and
// take a subtree that occurs at several places of a shared tree once.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings/core/ast/functions.hpp"

#include "bindings/core/ast/options.hpp"
#include "bindings/core/ast/state.hpp"
#include "kit/count.hpp"
#include "kit/memory_error.hpp"
#include "kit/pyutil.hpp"
#include "kit/walk.hpp"

namespace morvane::ast {

namespace {

const char *const kSecondOrder[4] = {"ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc"};

// The free-variable cache of `o` (its `_free_vars` attribute when not None):
// new reference, or NULL with no error when there is none.
PyObject *cached_free_vars(PyObject *o, bool *error) {
    *error = false;
    if (PyObject_TypeCheck(o, g_api.node_base)) {
        Node *n = as_node(o);
        bool exact = n->kind < N_NODE_KINDS && Py_TYPE(o) == g_api.classes[n->kind];
        if (exact) {
            if (n->fv) {
                Py_INCREF(n->fv);
                return n->fv;
            }
            return nullptr;
        }
    }
    PyObject *v = PyObject_GetAttrString(o, "_free_vars");
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return nullptr;
        }
        *error = true;
        return nullptr;
    }
    if (v == Py_None) {
        Py_DECREF(v);
        return nullptr;
    }
    return v;
}

// Variables bound by the quantifiers around the current position, with
// multiplicity (a quantifier may rebind a variable bound further out), and
// the scope they make: each binding opens a scope with an id of its own, so
// two positions with the same scope id see the same variables bound.
class Binders {
  public:
    explicit Binders(std::uint64_t base) : base_(base) {}
    bool empty() const { return scopes_.empty(); }
    std::uint64_t scope() const { return scopes_.empty() ? base_ : scopes_.back(); }
    bool push(PyObject *var, std::uint64_t scope) {
        if (!dict_) {
            dict_.reset(PyDict_New());
            if (!dict_) return false;
        }
        PyObject *c = PyDict_GetItemWithError(dict_.get(), var);
        if (!c && PyErr_Occurred()) return false;
        long n = c ? PyLong_AsLong(c) : 0;
        Ref nc(PyLong_FromLong(n + 1));
        if (!nc || PyDict_SetItem(dict_.get(), var, nc.get()) < 0) return false;
        scopes_.push_back(scope);
        return true;
    }
    bool pop(PyObject *var) {
        scopes_.pop_back();
        PyObject *c = PyDict_GetItemWithError(dict_.get(), var);
        if (!c) return !PyErr_Occurred();
        long n = PyLong_AsLong(c);
        if (n <= 1) return PyDict_DelItem(dict_.get(), var) == 0;
        Ref nc(PyLong_FromLong(n - 1));
        return nc && PyDict_SetItem(dict_.get(), var, nc.get()) == 0;
    }
    // 1 bound, 0 free, -1 error
    int contains(PyObject *var) const {
        if (scopes_.empty()) return 0;
        return PyDict_Contains(dict_.get(), var);
    }

  private:
    Ref dict_;
    std::uint64_t base_;
    std::vector<std::uint64_t> scopes_;
};


// For an object that is none of the node kinds: when it is a second-order
// quantifier, fetches its body (kept alive in `keep`) into *body and returns
// true; otherwise raises InvalidFormulaError "{message}{type}".  Returns false
// with an exception set on any failure.
bool second_order_body(PyObject *o, const char *message, std::vector<Ref> &keep, PyObject **body) {
    if (second_order_index(o) < 0) {
        raise_invalid_type(message, o);
        return false;
    }
    Ref b(body_of(o));
    if (!b) return false;
    *body = b.get();
    keep.push_back(std::move(b));
    return true;
}

}  // namespace

PyObject *body_name() {
    static PyObject *name = PyUnicode_InternFromString("body");
    return name;
}

PyObject *body_of(PyObject *node) { return PyObject_GetAttr(node, body_name()); }

int second_order_index(PyObject *obj) {
    Ref name(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return -1;
    }
    for (int i = 0; i < 4; ++i)
        if (PyUnicode_CompareWithASCIIString(name.get(), kSecondOrder[i]) == 0) return i;
    return -1;
}

namespace {

// The free variables of a tree, gathered top-down into one set with the
// variables bound around each position left out.  A node that occurs at
// several places of a shared tree is walked where it is first met; met
// again in the same scope it adds nothing new, and met in another scope its
// own free variables (gathered once, in a part of their own) are added less
// those bound there.  Only objects with more than one reference can occur
// twice, so only those are remembered.
class FreeVariables {
  public:
    PyObject *run(PyObject *root) {
        if (!open(root)) return nullptr;
        for (;;) {
            Part &p = parts_.back();
            if (p.stack.empty()) {
                if (parts_.size() == 1) return p.result.release();
                // A shared node's own set is complete: the part that needed
                // it meets the node again.
                seen_[p.node].set = std::move(p.result);
                parts_.pop_back();
                continue;
            }
            if (!ticker_.tick()) return nullptr;
            Item it = p.stack.back();
            p.stack.pop_back();
            int r = step(p, it);
            if (r < 0) return nullptr;
        }
    }

  private:
    // Work items: a node to visit, or (as `unbind`) a binder to release;
    // `own` marks the node a part gathers the set of.
    struct Item {
        PyObject *obj;  // borrowed from the tree (or owned via `keep_`)
        bool unbind, own;
    };
    // One set being gathered: the call's, or a shared node's own.
    struct Part {
        PyObject *node;
        Ref result;
        Binders binders;
        std::vector<Item> stack;
    };
    struct Seen {
        std::uint64_t scope;  // where it was first walked
        Ref set;              // its own free variables, once needed
    };

    bool open(PyObject *node) {
        Ref set(PySet_New(nullptr));
        if (!set) return false;
        parts_.push_back(Part{node, std::move(set), Binders(++scopes_), {{node, false, true}}});
        return true;
    }

    // Adds `var` unless a quantifier around the position binds it.
    static bool add(Part &p, PyObject *var) {
        int bound = p.binders.contains(var);
        if (bound < 0) return false;
        return bound || PySet_Add(p.result.get(), var) == 0;
    }

    // Adds the members of `set` (a set or any iterable of variables).
    bool add_all(Part &p, PyObject *set) {
        if (p.binders.empty() && PyAnySet_Check(set)) {
            Py_ssize_t count = PyObject_Length(set);  // a set type of the caller's may fail here
            if (count < 0 || !ticker_.tick(std::uint32_t(std::min<Py_ssize_t>(count, 1 << 16)))) return false;
            if (count > 0) {
                Ref r(PyNumber_InPlaceOr(p.result.get(), set));
                if (!r) return false;
            }
            return true;
        }
        Ref iter(PyObject_GetIter(set));
        if (!iter) return false;
        while (PyObject *v = PyIter_Next(iter.get())) {
            bool ok = add(p, v) && ticker_.tick();
            Py_DECREF(v);
            if (!ok) return false;
        }
        return !PyErr_Occurred();
    }

    // Visits one item of the part on top; -1 with an exception set.  It
    // may open a part (which moves the parts): `p` is not used after that.
    int step(Part &p, Item it) {
        PyObject *o = it.obj;
        if (it.unbind) return p.binders.pop(o) ? 0 : -1;
        bool err;
        Ref cached(cached_free_vars(o, &err));
        if (err) return -1;
        if (cached) return add_all(p, cached.get()) ? 0 : -1;
        int kind = node_kind(o);
        switch (kind) {
            case VARIABLE:
                return add(p, o) ? 0 : -1;
            case CONSTANT: case FUNCTION_APP: case PREDICATE_APP: case EQUALITY:
                return 0;  // applications always carry their cache
            default:
                break;
        }
        if (!it.own && Py_REFCNT(o) > 1) {
            auto [at, first] = seen_.try_emplace(o, Seen{p.binders.scope(), Ref()});
            if (!first) {
                Seen &s = at->second;
                if (s.scope == p.binders.scope()) return 0;  // walked in this very scope
                if (s.set) return add_all(p, s.set.get()) ? 0 : -1;
                // Its own set first, then the node once more.
                p.stack.push_back(it);
                return open(o) ? 0 : -1;
            }
        }
        switch (kind) {
            case NOT:
                p.stack.push_back({as_node(o)->f[OPERAND], false, false});
                return 0;
            case AND: case OR: case IMPLIES: case IFF:
                p.stack.push_back({as_node(o)->f[RIGHT], false, false});
                p.stack.push_back({as_node(o)->f[LEFT], false, false});
                return 0;
            case FORALL: case EXISTS: {
                PyObject *var = as_node(o)->f[QVAR];
                if (!p.binders.push(var, ++scopes_)) return -1;
                p.stack.push_back({var, true, false});
                p.stack.push_back({as_node(o)->f[BODY], false, false});
                return 0;
            }
            default:
                break;
        }
        PyObject *body;
        if (!second_order_body(o, "Unsupported AST node type: ", keep_, &body)) return -1;
        p.stack.push_back({body, false, false});
        return 0;
    }

    std::vector<Part> parts_;
    std::unordered_map<PyObject *, Seen> seen_;
    std::vector<Ref> keep_;  // bodies fetched through attribute access
    std::uint64_t scopes_ = 0;
    Ticker ticker_{options::kWalkPollEvery};
};

}  // namespace

PyObject *free_variables(PyObject *root) {
    // Atoms and function terms answer from their cache.
    if (PyObject_TypeCheck(root, g_api.node_base)) {
        Node *n = as_node(root);
        if (n->fv && Py_TYPE(root) == g_api.classes[n->kind]) return PySet_New(n->fv);
    }
    PyObject *result = FreeVariables().run(root);
    return result ? result : name_memory_error("the set of free variables of this formula");
}

PyObject *bound_variables(PyObject *root) {
    Ref result(PySet_New(nullptr));
    if (!result) return nullptr;
    std::vector<PyObject *> stack{root};
    std::vector<Ref> keep;
    // A shared subtree adds nothing the second time.
    std::unordered_set<PyObject *> seen;
    Ticker ticker(options::kWalkPollEvery);
    while (!stack.empty()) {
        if (!ticker.tick()) return nullptr;
        PyObject *o = stack.back();
        stack.pop_back();
        if (o != root && Py_REFCNT(o) > 1 && !seen.insert(o).second) continue;
        switch (node_kind(o)) {
            case VARIABLE: case CONSTANT: case FUNCTION_APP: case PREDICATE_APP: case EQUALITY:
                continue;
            case NOT:
                stack.push_back(as_node(o)->f[OPERAND]);
                continue;
            case AND: case OR: case IMPLIES: case IFF:
                stack.push_back(as_node(o)->f[RIGHT]);
                stack.push_back(as_node(o)->f[LEFT]);
                continue;
            case FORALL: case EXISTS:
                if (PySet_Add(result.get(), as_node(o)->f[QVAR]) < 0) return nullptr;
                stack.push_back(as_node(o)->f[BODY]);
                continue;
            default:
                break;
        }
        PyObject *body;
        if (!second_order_body(o, "Unsupported AST node type: ", keep, &body)) return nullptr;
        stack.push_back(body);
    }
    return result.release();
}

namespace {

// The two measures walk with the kit's fold: kinds tested in the module's
// order, second-order quantifiers recognised by class name last.
int second_order_kind(PyObject *o, const char *message) {
    int i = second_order_index(o);
    if (i < 0) {
        raise_invalid_type(message, o);
        return walk::kError;
    }
    return walk::FORALL_PRED + i;
}

struct DepthPolicy {
    int enter(PyObject *o, int, long long &leaf) {
        int k = node_kind(o);
        switch (k) {
            case PREDICATE_APP: case EQUALITY: leaf = 1; return walk::kLeaf;
            case VARIABLE: case CONSTANT: case FUNCTION_APP:
                raise_invalid_type("Expected Formula, got ", o);
                return walk::kError;
            case -1: return second_order_kind(o, "Expected Formula, got ");
            default: return k;
        }
    }
    bool kids(PyObject *o, int kind, walk::Kids &k) { return walk::kids_of(o, kind, walk::Order::DEPTH, body_name(), k); }
    int child_ctx(int, Py_ssize_t) { return 0; }
    long long start(int) { return 0; }
    bool combine(long long &acc, long long v) {
        if (v > acc) acc = v;
        return true;
    }
    bool finish(int, long long &acc) {
        ++acc;
        return true;
    }
};

// Contexts: 0 where a formula stands, 1 where a term stands.
struct SizePolicy {
    int enter(PyObject *o, int term, Count &leaf) {
        int k = node_kind(o);
        if (term) {
            if (k == VARIABLE || k == CONSTANT) {
                leaf = Count(1);
                return walk::kLeaf;
            }
            if (k == FUNCTION_APP) return k;
            raise_invalid_type("Expected Term, got ", o);
            return walk::kError;
        }
        switch (k) {
            case VARIABLE: case CONSTANT: case FUNCTION_APP:
                raise_invalid_type("Expected Formula, got ", o);
                return walk::kError;
            case -1: return second_order_kind(o, "Expected Formula, got ");
            default: return k;
        }
    }
    bool kids(PyObject *o, int kind, walk::Kids &k) { return walk::kids_of(o, kind, walk::Order::SIZE, body_name(), k); }
    int child_ctx(int kind, Py_ssize_t i) {
        switch (kind) {
            case FUNCTION_APP: case PREDICATE_APP: case EQUALITY: return 1;
            case FORALL: case EXISTS: return i == 0;
            default: return 0;
        }
    }
    Count start(int) { return Count(0); }
    bool combine(Count &acc, const Count &v) { return acc.add(v); }
    bool finish(int, Count &acc) {
        static const Count one(1);
        return acc.add(one);
    }
};

}  // namespace

PyObject *formula_depth(PyObject *root) {
    DepthPolicy p;
    long long depth = 0;
    if (!walk::fold(root, p, depth)) return nullptr;
    return PyLong_FromLongLong(depth);
}

PyObject *formula_size(PyObject *root) {
    SizePolicy p;
    Count size;
    if (!walk::fold(root, p, size)) return nullptr;
    return size.to_py();
}

}  // namespace morvane::ast
