/*
 * Creates nodes, from Python calls and from native code alike. Python calls first pass through
 * bind_params, which turns arguments into an array in parameter order; native callers build that
 * array themselves. Both ways then allocate with alloc_node and finish in init_fields, which
 * validates, hashes, collects free variables and only then stores the fields. A node stays UNINIT
 * until init_fields succeeds, and new_node and init_node use that state and one flag to make sure
 * a node is initialised only once.
 */
#include "bindings/core/ast/construct.hpp"

#include <string>
#include <vector>

#include "bindings/core/ast/equality.hpp"
#include "bindings/core/ast/functions.hpp"
#include "bindings/core/ast/kinds.hpp"
#include "bindings/core/ast/lifetime.hpp"
#include "bindings/core/ast/record.hpp"
#include "kit/pyutil.hpp"

namespace morvane::ast {

namespace {

// --- free variables collected at construction ------------------------------

// Accumulates the union of the free variables of an application's arguments
// into a frozen set, reusing a child's cache when it is the whole union.
struct FreeVarUnion {
    // Used while one ready-made set covers everything seen so far. For f(g(x), c) the set of g(x)
    // lands here, the constant adds nothing, and f shares that set instead of building its own.
    PyObject *single = nullptr;  // borrowed: the only contribution so far
    Ref acc;                     // fresh frozenset being filled
    bool closed = true;          // every variable added to `acc` is_closed()

