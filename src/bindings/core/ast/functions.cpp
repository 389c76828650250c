// Functions of the formula model over whole trees: free and bound
// variables, depth and size, canonical renumbering of bound variables.
//
// The measuring walks use explicit stacks, so they work on trees of any
// depth; canonical renumbering rebuilds recursively under a stack guard.
#include <string>
#include <unordered_set>
#include <vector>

#include "bindings/core/ast/functions.hpp"

#include "bindings/core/ast/construct.hpp"
#include "bindings/core/ast/state.hpp"
#include "kit/count.hpp"
#include "kit/guard.hpp"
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
// multiplicity (a quantifier may rebind a variable bound further out).
class Binders {
  public:
    bool empty() const { return count_ == 0; }
    bool push(PyObject *var) {
        if (!dict_) {
            dict_.reset(PyDict_New());
            if (!dict_) return false;
        }
        PyObject *c = PyDict_GetItemWithError(dict_.get(), var);
        if (!c && PyErr_Occurred()) return false;
        long n = c ? PyLong_AsLong(c) : 0;
        Ref nc(PyLong_FromLong(n + 1));
        if (!nc || PyDict_SetItem(dict_.get(), var, nc.get()) < 0) return false;
        ++count_;
        return true;
    }
    bool pop(PyObject *var) {
        PyObject *c = PyDict_GetItemWithError(dict_.get(), var);
        if (!c) return !PyErr_Occurred();
        long n = PyLong_AsLong(c);
        --count_;
        if (n <= 1) return PyDict_DelItem(dict_.get(), var) == 0;
        Ref nc(PyLong_FromLong(n - 1));
        return nc && PyDict_SetItem(dict_.get(), var, nc.get()) == 0;
    }
    // 1 bound, 0 free, -1 error
    int contains(PyObject *var) const {
        if (count_ == 0) return 0;
        return PyDict_Contains(dict_.get(), var);
    }

  private:
    Ref dict_;
    long count_ = 0;
};

PyObject *get_body(PyObject *o) { return PyObject_GetAttrString(o, "body"); }

// For an object that is none of the node kinds: when it is a second-order
// quantifier, fetches its body (kept alive in `keep`) into *body and returns
// true; otherwise raises InvalidFormulaError "{message}{type}".  Returns false
// with an exception set on any failure.
bool second_order_body(PyObject *o, const char *message, std::vector<Ref> &keep, PyObject **body) {
    if (second_order_index(o) < 0) {
        raise_invalid_type(message, o);
        return false;
    }
    Ref b(get_body(o));
    if (!b) return false;
    *body = b.get();
    keep.push_back(std::move(b));
    return true;
}

}  // namespace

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

