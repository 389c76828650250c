// Canonical renumbering of bound variables: the formula rebuilt with the
// variables bound by Forall and Exists renamed to ids drawn in pre-order
// from one counter that skips the ids of the free variables.
//
// The renaming in force is one dictionary, changed as a quantifier is
// entered and put back as it is left, so a chain of quantifiers costs time
// and memory linear in its length; each quantifier's scope has an id.  A
// node that may occur at several places of a shared tree (it has more than
// one reference) and draws no id rebuilds to the same node wherever the
// same renaming is in force: within one scope it is rebuilt once and its
// result reused.  A part that draws ids is new at every place it occurs, so
// a shared tree whose quantifiers occur exponentially often has an
// exponentially large result: once the result grows large, the least it
// must hold is measured (each shared part once) and the call refused when
// that would not fit; past that the result is weighed at every doubling.
// The rebuild recurses under a stack guard.
#include "bindings/core/ast/canonical.hpp"

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "bindings/core/ast/construct.hpp"
#include "bindings/core/ast/functions.hpp"
#include "bindings/core/ast/options.hpp"
#include "bindings/core/ast/state.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/memory_error.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "kit/walk.hpp"

namespace morvane::ast {

namespace {

constexpr char kWhere[] = " while canonicalizing bound variables";
constexpr char kResult[] = "the canonical form of this formula";

// The least a canonical form holds: the nodes made for the parts that draw
// ids, which are new at every place they occur (two places draw different
// ids).  Parts that draw none may be shared and count nothing here, and
// second-order quantifiers are not looked into: a lower bound.
struct Least {
    bool draws = false;
    double nodes = 0;
};

struct LeastPolicy {
    int enter(PyObject *o, int, Least &leaf) {
        int k = node_kind(o);
        switch (k) {
            case NOT: case AND: case OR: case IMPLIES: case IFF: case FORALL: case EXISTS:
                return k;
            default:
                leaf = Least{};
                return walk::kLeaf;
        }
    }
    bool kids(PyObject *o, int kind, walk::Kids &k) { return walk::kids_of(o, kind, walk::Order::FREE, body_name(), k); }
    int child_ctx(int, Py_ssize_t) { return 0; }
    Least start(int) { return Least{}; }
    bool combine(Least &acc, const Least &v) {
        acc.draws = acc.draws || v.draws;
        acc.nodes += v.nodes;
        return true;
    }
    bool finish(int kind, Least &acc) {
        if (kind == FORALL || kind == EXISTS) {
            acc.draws = true;
            acc.nodes += 2;  // the quantifier and its new variable
        } else if (acc.draws) {
            acc.nodes += 1;
        }
        return true;
    }
};

class Canonical {
  public:
    Canonical(PyObject *root, PyObject *reserved) : root_(root), reserved_(reserved) {}

    PyObject *run() {
        env_.reset(PyDict_New());
        return env_ ? formula(root_) : nullptr;
    }

  private:
    // The rebuilt formula `f` under the renaming in force.  The recursion
    // runs through here alone (`rebuild` is part of it): what one level
    // takes of the stack bounds the depth a formula may have, so the rest
    // of the work is done out of line.
    PyObject *formula(PyObject *f) {
        StackGuard guard(kWhere);
        if (!guard || !ticker_.tick()) return nullptr;
        bool recurs = may_recur(f);
        if (recurs)
            if (PyObject *r = reuse(f)) return r;
        std::uint64_t drawn = drawn_;
        PyObject *r = rebuild(f);
        if (recurs && r && drawn_ == drawn) remember(f, r);
        return r;
    }

    [[gnu::noinline]] PyObject *term(PyObject *t) {
        StackGuard guard(kWhere);
        if (!guard || !ticker_.tick()) return nullptr;
        switch (node_kind(t)) {
            case VARIABLE: {
                if (PyDict_GET_SIZE(env_.get()) > 0) {
                    PyObject *r = PyDict_GetItemWithError(env_.get(), t);
                    if (r) return Py_NewRef(r);
                    if (PyErr_Occurred()) return nullptr;
                }
                return Py_NewRef(t);
            }
            case FUNCTION_APP: {
                if (!may_recur(t)) return function_app(t);
                if (PyObject *r = reuse(t)) return r;
                PyObject *r = function_app(t);
                if (r) remember(t, r);  // terms draw no ids
                return r;
            }
            default:
                return Py_NewRef(t);  // constants, and anything else standing as a term
        }
    }