    // Switches from sharing to copying. In P(f(x), y) the set {x} sits in `single` until y
    // arrives; it is then copied into `acc`, and y is added to give {x, y}.
    bool ensure_acc() {
        if (acc) return true;
        // The set must exist before add_all runs, since add_all writes straight into it.
        acc.reset(PyFrozenSet_New(nullptr));
        if (!acc) return false;
        if (single) {
            if (!add_all(single)) return false;
            single = nullptr;
        }
        return true;
    }
    // Needs `acc` to be set already. Duplicates collapse in the set, and once `closed` turns false
    // it stays false, so the remaining items are not tested.
    bool add_all(PyObject *set) {
        Ref it(PyObject_GetIter(set));
        if (!it) return false;
        while (PyObject *item = PyIter_Next(it.get())) {
            if (closed && !is_closed(item)) closed = false;
            // PySet_Add may fill a frozenset only while it is new and no other code holds it,
            // which is why `acc` is handed out by result() and not before.
            int rc = PySet_Add(acc.get(), item);
            Py_DECREF(item);
            if (rc < 0) return false;
        }
        // PyIter_Next returns NULL both at the end and on an error; the error indicator tells them
        // apart.
        return !PyErr_Occurred();
    }
    // Empty sets are skipped, so f(c) leaves both `single` and `acc` unset and result() falls back
    // to the shared empty set.
    bool add_set(PyObject *set) {
        if (PySet_GET_SIZE(set) == 0 && PyAnySet_Check(set)) return true;
        // Only an exact frozenset can be shared, because a mutable set could change later under
        // the node that caches it. No reference is taken here, so the owner of the set has to
        // outlive its use; result() takes the reference it returns.
        if (!acc && !single && PyFrozenSet_CheckExact(set)) {
            single = set;
            return true;
        }
        if (!ensure_acc()) return false;
        return add_all(set);
    }
    // A bare variable has no ready-made set to share, so it always goes into `acc`.
    bool add_variable(PyObject *var) {
        if (!ensure_acc()) return false;
        if (closed && !is_closed(var)) closed = false;
        return PySet_Add(acc.get(), var) == 0;
    }
    // Adds free_variables(child).
    bool add_child(PyObject *child) {
        if (PyObject_TypeCheck(child, g_api.node_base)) {
            Node *n = as_node(child);
            // The kind is range-checked before it indexes the class table. Instances of derived
            // classes fail the comparison and take the general path below.
            bool exact = n->kind < N_NODE_KINDS && Py_TYPE(child) == g_api.classes[n->kind];
            if (exact) {
                switch (n->kind) {
                    case VARIABLE: return add_variable(child);
                    case CONSTANT: return true;
                    // init_fields fills `fv` for these three kinds, so their sets can be used
                    // without walking the arguments again.
                    case FUNCTION_APP:
                    case PREDICATE_APP:
                    case EQUALITY: return add_set(n->fv);
                    default: break;
                }
            }
        }
        // Reached by connectives, quantifiers, derived classes and objects that are not nodes.
        // This set may be owned by the local Ref alone, so its elements are copied rather than the
        // set being kept in `single`.
        Ref fv(free_variables(child));
        if (!fv) return false;
        if (PySet_GET_SIZE(fv.get()) == 0) return true;
        if (!ensure_acc()) return false;
        return add_all(fv.get());
    }
    // Adds the free variables of every element of an argument sequence.
    bool add_children(PyObject *args) {
        // An exact tuple is read by index with borrowed items; other argument sequences go through
        // the iterator protocol, where each item is a new reference to drop.
        if (PyTuple_CheckExact(args)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
                if (!add_child(PyTuple_GET_ITEM(args, i))) return false;
            return true;
        }
        Ref it(PyObject_GetIter(args));
        if (!it) return false;
        while (PyObject *arg = PyIter_Next(it.get())) {
            bool ok = add_child(arg);
            Py_DECREF(arg);
            if (!ok) return false;
        }
        return !PyErr_Occurred();
    }
    // Ends the collection and returns a new reference. It releases `acc`, so it can be called only
    // once, and only after each add has succeeded.
    PyObject *result() {
        if (acc) {
            // A frozen set of closed variables is closed itself.
            if (closed) PyObject_GC_UnTrack(acc.get());
            return acc.release();
        }
        PyObject *r = single ? single : g_empty_frozenset;
        Py_INCREF(r);
        return r;
    }
};

// --- construction -----------------------------------------------------------

// Returns 1 when `value < 0`, 0 when not, -1 on error.
int is_negative(PyObject *value) { return PyObject_RichCompareBool(value, g_zero, Py_LT); }

// Validation shared by FunctionApp and PredicateApp.  `what` is "Function"
// or "Predicate", `node_name` the class name used in the count message.
bool check_application(PyObject *sym, PyObject *arity, PyObject *args, const char *what, const char *node_name,
                       const char *var_class) {
    // A symbol is either a non-empty str or an object that has both `index` and `arity`. The
    // second form is recognised by its attributes, not its class; `var_class` serves only the
    // error text.
    bool is_text = PyUnicode_Check(sym);
    if (is_text && PyUnicode_GET_LENGTH(sym) == 0) {
        raise_invalid(PyUnicode_FromFormat("%s name cannot be empty.", what));
        return false;
    }
    if (!is_text) {
        int has = PyObject_HasAttrString(sym, "index") && PyObject_HasAttrString(sym, "arity");
        if (!has) {
            Ref type_repr(PyObject_Repr((PyObject *)Py_TYPE(sym)));
            if (!type_repr) return false;
            raise_invalid(PyUnicode_FromFormat("%s symbol must be str or %s, got %U.", what, var_class,
                                               type_repr.get()));
            return false;
        }
    }
    // The comparison goes through Python, so arities that are not int work too, and one that
    // cannot be compared with 0 fails here with its own exception.
    int neg = is_negative(arity);
    if (neg < 0) return false;
    if (neg) {
        raise_invalid(PyUnicode_FromFormat("%s arity must be non-negative, got %S.", what, arity));
        return false;
    }
    // The arguments must have a length; a bare iterator ends here with the TypeError from
    // PyObject_Size.
    Py_ssize_t count = PyObject_Size(args);
    if (count < 0) return false;
    int differs;
    // Plain ints are compared natively. An arity of 10**30 sets `overflow` and so counts as
    // different whatever the count is; arity 2 with three arguments differs by value. Subclasses
    // of int, such as bool, use the rich comparison below.
    if (PyLong_CheckExact(arity)) {
        int overflow = 0;
        long long a = PyLong_AsLongLongAndOverflow(arity, &overflow);
        differs = overflow != 0 || a != (long long)count;
    } else {
        Ref c(PyLong_FromSsize_t(count));
        if (!c) return false;
        differs = PyObject_RichCompareBool(c.get(), arity, Py_NE);
        if (differs < 0) return false;
    }
    if (differs) {
        raise_invalid(PyUnicode_FromFormat("%s '%S' expected arity %S, got %zd arguments.", node_name, sym, arity,
                                           count));
        return false;
    }
    return true;
}

// Nodes of our own classes are allocated untracked; once their fields are
// set, track_if_open() decides whether the collector must watch them.
// Instances of derived classes may carry a __dict__: they take the type's
// own allocator and are tracked from the start.
// `own`: whether `type` is one of our own classes.
PyObject *alloc_node(PyTypeObject *type, bool own) {
    // The size test keeps classes with extra storage on tp_alloc, which also zeroes that storage;
    // PyObject_GC_New leaves the memory after the object header uninitialised.
    bool untracked = own && PyType_IS_GC(type) && type->tp_basicsize == sizeof(Node);
    PyObject *self = untracked ? reinterpret_cast<PyObject *>(PyObject_GC_New(Node, type)) : type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Node *n = as_node(self);
    // Each member gets a value at once, so a node whose initialisation fails can still be
    // released. Python never uses -1 as a hash, which lets it stand for a hash not yet computed.
    n->hash = -1;
    n->fv = nullptr;
    for (auto &f : n->f) f = nullptr;
    n->kind = UNINIT;
    n->flags = untracked ? ALLOCATED_UNTRACKED : 0;
    return self;
}

// Takes a new reference but does not release an old value, so the slot must still be empty.
inline void set_field(Node *n, int slot, PyObject *v) {
    Py_INCREF(v);
    n->f[slot] = v;
}

}  // namespace

// `v` holds borrowed values in parameter order, with no NULL among those the kind reads. In each
// case the steps that can fail come before the first set_field, so a failure leaves the node
// without fields and still UNINIT.
bool init_fields(PyObject *self, int kind, PyObject *const *v) {
    Node *n = as_node(self);
    PyTypeObject *type = Py_TYPE(self);
    switch (kind) {
        case VARIABLE: {
            int neg = is_negative(v[0]);
            if (neg < 0) return false;
            if (neg) {
                raise_invalid(PyUnicode_FromFormat("Variable ID must be non-negative, got %S.", v[0]));
                return false;
            }
            // Parameter order and slot order differ: the sort is the last parameter but has the
            // slot SORT, which the other term kinds use as well. The hash stays at -1 here, as it
            // does for constants.
            set_field(n, SORT, v[2]);
            set_field(n, VAR_ID, v[0]);
            set_field(n, VAR_KIND, v[1]);
            break;
        }
        case CONSTANT: {
            // Tests truth rather than type, so an empty string is refused and so are None and 0.
            int truth = PyObject_IsTrue(v[0]);
            if (truth < 0) return false;
            if (!truth) {
                raise_invalid(PyUnicode_FromString("Constant name cannot be empty."));
                return false;
            }
            set_field(n, SORT, v[1]);
            set_field(n, CONST_NAME, v[0]);
            break;
        }
        case FUNCTION_APP:
        case PREDICATE_APP: {
            // v: symbol, arity, args[, return_sort]; the hashed tuple is
            // (class, symbol, arity, args[, return_sort]).
            bool func = kind == FUNCTION_APP;
            if (!check_application(v[0], v[1], v[2], func ? "Function" : "Predicate",
                                   func ? "FunctionApp" : "PredicateApp",
                                   func ? "FunctionVariable" : "PredicateVariable"))
                return false;
            // The count takes in return_sort for functions only, so two function applications that
            // differ just in their return sort are hashed from different tuples.
            Py_hash_t h = compound_hash(type, v, func ? 4 : 3);
            if (h == -1) return false;
            FreeVarUnion u;
            if (!u.add_children(v[2])) return false;
            // The node takes over this reference. Nothing between here and the assignment to n->fv
            // can fail, so it cannot leak.
            PyObject *fv = u.result();
            if (!fv) return false;
            int base = func ? FUNC_SYM : PRED_SYM;  // symbol, arity, args in consecutive slots
            if (func) set_field(n, SORT, v[3]);
            set_field(n, base, v[0]);
            set_field(n, base + 1, v[1]);
            set_field(n, base + 2, v[2]);
            n->hash = h;
            n->fv = fv;
            break;
        }
        case EQUALITY: {
            Py_hash_t h = compound_hash(type, v, 2);
            if (h == -1) return false;
            FreeVarUnion u;
            // Both sides feed one union: f(x) = g(y) starts by sharing {x}, then copies it and
            // ends with {x, y}.
            if (!u.add_child(v[0]) || !u.add_child(v[1])) return false;
            PyObject *fv = u.result();
            if (!fv) return false;
            set_field(n, LEFT, v[0]);
            set_field(n, RIGHT, v[1]);
            n->hash = h;
            n->fv = fv;
            break;
        }
        // `fv` stays null for negation, and likewise for the connectives and quantifiers below;
        // add_child asks free_variables() for those kinds.
        case NOT: {
            Py_hash_t h = compound_hash(type, v, 1);
            if (h == -1) return false;
            set_field(n, OPERAND, v[0]);
            n->hash = h;
            break;
        }
        // These six kinds keep their two values in slots 0 and 1, in parameter order.
        case AND: case OR: case IMPLIES: case IFF: case FORALL: case EXISTS: {
            Py_hash_t h = compound_hash(type, v, 2);
            if (h == -1) return false;
            set_field(n, 0, v[0]);
            set_field(n, 1, v[1]);
            n->hash = h;
            break;
        }
        case TERM_BASE:
            set_field(n, SORT, v[0]);
            break;
        case FORMULA_BASE:
            break;
        default:
            PyErr_SetString(PyExc_SystemError, "unknown node kind");
            return false;
    }
    // Marks the node as initialised, and so comes after the last step that can fail. Tracking
    // follows because it depends on the stored fields.
    n->kind = std::uint8_t(kind);
    track_if_open(self);
    return true;
}

namespace {

// Matches positional and keyword arguments to the kind's parameters, the way
// a generated record initialiser does, filling defaults.  Values are borrowed.
bool bind_params(int kind, PyObject *const *pos, Py_ssize_t npos, PyObject *const *kwnames_arr,
                 PyObject *const *kwvals, Py_ssize_t nkw, PyObject **out) {
    // Writes one entry of `out` per parameter. The callers pass arrays of five, so no kind may
    // have more than five parameters. Positional argument i goes to entry i, which means
    // keyword-only parameters must come last in the kind's table.
    const KindSpec &ks = kSpecs[kind];
    int npositional = 0;
    for (int i = 0; i < ks.nparams; ++i)
        if (!ks.params[i].kwonly) ++npositional;
    for (int i = 0; i < ks.nparams; ++i) out[i] = nullptr;
    if (npos > npositional) {
        // The counts in these messages include self, as Python's own do: a kind with two required
        // parameters called with three values reports that it takes 3 positional arguments but 4
        // were given.
        int required = 0;
        for (int i = 0; i < npositional; ++i)
            if (ks.params[i].dflt == REQUIRED) ++required;
        if (required == npositional)
            PyErr_Format(PyExc_TypeError, "%s.__init__() takes %d positional argument%s but %zd were given",
                         ks.name, npositional + 1, npositional ? "s" : "", npos + 1);
        else
            PyErr_Format(PyExc_TypeError, "%s.__init__() takes from %d to %d positional arguments but %zd were given",
                         ks.name, required + 1, npositional + 1, npos + 1);
        return false;
    }
    for (Py_ssize_t i = 0; i < npos; ++i) out[i] = pos[i];
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *key = kwnames_arr[j];
        int found = -1;
        for (int i = 0; i < ks.nparams; ++i) {
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, ks.params[i].name) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'", ks.name, key);
            return false;
        }
        // An entry that is already set was bound by position or by an earlier keyword, so a second
        // value is an error and does not overwrite the first.
        if (out[found]) {
            PyErr_Format(PyExc_TypeError, "%s.__init__() got multiple values for argument '%s'", ks.name,
                         ks.params[found].name);
            return false;
        }
        out[found] = kwvals[j];
    }
    // The missing names are gathered first so that one message lists them all, quoted and
    // separated by commas.
    std::string missing;
    int nmissing = 0;
    for (int i = 0; i < ks.nparams; ++i) {
        if (out[i]) continue;
        switch (ks.params[i].dflt) {
            case DEFAULT_IND: out[i] = g_api.ind; break;
            case DEFAULT_INDIVIDUAL: out[i] = g_api.kind_individual; break;
            default:
                ++nmissing;
                if (!missing.empty()) missing += ", ";
                missing += "'";
                missing += ks.params[i].name;
                missing += "'";
        }
    }
    if (nmissing) {
        PyErr_Format(PyExc_TypeError, "%s.__init__() missing %d required positional argument%s: %s", ks.name,
                     nmissing, nmissing == 1 ? "" : "s", missing.c_str());
        return false;
    }
    return true;
}