PyObject *free_variables(PyObject *root) {
    // Atoms and function terms answer from their cache.
    if (PyObject_TypeCheck(root, g_api.node_base)) {
        Node *n = as_node(root);
        if (n->fv && Py_TYPE(root) == g_api.classes[n->kind]) return PySet_New(n->fv);
    }
    Ref result(PySet_New(nullptr));
    if (!result) return nullptr;
    Binders binders;
    // Work items: a node to visit, or (as `unbind`) a binder to release.
    struct Item {
        PyObject *obj;  // borrowed from the tree (or owned via `keep`)
        bool unbind;
    };
    std::vector<Item> stack{{root, false}};
    std::vector<Ref> keep;  // bodies fetched through attribute access

    auto add = [&](PyObject *var) -> bool {
        int bound = binders.contains(var);
        if (bound < 0) return false;
        return bound || PySet_Add(result.get(), var) == 0;
    };

    Ticker ticker;
    while (!stack.empty()) {
        if (!ticker.tick()) return nullptr;
        Item it = stack.back();
        stack.pop_back();
        PyObject *o = it.obj;
        if (it.unbind) {
            if (!binders.pop(o)) return nullptr;
            continue;
        }
        bool err;
        Ref cached(cached_free_vars(o, &err));
        if (err) return nullptr;
        if (cached) {
            if (binders.empty() && PyAnySet_Check(cached.get())) {
                Py_ssize_t count = PyObject_Length(cached.get());  // a set type of the caller's may fail here
                if (count < 0) return nullptr;
                if (count > 0) {
                    Ref r(PyNumber_InPlaceOr(result.get(), cached.get()));
                    if (!r) return nullptr;
                }
                continue;
            }
            Ref iter(PyObject_GetIter(cached.get()));
            if (!iter) return nullptr;
            while (PyObject *v = PyIter_Next(iter.get())) {
                bool ok = add(v);
                Py_DECREF(v);
                if (!ok) return nullptr;
            }
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        switch (node_kind(o)) {
            case VARIABLE:
                if (!add(o)) return nullptr;
                continue;
            case CONSTANT:
            case FUNCTION_APP:
            case PREDICATE_APP:
            case EQUALITY:
                continue;  // applications always carry their cache
            case NOT:
                stack.push_back({as_node(o)->f[OPERAND], false});
                continue;
            case AND: case OR: case IMPLIES: case IFF:
                stack.push_back({as_node(o)->f[RIGHT], false});
                stack.push_back({as_node(o)->f[LEFT], false});
                continue;
            case FORALL: case EXISTS: {
                PyObject *var = as_node(o)->f[QVAR];
                if (!binders.push(var)) return nullptr;
                stack.push_back({var, true});
                stack.push_back({as_node(o)->f[BODY], false});
                continue;
            }
            default:
                break;
        }
        PyObject *body;
        if (!second_order_body(o, "Unsupported AST node type: ", keep, &body)) return nullptr;
        stack.push_back({body, false});
    }
    return result.release();
}

PyObject *bound_variables(PyObject *root) {
    Ref result(PySet_New(nullptr));
    if (!result) return nullptr;
    std::vector<PyObject *> stack{root};
    std::vector<Ref> keep;
    // A shared subtree adds nothing the second time.
    std::unordered_set<PyObject *> seen;
    Ticker ticker;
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

PyObject *body_name() {
    static PyObject *name = PyUnicode_InternFromString("body");
    return name;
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

namespace {

// Hands out ids in increasing order, skipping the reserved ones.
struct IndexGenerator {
    PyObject *reserved;  // set of ids
    long long current = 0;
    Ticker ticker;  // the renaming looks for signals as it goes
    PyObject *next() {
        for (;;) {
            Ref c(PyLong_FromLongLong(current));
            if (!c) return nullptr;
            int in = PySet_Contains(reserved, c.get());
            if (in < 0) return nullptr;
            if (!in) {
                ++current;
                return c.release();
            }
            ++current;
        }
    }
};

PyObject *canon_formula(PyObject *f, PyObject *env, IndexGenerator &gen);
PyObject *canon_term(PyObject *t, PyObject *env);

// The arguments of an application, each term renamed, as a new tuple.
PyObject *canon_args(PyObject *args, PyObject *env) {
    Ref seq(PySequence_Fast(args, "args must be iterable"));
    if (!seq) return nullptr;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(seq.get());
    Ref out(PyTuple_New(count));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *a = canon_term(PySequence_Fast_GET_ITEM(seq.get(), i), env);
        if (!a) return nullptr;
        PyTuple_SET_ITEM(out.get(), i, a);
    }
    return out.release();
}

PyObject *canon_term(PyObject *t, PyObject *env) {
    StackGuard guard(" while canonicalizing bound variables");
    if (!guard) return nullptr;
    switch (node_kind(t)) {
        case VARIABLE: {
            if (PyDict_GET_SIZE(env) > 0) {
                PyObject *r = PyDict_GetItemWithError(env, t);
                if (r) {
                    Py_INCREF(r);
                    return r;
                }
                if (PyErr_Occurred()) return nullptr;
            }
            Py_INCREF(t);
            return t;
        }
        case FUNCTION_APP: {
            Node *n = as_node(t);
            Ref args(canon_args(n->f[FUNC_ARGS], env));
            if (!args) return nullptr;
            return make_function_app(n->f[FUNC_SYM], n->f[FUNC_ARITY], args.get(), n->f[SORT]);
        }
        default:
            Py_INCREF(t);
            return t;
    }
}

PyObject *canon_formula(PyObject *f, PyObject *env, IndexGenerator &gen) {
    StackGuard guard(" while canonicalizing bound variables");
    if (!guard || !gen.ticker.tick()) return nullptr;
    int kind = node_kind(f);
    Node *n = as_node(f);
    switch (kind) {
        case PREDICATE_APP: {
            Ref args(canon_args(n->f[PRED_ARGS], env));
            if (!args) return nullptr;
            return make_predicate_app(n->f[PRED_SYM], n->f[PRED_ARITY], args.get());
        }
        case EQUALITY: {
            Ref l(canon_term(n->f[LEFT], env));
            if (!l) return nullptr;
            Ref r(canon_term(n->f[RIGHT], env));
            if (!r) return nullptr;
            return make_binary(EQUALITY, l.get(), r.get());
        }
        case NOT: {
            Ref op(canon_formula(n->f[OPERAND], env, gen));
            if (!op) return nullptr;
            return make_not(op.get());
        }
        case AND: case OR: case IMPLIES: case IFF: {
            Ref l(canon_formula(n->f[LEFT], env, gen));
            if (!l) return nullptr;
            Ref r(canon_formula(n->f[RIGHT], env, gen));
            if (!r) return nullptr;
            return make_binary(kind, l.get(), r.get());
        }
        case FORALL: case EXISTS: {
            Ref id(gen.next());
            if (!id) return nullptr;
            PyObject *var = n->f[QVAR];
            Ref sort(PyObject_GetAttrString(var, "sort"));
            Ref vkind(sort ? PyObject_GetAttrString(var, "kind") : nullptr);
            if (!vkind) {
                // A bound "variable" without a sort or kind is a bad node.
                if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    PyErr_Clear();
                    raise_invalid_type("Unsupported AST node type: ", var);
                }
                return nullptr;
            }
            Ref replacement(make_variable(id.get(), vkind.get(), sort.get()));
            if (!replacement) return nullptr;
            Ref inner(PyDict_Copy(env));
            if (!inner || PyDict_SetItem(inner.get(), var, replacement.get()) < 0) return nullptr;
            Ref body(canon_formula(n->f[BODY], inner.get(), gen));
            if (!body) return nullptr;
            return make_quantifier(kind, replacement.get(), body.get());
        }
        default:
            break;
    }
    if (kind < 0 && second_order_index(f) >= 0) {
        Ref body(get_body(f));
        if (!body) return nullptr;
        Ref new_body(canon_formula(body.get(), env, gen));
        if (!new_body) return nullptr;
        Ref var(PyObject_GetAttrString(f, "variable"));
        if (!var) return nullptr;
        Ref args(PyTuple_New(0));
        Ref kwargs(Py_BuildValue("{sOsO}", "variable", var.get(), "body", new_body.get()));
        if (!args || !kwargs) return nullptr;
        return PyObject_Call((PyObject *)Py_TYPE(f), args.get(), kwargs.get());
    }
    raise_invalid_type("Unsupported Formula node: ", f);
    return nullptr;
}

}  // namespace

PyObject *canonicalize_bound_variables(PyObject *formula) {
    Ref free(free_variables(formula));
    if (!free) return nullptr;
    Ref reserved(PySet_New(nullptr));
    if (!reserved) return nullptr;
    Ref iter(PyObject_GetIter(free.get()));
    if (!iter) return nullptr;
    while (PyObject *v = PyIter_Next(iter.get())) {
        PyObject *id = PyObject_GetAttrString(v, "id");
        Py_DECREF(v);
        if (!id) return nullptr;
        int rc = PySet_Add(reserved.get(), id);
        Py_DECREF(id);
        if (rc < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    IndexGenerator gen{reserved.get()};
    Ref env(PyDict_New());
    if (!env) return nullptr;
    return canon_formula(formula, env.get(), gen);
}

}  // namespace morvane::ast