    [[gnu::noinline]] PyObject *function_app(PyObject *t) {
        Node *n = as_node(t);
        Ref args(rebuilt_args(n->f[FUNC_ARGS]));
        if (!args) return nullptr;
        return made(make_function_app(n->f[FUNC_SYM], n->f[FUNC_ARITY], args.get(), n->f[SORT]));
    }

    // Whether `o` may occur at several places of the tree (the root is
    // rebuilt once anyway).
    bool may_recur(PyObject *o) const { return o != root_ && Py_REFCNT(o) > 1; }

    // The node rebuilt from `o` in this scope before (a new reference), or NULL.
    [[gnu::noinline]] PyObject *reuse(PyObject *o) {
        auto at = built_.find(o);
        return at != built_.end() && at->second.scope == scope_ ? Py_NewRef(at->second.node.get()) : nullptr;
    }

    // Remembers what `o` rebuilt to in this scope; it drew no id, so the same
    // renaming rebuilds it to the same node.
    [[gnu::noinline]] void remember(PyObject *o, PyObject *r) {
        built_.insert_or_assign(o, Built{scope_, Ref(Py_NewRef(r))});
    }

    [[gnu::always_inline]] PyObject *rebuild(PyObject *f) {
        int kind = node_kind(f);
        Node *n = as_node(f);
        switch (kind) {
            case PREDICATE_APP: case EQUALITY:
                return atom(kind, n);
            case NOT: {
                Ref op(formula(n->f[OPERAND]));
                if (!op) return nullptr;
                return made(make_not(op.get()));
            }
            case AND: case OR: case IMPLIES: case IFF: {
                Ref l(formula(n->f[LEFT]));
                if (!l) return nullptr;
                Ref r(formula(n->f[RIGHT]));
                if (!r) return nullptr;
                return made(make_binary(kind, l.get(), r.get()));
            }
            case FORALL: case EXISTS: {
                Binding b;
                if (!bind(n->f[QVAR], b)) return nullptr;
                std::uint64_t scope = scope_;
                scope_ = ++scopes_;
                Ref body(formula(n->f[BODY]));
                scope_ = scope;
                if (!body || !unbind(n->f[QVAR], b)) return nullptr;
                return made(make_quantifier(kind, b.replacement.get(), body.get()));
            }
            default:
                break;
        }
        if (kind < 0 && second_order_index(f) >= 0) return second_order(f);
        raise_invalid_type("Unsupported Formula node: ", f);
        return nullptr;
    }

    [[gnu::noinline]] PyObject *atom(int kind, Node *n) {
        if (kind == PREDICATE_APP) {
            Ref args(rebuilt_args(n->f[PRED_ARGS]));
            if (!args) return nullptr;
            return made(make_predicate_app(n->f[PRED_SYM], n->f[PRED_ARITY], args.get()));
        }
        Ref l(term(n->f[LEFT]));
        if (!l) return nullptr;
        Ref r(term(n->f[RIGHT]));
        if (!r) return nullptr;
        return made(make_binary(EQUALITY, l.get(), r.get()));
    }

    // A quantifier's variable renamed for its body: the new variable, and
    // what the variable stood for further out, put back after.
    struct Binding {
        Ref replacement, saved;
    };

    [[gnu::noinline]] bool bind(PyObject *var, Binding &b) {
        Ref id(next_id());
        if (!id) return false;
        Ref sort(PyObject_GetAttrString(var, "sort"));
        Ref vkind(sort ? PyObject_GetAttrString(var, "kind") : nullptr);
        if (!vkind) {
            // A bound "variable" without a sort or kind is a bad node.
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                raise_invalid_type("Unsupported AST node type: ", var);
            }
            return false;
        }
        b.replacement.reset(made(make_variable(id.get(), vkind.get(), sort.get())));
        if (!b.replacement) return false;
        PyObject *outer = PyDict_GetItemWithError(env_.get(), var);
        if (!outer && PyErr_Occurred()) return false;
        b.saved.reset(Py_XNewRef(outer));
        return PyDict_SetItem(env_.get(), var, b.replacement.get()) == 0;
    }

    [[gnu::noinline]] bool unbind(PyObject *var, Binding &b) {
        return (b.saved ? PyDict_SetItem(env_.get(), var, b.saved.get()) : PyDict_DelItem(env_.get(), var)) == 0;
    }