// Splits the keyword dict into parallel arrays of names and values, the form in which bind_params
// also receives vectorcall keywords. The pointers are borrowed from `args` and `kwds`, which
// outlive the call.
bool init_from_tuple(PyObject *self, int kind, PyObject *args, PyObject *kwds) {
    PyObject *vals[5];
    Py_ssize_t npos = args ? PyTuple_GET_SIZE(args) : 0;
    PyObject *const *pos = args ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    std::vector<PyObject *> names, values;
    if (kwds) {
        Py_ssize_t i = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwds, &i, &k, &v)) {
            names.push_back(k);
            values.push_back(v);
        }
    }
    if (!bind_params(kind, pos, npos, names.data(), values.data(), Py_ssize_t(names.size()), vals)) return false;
    return init_fields(self, kind, vals);
}

PyObject *new_node(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    if (type == g_api.node_base) {
        PyErr_SetString(PyExc_TypeError, "cannot create '_Node' instances");
        return nullptr;
    }
    // Not negative for the module's own classes, where it is the kind itself; derived classes get
    // their kind from kind_for_type.
    int own = own_class_kind((PyObject *)type);
    PyObject *self = alloc_node(type, own >= 0);
    if (!self) return nullptr;
    // A derived class with its own __init__ has a different tp_init. Its node is returned UNINIT,
    // and the fields are set when that __init__ calls the inherited one and reaches init_node.
    if (type->tp_init == node_tp_init) {
        // The usual case: construct right away; the tp_init call that
        // follows from type.__call__ then has nothing left to do.
        if (!init_from_tuple(self, own >= 0 ? own : kind_for_type(type), args, kwds) ||
            (own < 0 && !run_derived_post_init(self))) {
            Py_DECREF(self);
            return nullptr;
        }
        // Tells the tp_init call that follows to do nothing. Without the flag that call would find
        // the kind set and raise the frozen-instance error.
        as_node(self)->flags |= INIT_DONE_IN_NEW;
    }
    return self;
}

int init_node(PyObject *self, PyObject *args, PyObject *kwds) {
    Node *n = as_node(self);
    // The flag excuses one call only: it is cleared here, so a later explicit __init__ on the same
    // node falls through to the error below.
    if (n->flags & INIT_DONE_IN_NEW) {
        n->flags &= std::uint8_t(~INIT_DONE_IN_NEW);
        return 0;
    }
    if (n->kind != UNINIT) {
        // Initialising twice would change an immutable node.
        const KindSpec &ks = kSpecs[n->kind];
        PyErr_Format(g_imports.frozen_instance_error, "cannot assign to field '%s'",
                     ks.nfields ? ks.fields[0].name : "__init__");
        return -1;
    }
    // new_node leaves a node UNINIT only when the type's tp_init is not ours, so the post-init
    // hook for derived classes is run without a test.
    return init_from_tuple(self, kind_for_type(Py_TYPE(self)), args, kwds) && run_derived_post_init(self) ? 0 : -1;
}

// Fast construction through the vectorcall protocol (used where the
// interpreter's metaclass supports it).
PyObject *call_class(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // Arguments are bound before anything is allocated, so a bad call costs no object. Keyword
    // values follow the positional ones in `args`, hence `args + npos`. INIT_DONE_IN_NEW is not
    // set, as no tp_init call follows on this route.
    auto *type = reinterpret_cast<PyTypeObject *>(callable);
    int own = own_class_kind(callable);
    int kind = own >= 0 ? own : kind_for_type(type);
    Py_ssize_t npos = PyVectorcall_NARGS(nargsf);
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject *vals[5];
    if (!bind_params(kind, args, npos, kwnames ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, args + npos, nkw, vals))
        return nullptr;
    PyObject *self = alloc_node(type, own >= 0);
    if (!self) return nullptr;
    if (!init_fields(self, kind, vals) || (own < 0 && !run_derived_post_init(self))) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

// The native route: it fills in no defaults, so `vals` must be complete and in the order
// init_fields expects, and `kind` must be one that has an entry in g_api.classes.
PyObject *construct(int kind, PyObject *const *vals) {
    PyObject *self = alloc_node(g_api.classes[kind], true);
    if (!self) return nullptr;
    if (!init_fields(self, kind, vals)) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

}  // namespace

PyObject *node_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    return slot<new_node, kBuilding>(type, args, kwds);
}