    // A second-order quantifier: its own class called with its own variable
    // and the rebuilt body; it binds nothing the renaming knows.
    [[gnu::noinline]] PyObject *second_order(PyObject *f) {
        Ref body(body_of(f));
        if (!body) return nullptr;
        keep_.push_back(Ref(Py_NewRef(body.get())));  // the body's address stays its own
        Ref new_body(formula(body.get()));
        if (!new_body) return nullptr;
        Ref var(PyObject_GetAttrString(f, "variable"));
        if (!var) return nullptr;
        Ref args(PyTuple_New(0));
        Ref kwargs(Py_BuildValue("{sOsO}", "variable", var.get(), "body", new_body.get()));
        if (!args || !kwargs) return nullptr;
        return made(PyObject_Call((PyObject *)Py_TYPE(f), args.get(), kwargs.get()));
    }

    // The arguments of an application, each term rebuilt, as a new tuple.
    PyObject *rebuilt_args(PyObject *args) {
        Ref seq(PySequence_Fast(args, "args must be iterable"));
        // A list is copied: other threads may run meanwhile.
        if (seq && PyList_CheckExact(seq.get())) seq.reset(PyList_AsTuple(seq.get()));
        if (!seq) return nullptr;
        Py_ssize_t count = PySequence_Fast_GET_SIZE(seq.get());
        Ref out(PyTuple_New(count));
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject *a = term(PySequence_Fast_GET_ITEM(seq.get(), i));
            if (!a) return nullptr;
            PyTuple_SET_ITEM(out.get(), i, a);
        }
        if (seq.get() != args) keep_.push_back(std::move(seq));  // its items' addresses stay theirs
        return out.release();
    }

    // The next id that is not reserved.
    PyObject *next_id() {
        for (;;) {
            Ref c(PyLong_FromLongLong(current_++));
            if (!c) return nullptr;
            int in = PySet_Contains(reserved_, c.get());
            if (in < 0) return nullptr;
            if (!in) {
                ++drawn_;
                return c.release();
            }
            if (!ticker_.tick()) return nullptr;
        }
    }

    // Counts a node of the result; NULL stays NULL.
    PyObject *made(PyObject *node) {
        if (node && ++made_ >= weigh_at_ && !weighed()) [[unlikely]] {
            Py_DECREF(node);
            return nullptr;
        }
        return node;
    }

    // The result has doubled: the first time the least it must hold is
    // measured, and every time there must be room to double once more.
    [[gnu::noinline]] bool weighed() {
        weigh_at_ *= 2;
        constexpr double bytes = double(options::kCanonicalNodeBytes);
        if (!measured_) {
            measured_ = true;
            LeastPolicy p;
            Least least;
            if (!walk::fold(root_, p, least)) return false;
            if (!memory_fits(least.nodes * bytes)) {
                char number[64];
                std::snprintf(number, sizeof number, "%.0f", least.nodes);
                PyErr_Format(PyExc_MemoryError, "%s (%s nodes) does not fit in memory", kResult, number);
                return false;
            }
        }
        if (memory_fits(double(made_) * bytes)) return true;
        raise_does_not_fit(kResult);
        return false;
    }

    struct Built {
        std::uint64_t scope;
        Ref node;
    };

    PyObject *root_, *reserved_;
    Ref env_;  // bound variable -> its new variable, for the scope in force
    std::uint64_t scope_ = 0, scopes_ = 0;
    long long current_ = 0;   // the next id to try
    std::uint64_t drawn_ = 0;  // ids handed out
    std::unordered_map<PyObject *, Built> built_;
    std::vector<Ref> keep_;  // objects fetched or copied on the way, alive while their addresses are keys
    std::size_t made_ = 0, weigh_at_ = kSmallRequest / options::kCanonicalNodeBytes;
    bool measured_ = false;
    Ticker ticker_{options::kWalkPollEvery};
};

// The ids of the free variables of `formula`, as a new set.
PyObject *reserved_ids(PyObject *formula) {
    Ref free(free_variables(formula));
    if (!free) return nullptr;
    Ref reserved(PySet_New(nullptr));
    if (!reserved) return nullptr;
    Ref iter(PyObject_GetIter(free.get()));
    if (!iter) return nullptr;
    Ticker ticker(options::kWalkPollEvery);
    while (PyObject *v = PyIter_Next(iter.get())) {
        PyObject *id = PyObject_GetAttrString(v, "id");
        Py_DECREF(v);
        if (!id) return nullptr;
        int rc = PySet_Add(reserved.get(), id);
        Py_DECREF(id);
        if (rc < 0 || !ticker.tick()) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return reserved.release();
}

}  // namespace

PyObject *canonicalize_bound_variables(PyObject *formula) {
    PyObject *result = nullptr;
    if (Ref reserved{reserved_ids(formula)}) result = Canonical(formula, reserved.get()).run();
    return result ? result : name_memory_error(kResult);
}

}  // namespace morvane::ast