// new_node compares a type's tp_init with the address of this function, so the type slot has to
// hold this function itself and not another wrapper around it.
int node_tp_init(PyObject *self, PyObject *args, PyObject *kwds) { return slot<init_node, kBuilding>(self, args, kwds); }

PyObject *node_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    return slot<call_class, kBuilding>(callable, args, nargsf, kwnames);
}

// NULL for `kind` or `sort` selects the same defaults a Python call would get. The node takes its
// own references, so callers keep theirs.
PyObject *make_variable(PyObject *id, PyObject *kind, PyObject *sort) {
    PyObject *v[3] = {id, kind ? kind : g_api.kind_individual, sort ? sort : g_api.ind};
    return construct(VARIABLE, v);
}
PyObject *make_constant(PyObject *name, PyObject *sort) {
    PyObject *v[2] = {name, sort ? sort : g_api.ind};
    return construct(CONSTANT, v);
}
PyObject *make_function_app(PyObject *func, PyObject *arity, PyObject *args, PyObject *return_sort) {
    PyObject *v[5] = {func, arity, args, return_sort ? return_sort : g_api.ind, g_api.ind};
    return construct(FUNCTION_APP, v);
}
PyObject *make_predicate_app(PyObject *pred, PyObject *arity, PyObject *args) {
    PyObject *v[3] = {pred, arity, args};
    return construct(PREDICATE_APP, v);
}
// `kind` must be one that reads exactly two values. EQUALITY also collects free variables while
// the node is built; AND, OR, IMPLIES and IFF do not.
PyObject *make_binary(int kind, PyObject *left, PyObject *right) {
    PyObject *v[2] = {left, right};
    return construct(kind, v);
}
// The address of the parameter serves as an array of one value.
PyObject *make_not(PyObject *operand) { return construct(NOT, &operand); }
PyObject *make_quantifier(int kind, PyObject *variable, PyObject *body) {
    PyObject *v[2] = {variable, body};
    return construct(kind, v);
}

// Native callers get the same functions through `slot` with kBuilding, just as the type slots
// above do, so both routes share the checks in init_fields.
void install_constructors(Api &api) {
    api.new_variable = slot<make_variable, kBuilding>;
    api.new_constant = slot<make_constant, kBuilding>;
    api.new_function_app = slot<make_function_app, kBuilding>;
    api.new_predicate_app = slot<make_predicate_app, kBuilding>;
    api.new_binary = slot<make_binary, kBuilding>;
    api.new_not = slot<make_not, kBuilding>;
    api.new_quantifier = slot<make_quantifier, kBuilding>;
}

}  // namespace morvane::ast
