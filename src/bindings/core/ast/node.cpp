// The formula node classes.
//
// Every node is an instance of one native layout (`Node`): a cached hash,
// an optional frozen set of free variables and up to four field slots.  The
// classes themselves (`Term`, `Formula`, `Variable`, ... `Exists`) are made
// by calling abc.ABCMeta with empty __slots__ over the native base, so they
// are real abstract-base-class families whose instances keep the native
// layout; hashing, equality, text form, the immutability guard and
// construction are inherited from the native base's slots.  The classes
// also describe themselves to `dataclasses` as frozen records, and nodes take
// part in cyclic garbage collection the way tuples do (see below).
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bindings/core/ast/internal.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/pyutil.hpp"
#include "kit/native_record.hpp"
#include "kit/nothrow.hpp"
#include "kit/poll.hpp"
#include "kit/release.hpp"

namespace morvane::ast {

Api g_api{};
Imports g_imports{};

namespace {

// --- per-kind description -------------------------------------------------

// Declared types of fields, as the record description shows them.
enum FieldType : int { T_SORT, T_INT, T_KIND, T_STR, T_SYMBOL, T_TERMS, T_TERM, T_FORMULA, T_VARIABLE, T_VARSET };

struct FieldSpec {
    const char *name;
    int slot;
    FieldType type;
};

enum Default : int { REQUIRED = 0, DEFAULT_IND, DEFAULT_INDIVIDUAL };

struct ParamSpec {
    const char *name;
    bool kwonly;
    int dflt;
};

struct KindSpec {
    const char *name;
    const char *doc;
    int nfields;
    FieldSpec fields[5];
    int nparams;
    ParamSpec params[5];
    bool cached_hash;  // hash computed at construction
};

const KindSpec kSpecs[14] = {
    {"Variable", "Represents an individual variable v_id with an integer index, sort, and kind.",
     3, {{"sort", SORT, T_SORT}, {"id", VAR_ID, T_INT}, {"kind", VAR_KIND, T_KIND}},
     3, {{"id", false, REQUIRED}, {"kind", false, DEFAULT_INDIVIDUAL}, {"sort", true, DEFAULT_IND}}, false},
    {"Constant", "Represents a constant symbol c_name with a sort annotation.",
     2, {{"sort", SORT, T_SORT}, {"name", CONST_NAME, T_STR}},
     2, {{"name", false, REQUIRED}, {"sort", true, DEFAULT_IND}}, false},
    {"FunctionApp", "Represents function application f(t_1, ..., t_k).",
     5, {{"sort", SORT, T_SORT}, {"func", FUNC_SYM, T_SYMBOL}, {"arity", FUNC_ARITY, T_INT},
         {"args", FUNC_ARGS, T_TERMS}, {"return_sort", SORT, T_SORT}},
     5, {{"func", false, REQUIRED}, {"arity", false, REQUIRED}, {"args", false, REQUIRED},
         {"return_sort", false, DEFAULT_IND}, {"sort", true, DEFAULT_IND}}, true},
    {"PredicateApp", "Represents predicate application P(t_1, ..., t_k).",
     3, {{"pred", PRED_SYM, T_SYMBOL}, {"arity", PRED_ARITY, T_INT}, {"args", PRED_ARGS, T_TERMS}},
     3, {{"pred", false, REQUIRED}, {"arity", false, REQUIRED}, {"args", false, REQUIRED}}, true},
    {"Equality", "Represents term equality t_1 = t_2.",
     2, {{"left", LEFT, T_TERM}, {"right", RIGHT, T_TERM}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Not", "Represents logical negation ~operand.",
     1, {{"operand", OPERAND, T_FORMULA}}, 1, {{"operand", false, REQUIRED}}, true},
    {"And", "Represents logical conjunction left & right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Or", "Represents logical disjunction left | right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Implies", "Represents logical implication left => right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Iff", "Represents logical equivalence left <=> right.",
     2, {{"left", LEFT, T_FORMULA}, {"right", RIGHT, T_FORMULA}},
     2, {{"left", false, REQUIRED}, {"right", false, REQUIRED}}, true},
    {"Forall", "Represents universal quantification forall variable. body.",
     2, {{"variable", QVAR, T_VARIABLE}, {"body", BODY, T_FORMULA}},
     2, {{"variable", false, REQUIRED}, {"body", false, REQUIRED}}, true},
    {"Exists", "Represents existential quantification exists variable. body.",
     2, {{"variable", QVAR, T_VARIABLE}, {"body", BODY, T_FORMULA}},
     2, {{"variable", false, REQUIRED}, {"body", false, REQUIRED}}, true},
    {"Term", "Abstract Base Class for all term AST nodes.",
     1, {{"sort", SORT, T_SORT}}, 1, {{"sort", true, DEFAULT_IND}}, false},
    {"Formula", "Abstract Base Class for all formula AST nodes.", 0, {}, 0, {}, false},
};

constexpr std::uint8_t INIT_DONE_IN_NEW = 1;
constexpr std::uint8_t ALLOCATED_UNTRACKED = 2;  // track_if_open() has yet to decide
constexpr std::uint8_t CLOSED = 4;               // track_if_open() left the node untracked

PyObject *g_empty_frozenset = nullptr;
PyObject *g_zero = nullptr;
Py_hash_t g_ind_hash = -1;
Py_hash_t g_kind_hash[3] = {-1, -1, -1};
PyObject *g_kind_members[3] = {nullptr, nullptr, nullptr};

bool is_base_kind(int k) { return k == TERM_BASE || k == FORMULA_BASE; }

// Kind of one of our own classes, or -1.
int own_class_kind(PyObject *cls) {
    for (int k = 0; k < N_NODE_KINDS; ++k)
        if (cls == (PyObject *)g_api.classes[k]) return k;
    if (cls == g_api.term_class) return TERM_BASE;
    if (cls == g_api.formula_class) return FORMULA_BASE;
    return -1;
}

// Kind of the nearest of our own classes in the method resolution order.
int kind_for_type(PyTypeObject *t) {
    int k = own_class_kind((PyObject *)t);
    if (k >= 0) return k;
    PyObject *mro = t->tp_mro;
    if (mro && PyTuple_Check(mro)) {
        for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
            k = own_class_kind(PyTuple_GET_ITEM(mro, i));
            if (k >= 0) return k;
        }
    }
    return FORMULA_BASE;
}

bool is_own_class(PyTypeObject *t) { return own_class_kind((PyObject *)t) >= 0; }

// --- hashing ----------------------------------------------------------------

// The interpreter's tuple hash over `items`, without building the tuple.
#if SIZEOF_PY_UHASH_T > 4
constexpr Py_uhash_t XXPRIME_1 = 11400714785074694791ULL;
constexpr Py_uhash_t XXPRIME_2 = 14029467366897019727ULL;
constexpr Py_uhash_t XXPRIME_5 = 2870177450012600261ULL;
inline Py_uhash_t xxrotate(Py_uhash_t x) { return (x << 31) | (x >> 33); }
#else
constexpr Py_uhash_t XXPRIME_1 = 2654435761UL;
constexpr Py_uhash_t XXPRIME_2 = 2246822519UL;
constexpr Py_uhash_t XXPRIME_5 = 374761393UL;
inline Py_uhash_t xxrotate(Py_uhash_t x) { return (x << 13) | (x >> 19); }
#endif

struct TupleHasher {
    Py_uhash_t acc = XXPRIME_5;
    Py_ssize_t len = 0;
    void add(Py_hash_t h) {
        acc += Py_uhash_t(h) * XXPRIME_2;
        acc = xxrotate(acc);
        acc *= XXPRIME_1;
        ++len;
    }
    bool add_object(PyObject *o) {
        Py_hash_t h = PyObject_Hash(o);
        if (h == -1) return false;
        add(h);
        return true;
    }
    Py_hash_t finish() const {
        Py_uhash_t a = acc + (Py_uhash_t(len) ^ (XXPRIME_5 ^ 3527539UL));
        if (a == Py_uhash_t(-1)) return 1546275796;
        return Py_hash_t(a);
    }
};

Py_hash_t hash_sort(PyObject *sort) {
    if (sort == g_api.ind && g_ind_hash != -1) return g_ind_hash;
    return PyObject_Hash(sort);
}

Py_hash_t hash_kind(PyObject *kind) {
    for (int i = 0; i < 3; ++i)
        if (kind == g_kind_members[i]) return g_kind_hash[i];
    return PyObject_Hash(kind);
}

// Hash of (type, fields...) for compound kinds.
Py_hash_t compound_hash(PyTypeObject *type, PyObject *const *items, int n) {
    TupleHasher h;
    h.add(PyObject_Hash((PyObject *)type));
    for (int i = 0; i < n; ++i)
        if (!h.add_object(items[i])) return -1;
    return h.finish();
}

// --- cyclic garbage collection -------------------------------------------------
//
// A node is immutable once built, so it can lie on a reference cycle only if
// something it holds can lead back to it: a mutable object (an instance of a
// Python class, say) or a container holding one.  As the interpreter does for
// its tuples, a node of our own classes is watched by the cyclic collector
// only when it holds something that may take part in a cycle; a node whose
// fields and caches are all closed (see below) is left untracked and costs
// the collector nothing.  Instances of derived classes (which may carry a
// __dict__) are always tracked.  Tracked nodes show the collector their
// fields and caches (node_traverse).

PyObject *node_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds);

// Where the slots of the native base ran out of memory (kit/nothrow.hpp).
constexpr char kBuilding[] = " while building a node";
constexpr char kFreeing[] = " while freeing a node";
constexpr char kHashing[] = " while hashing a node";
constexpr char kComparing[] = " while comparing nodes";
constexpr char kRepr[] = " while getting the repr of a node";
constexpr char kFields[] = " while reading or setting a node's field";
constexpr char kRecord[] = " in a node's record method";
constexpr char kVariables[] = " while collecting variables";

// True when `v` can never lead back to an object built after it: it holds no
// references the collector follows (numbers, strings, sorts), it is a node
// left untracked or a tuple or frozen set that is not tracked (everything in
// it was found closed, by the construction below or by the collector itself),
// or it is one of the module's permanent objects (the VariableKind members and
// the node classes).

inline bool is_closed(PyObject *v) {
    PyTypeObject *tp = Py_TYPE(v);
    // Nodes (only they inherit our tp_new) say so themselves: CLOSED is set
    // on the nodes of our own classes that were left untracked.
    if (tp->tp_new == (slot<node_tp_new, kBuilding>)) return as_node(v)->flags & CLOSED;
    if (!PyType_IS_GC(tp) || (tp->tp_is_gc && !tp->tp_is_gc(v))) return true;  // PyObject_IS_GC, inline
    if (tp == &PyTuple_Type || tp == &PyFrozenSet_Type) return !PyObject_GC_IsTracked(v);
    for (PyObject *k : g_kind_members)
        if (v == k) return true;
    return PyType_Check(v) && own_class_kind(v) >= 0;
}

// is_closed(), or a tracked tuple whose items are all closed: such a tuple is
// untracked here, as the collector would do on its next pass.
inline bool is_closed_field(PyObject *v) {
    if (is_closed(v)) return true;
    if (!PyTuple_CheckExact(v)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
        PyObject *item = PyTuple_GET_ITEM(v, i);
        if (!item || !is_closed(item)) return false;  // (a tuple still being filled stays as it is)
    }
    PyObject_GC_UnTrack(v);
    return true;
}

// Tracks a node allocated untracked unless everything it holds is closed.
void track_if_open(PyObject *self) {
    Node *n = as_node(self);
    if (!(n->flags & ALLOCATED_UNTRACKED)) return;
    n->flags &= std::uint8_t(~ALLOCATED_UNTRACKED);
    bool closed = !n->fv || is_closed_field(n->fv);
    for (int i = 0; closed && i < 4; ++i) closed = !n->f[i] || is_closed_field(n->f[i]);
    if (closed)
        n->flags |= CLOSED;
    else
        PyObject_GC_Track(self);
}

int node_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));  // instances of heap types hold their class
    Node *n = as_node(self);
    Py_VISIT(n->fv);
    for (PyObject *f : n->f) Py_VISIT(f);
    return 0;
}

// Breaks a cycle the collector found: the node loses its fields and counts
// as uninitialised from then on, so no reader can reach the cleared slots.
int node_clear(PyObject *self) {
    Node *n = as_node(self);
    n->kind = UNINIT;
    Py_CLEAR(n->fv);
    for (auto &f : n->f) Py_CLEAR(f);
    return 0;
}

// --- free variables collected at construction ------------------------------

// Accumulates the union of the free variables of an application's arguments
// into a frozen set, reusing a child's cache when it is the whole union.
struct FreeVarUnion {
    PyObject *single = nullptr;  // borrowed: the only contribution so far
    Ref acc;                     // fresh frozenset being filled
    bool closed = true;          // every variable added to `acc` is_closed()

    bool ensure_acc() {
        if (acc) return true;
        acc.reset(PyFrozenSet_New(nullptr));
        if (!acc) return false;
        if (single) {
            if (!add_all(single)) return false;
            single = nullptr;
        }
        return true;
    }
    bool add_all(PyObject *set) {
        Ref it(PyObject_GetIter(set));
        if (!it) return false;
        while (PyObject *item = PyIter_Next(it.get())) {
            if (closed && !is_closed(item)) closed = false;
            int rc = PySet_Add(acc.get(), item);
            Py_DECREF(item);
            if (rc < 0) return false;
        }
        return !PyErr_Occurred();
    }
    bool add_set(PyObject *set) {
        if (PySet_GET_SIZE(set) == 0 && PyAnySet_Check(set)) return true;
        if (!acc && !single && PyFrozenSet_CheckExact(set)) {
            single = set;
            return true;
        }
        if (!ensure_acc()) return false;
        return add_all(set);
    }
    bool add_variable(PyObject *var) {
        if (!ensure_acc()) return false;
        if (closed && !is_closed(var)) closed = false;
        return PySet_Add(acc.get(), var) == 0;
    }
    // Adds free_variables(child).
    bool add_child(PyObject *child) {
        if (PyObject_TypeCheck(child, g_api.node_base)) {
            Node *n = as_node(child);
            bool exact = n->kind < N_NODE_KINDS && Py_TYPE(child) == g_api.classes[n->kind];
            if (exact) {
                switch (n->kind) {
                    case VARIABLE: return add_variable(child);
                    case CONSTANT: return true;
                    case FUNCTION_APP:
                    case PREDICATE_APP:
                    case EQUALITY: return add_set(n->fv);
                    default: break;
                }
            }
        }
        Ref fv(free_variables(child));
        if (!fv) return false;
        if (PySet_GET_SIZE(fv.get()) == 0) return true;
        if (!ensure_acc()) return false;
        return add_all(fv.get());
    }
    // Adds the free variables of every element of an argument sequence.
    bool add_children(PyObject *args) {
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

void raise_invalid(PyObject *msg) {
    if (!msg) return;
    PyErr_SetObject(g_imports.invalid_formula_error, msg);
    Py_DECREF(msg);
}

// Returns 1 when `value < 0`, 0 when not, -1 on error.
int is_negative(PyObject *value) { return PyObject_RichCompareBool(value, g_zero, Py_LT); }

// Validation shared by FunctionApp and PredicateApp.  `what` is "Function"
// or "Predicate", `node_name` the class name used in the count message.
bool check_application(PyObject *sym, PyObject *arity, PyObject *args, const char *what, const char *node_name,
                       const char *var_class) {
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
    int neg = is_negative(arity);
    if (neg < 0) return false;
    if (neg) {
        raise_invalid(PyUnicode_FromFormat("%s arity must be non-negative, got %S.", what, arity));
        return false;
    }
    Py_ssize_t count = PyObject_Size(args);
    if (count < 0) return false;
    int differs;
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
    bool untracked = own && PyType_IS_GC(type) && type->tp_basicsize == sizeof(Node);
    PyObject *self = untracked ? reinterpret_cast<PyObject *>(PyObject_GC_New(Node, type)) : type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Node *n = as_node(self);
    n->hash = -1;
    n->fv = nullptr;
    for (auto &f : n->f) f = nullptr;
    n->kind = UNINIT;
    n->flags = untracked ? ALLOCATED_UNTRACKED : 0;
    return self;
}

inline void set_field(Node *n, int slot, PyObject *v) {
    Py_INCREF(v);
    n->f[slot] = v;
}

// Validates the constructor values of `kind` (indexed like the kind's
// parameters) and fills `self`.  On failure `self` stays uninitialised.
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
            set_field(n, SORT, v[2]);
            set_field(n, VAR_ID, v[0]);
            set_field(n, VAR_KIND, v[1]);
            break;
        }
        case CONSTANT: {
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
            Py_hash_t h = compound_hash(type, v, func ? 4 : 3);
            if (h == -1) return false;
            FreeVarUnion u;
            if (!u.add_children(v[2])) return false;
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
            if (!u.add_child(v[0]) || !u.add_child(v[1])) return false;
            PyObject *fv = u.result();
            if (!fv) return false;
            set_field(n, LEFT, v[0]);
            set_field(n, RIGHT, v[1]);
            n->hash = h;
            n->fv = fv;
            break;
        }
        case NOT: {
            Py_hash_t h = compound_hash(type, v, 1);
            if (h == -1) return false;
            set_field(n, OPERAND, v[0]);
            n->hash = h;
            break;
        }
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
    n->kind = std::uint8_t(kind);
    track_if_open(self);
    return true;
}

// Matches positional and keyword arguments to the kind's parameters, the way
// a generated record initialiser does, filling defaults.  Values are borrowed.
bool bind_params(int kind, PyObject *const *pos, Py_ssize_t npos, PyObject *const *kwnames_arr,
                 PyObject *const *kwvals, Py_ssize_t nkw, PyObject **out) {
    const KindSpec &ks = kSpecs[kind];
    int npositional = 0;
    for (int i = 0; i < ks.nparams; ++i)
        if (!ks.params[i].kwonly) ++npositional;
    for (int i = 0; i < ks.nparams; ++i) out[i] = nullptr;
    if (npos > npositional) {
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
        if (out[found]) {
            PyErr_Format(PyExc_TypeError, "%s.__init__() got multiple values for argument '%s'", ks.name,
                         ks.params[found].name);
            return false;
        }
        out[found] = kwvals[j];
    }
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

int node_tp_init(PyObject *self, PyObject *args, PyObject *kwds);
bool run_derived_post_init(PyObject *self);

PyObject *node_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    if (type == g_api.node_base) {
        PyErr_SetString(PyExc_TypeError, "cannot create '_Node' instances");
        return nullptr;
    }
    int own = own_class_kind((PyObject *)type);
    PyObject *self = alloc_node(type, own >= 0);
    if (!self) return nullptr;
    if (type->tp_init == (slot<node_tp_init, kBuilding>)) {
        // The usual case: construct right away; the tp_init call that
        // follows from type.__call__ then has nothing left to do.
        if (!init_from_tuple(self, own >= 0 ? own : kind_for_type(type), args, kwds) ||
            (own < 0 && !run_derived_post_init(self))) {
            Py_DECREF(self);
            return nullptr;
        }
        as_node(self)->flags |= INIT_DONE_IN_NEW;
    }
    return self;
}

int node_tp_init(PyObject *self, PyObject *args, PyObject *kwds) {
    Node *n = as_node(self);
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
    return init_from_tuple(self, kind_for_type(Py_TYPE(self)), args, kwds) && run_derived_post_init(self) ? 0 : -1;
}

// Fast construction through the vectorcall protocol (used where the
// interpreter's metaclass supports it).
PyObject *node_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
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

PyObject *construct(int kind, PyObject *const *vals) {
    PyObject *self = alloc_node(g_api.classes[kind], true);
    if (!self) return nullptr;
    if (!init_fields(self, kind, vals)) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

// --- deallocation -------------------------------------------------------------

// Whether dropping `o` frees a node, or a tuple that frees one, in turn:
// only then can a chain of deallocations start here.
bool frees_more_nodes(PyObject *o) {
    if (Py_REFCNT(o) > 1) return false;
    if (Py_TYPE(o) == &PyTuple_Type) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i) {
            PyObject *item = PyTuple_GET_ITEM(o, i);
            if (item && Py_REFCNT(item) == 1 && (Py_TYPE(item)->tp_new == (slot<node_tp_new, kBuilding>) || PyTuple_CheckExact(item)))
                return true;
        }
        return false;
    }
    return Py_TYPE(o)->tp_new == (slot<node_tp_new, kBuilding>);
}

void node_dealloc(PyObject *self) {
    // Reached through the interpreter's subtype deallocation of our (heap)
    // classes.  The fields are dropped through release_flat, so freeing a
    // deep tree nests no deeper than one node, whatever the thread's stack.
    // (The free-variable cache holds only variables: no chain starts there.)
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Node *n = as_node(self);
    Py_CLEAR(n->fv);
    for (auto &f : n->f) {
        PyObject *v = std::exchange(f, nullptr);
        if (v && frees_more_nodes(v))
            release_flat(v);
        else
            Py_XDECREF(v);
    }
    tp->tp_free(self);
    Py_DECREF(tp);
}

// --- attribute guard ------------------------------------------------------------

int field_index(int kind, PyObject *name) {
    if (kind == UNINIT || !PyUnicode_Check(name)) return -1;
    const KindSpec &ks = kSpecs[kind];
    for (int i = 0; i < ks.nfields; ++i)
        if (PyUnicode_CompareWithASCIIString(name, ks.fields[i].name) == 0) return i;
    return -1;
}

int guarded_setattr(PyObject *self, PyObject *name, PyObject *value) {
    PyTypeObject *tp = Py_TYPE(self);
    int kind = as_node(self)->kind;
    if (kind == UNINIT) kind = kind_for_type(tp);
    if (is_own_class(tp) || field_index(kind, name) >= 0) {
        if (value)
            PyErr_Format(g_imports.frozen_instance_error, "cannot assign to field %R", name);
        else
            PyErr_Format(g_imports.frozen_instance_error, "cannot delete field %R", name);
        return -1;
    }
    return PyObject_GenericSetAttr(self, name, value);
}

// __setattr__ / __delattr__ live in the class dictionaries of Term and
// Formula (like those of a frozen record), so that object.__setattr__ still
// works for derived records that store their fields in a __dict__.
PyObject *node_setattr_method(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 3 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__setattr__ expected a node, a name and a value");
        return nullptr;
    }
    if (guarded_setattr(args[0], args[1], args[2]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *node_delattr_method(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__delattr__ expected a node and a name");
        return nullptr;
    }
    if (guarded_setattr(args[0], args[1], nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef setattr_def = {"__setattr__", (PyCFunction)(void (*)())slot<node_setattr_method, kFields>, METH_FASTCALL,
                           nullptr};
PyMethodDef delattr_def = {"__delattr__", (PyCFunction)(void (*)())slot<node_delattr_method, kFields>, METH_FASTCALL,
                           nullptr};

// A C function installed as a method of a class made at run time.
bool add_method(PyObject *ns, PyMethodDef *def) {
    PyObject *fn = PyCFunction_New(def, nullptr);
    if (!fn) return false;
    PyObject *meth = PyInstanceMethod_New(fn);
    Py_DECREF(fn);
    if (!meth) return false;
    int rc = PyDict_SetItemString(ns, def->ml_name, meth);
    Py_DECREF(meth);
    return rc == 0;
}

// --- hashing, equality ---------------------------------------------------------

Py_hash_t node_hash(PyObject *self) {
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

PyObject *node_richcompare(PyObject *a, PyObject *b, int op);

// Node pair whose fields can be compared here rather than through the
// interpreter: same class, equality not overridden, both initialised.
inline bool comparable_here(PyObject *x, PyObject *y) {
    return Py_TYPE(x) == Py_TYPE(y) && Py_TYPE(x)->tp_richcompare == (slot<node_richcompare, kComparing>) &&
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
struct PairHash {
    size_t operator()(const std::pair<PyObject *, PyObject *> &p) const {
        return std::hash<void *>()(p.first) * 31u ^ std::hash<void *>()(p.second);
    }
};

int nodes_equal(PyObject *a, PyObject *b) {
    constexpr size_t kMemoAfter = 4096;  // finished pairs before the memo starts
    Ticker ticker(4096);  // a comparison of large trees looks for signals as it goes
    std::vector<EqFrame> stack;
    std::unordered_set<std::pair<PyObject *, PyObject *>, PairHash> equal_pairs;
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

PyObject *node_richcompare(PyObject *a, PyObject *b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    if (op == Py_NE && Py_TYPE(a)->tp_richcompare != (slot<node_richcompare, kComparing>)) {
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

// --- text form -----------------------------------------------------------------

bool append_utf8(std::string &out, PyObject *str) {
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(str, &size);
    if (!s) return false;
    out.append(s, size_t(size));
    return true;
}

// The repr of a node is built into one buffer.  A tree that shares
// subtrees (a DAG) can stand for a text far longer than memory: once the
// buffer passes a size worth a look, the whole text is measured (each
// shared object once) and MemoryError names its length when it would not
// fit, instead of the build running on until memory is gone.
struct ReprText {
    PyObject *root;
    std::string out;
    bool measured = false;
};

PyObject *node_repr(PyObject *self);

bool is_native_repr(PyObject *o) {
    return PyObject_TypeCheck(o, g_api.node_base) && Py_TYPE(o)->tp_repr == (slot<node_repr, kRepr>) &&
           as_node(o)->kind != UNINIT;
}

double utf8_length(PyObject *str) {
    Py_ssize_t size;
    return PyUnicode_AsUTF8AndSize(str, &size) ? double(size) : -1;
}

// The length of the text append_repr writes for `o` (-1 with an exception
// set); objects met again are looked up in `memo`.
double repr_length(PyObject *o, std::unordered_map<PyObject *, double> &memo) {
    StackGuard guard(" while getting the repr of a node");
    if (!guard) return -1;
    if (Py_REFCNT(o) > 1) {
        auto it = memo.find(o);
        if (it != memo.end()) return it->second;
    }
    double n;
    if (is_native_repr(o)) {
        Ref qual(PyType_GetQualName(Py_TYPE(o)));
        n = qual ? utf8_length(qual.get()) : -1;
        if (n < 0) return -1;
        const KindSpec &ks = kSpecs[as_node(o)->kind];
        n += 2;  // the parentheses
        for (int i = 0; i < ks.nfields; ++i) {
            double f = repr_length(as_node(o)->f[ks.fields[i].slot], memo);
            if (f < 0) return -1;
            n += (i ? 2 : 0) + double(std::strlen(ks.fields[i].name)) + 1 + f;
        }
    } else if (PyTuple_CheckExact(o)) {
        Py_ssize_t k = PyTuple_GET_SIZE(o);
        n = 2 + (k == 1 ? 1 : 0) + (k > 1 ? 2 * double(k - 1) : 0);
        for (Py_ssize_t i = 0; i < k; ++i) {
            double f = repr_length(PyTuple_GET_ITEM(o, i), memo);
            if (f < 0) return -1;
            n += f;
        }
    } else {
        Ref r(PyObject_Repr(o));
        n = r ? utf8_length(r.get()) : -1;
        if (n < 0) return -1;
    }
    if (Py_REFCNT(o) > 1) memo.emplace(o, n);
    return n;
}

bool append_utf8(ReprText &t, PyObject *str) {
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(str, &size);
    if (!s) return false;
    t.out.append(s, size_t(size));
    if (t.measured || t.out.size() <= kSmallRequest) return true;
    t.measured = true;
    std::unordered_map<PyObject *, double> memo;
    double n = repr_length(t.root, memo);
    if (n < 0 || !text_fits(n, "the repr of this node")) return false;
    t.out.reserve(std::size_t(n));
    return true;
}

bool repr_into(PyObject *self, ReprText &t);

bool append_repr(PyObject *o, ReprText &t) {
    if (is_native_repr(o)) return repr_into(o, t);
    if (PyTuple_CheckExact(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        t.out += '(';
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) t.out += ", ";
            if (!append_repr(PyTuple_GET_ITEM(o, i), t)) return false;
        }
        if (n == 1) t.out += ',';
        t.out += ')';
        return true;
    }
    Ref r(PyObject_Repr(o));
    return r && append_utf8(t, r.get());
}

// The text of a large tree is long work: it looks for signals as it goes.
Ticker repr_ticker;

bool repr_into(PyObject *self, ReprText &t) {
    StackGuard guard(" while getting the repr of a node");
    if (!guard || !repr_ticker.tick()) return false;
    Ref qual(PyType_GetQualName(Py_TYPE(self)));
    if (!qual || !append_utf8(t, qual.get())) return false;
    t.out += '(';
    const KindSpec &ks = kSpecs[as_node(self)->kind];
    for (int i = 0; i < ks.nfields; ++i) {
        if (i) t.out += ", ";
        t.out += ks.fields[i].name;
        t.out += '=';
        if (!append_repr(as_node(self)->f[ks.fields[i].slot], t)) return false;
    }
    t.out += ')';
    return true;
}

PyObject *node_repr(PyObject *self) {
    if (as_node(self)->kind == UNINIT) {
        PyErr_Format(PyExc_AttributeError, "'%s' object is not initialised", morvane::type_name(self));
        return nullptr;
    }
    ReprText t{self};
    if (!repr_into(self, t)) return nullptr;
    return PyUnicode_DecodeUTF8(t.out.data(), Py_ssize_t(t.out.size()), "surrogatepass");
}

// --- pickling / copying ------------------------------------------------------------

PyObject *g_rebuild = nullptr;  // morvane.core.ast._rebuild
PyObject *g_dataclass_fields = nullptr;  // dataclasses.fields

// A derived record may add fields of its own: puts the value of every field
// its __init__ takes into `kwargs`, where not there already.
bool add_derived_fields(PyObject *self, PyObject *kwargs) {
    Ref fields(PyObject_CallOneArg(g_dataclass_fields, (PyObject *)Py_TYPE(self)));
    Ref iter(fields ? PyObject_GetIter(fields.get()) : nullptr);
    if (!iter) return false;
    while (PyObject *item = PyIter_Next(iter.get())) {
        Ref field(item);
        Ref name(PyObject_GetAttrString(item, "name"));
        Ref init(name ? PyObject_GetAttrString(item, "init") : nullptr);
        int in_init = init ? PyObject_IsTrue(init.get()) : -1;
        int present = in_init > 0 ? PyDict_Contains(kwargs, name.get()) : 0;
        if (in_init < 0 || present < 0) return false;
        if (!in_init || present) continue;
        Ref value(PyObject_GetAttr(self, name.get()));
        if (!value || PyDict_SetItem(kwargs, name.get(), value.get()) < 0) return false;
    }
    return !PyErr_Occurred();
}

PyObject *node_reduce(PyObject *self, PyObject *) {
    Node *n = as_node(self);
    if (n->kind == UNINIT) {
        PyErr_Format(PyExc_TypeError, "cannot pickle an uninitialised '%s'", morvane::type_name(self));
        return nullptr;
    }
    const KindSpec &ks = kSpecs[n->kind];
    Ref kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    for (int i = 0; i < ks.nparams; ++i) {
        const char *name = ks.params[i].name;
        // FunctionApp's sort always follows return_sort.
        if (n->kind == FUNCTION_APP && ks.params[i].kwonly) continue;
        int fi = -1;
        for (int j = 0; j < ks.nfields; ++j)
            if (std::string(ks.fields[j].name) == name) fi = j;
        if (fi < 0) continue;
        if (PyDict_SetItemString(kwargs.get(), name, n->f[ks.fields[fi].slot]) < 0) return nullptr;
    }
    if (!is_own_class(Py_TYPE(self)) && !add_derived_fields(self, kwargs.get())) return nullptr;
    PyObject *state = Py_None;
    Ref dict;
    if (Py_TYPE(self)->tp_dictoffset) {
        dict.reset(PyObject_GetAttrString(self, "__dict__"));
        if (!dict) PyErr_Clear();
        else if (PyDict_Check(dict.get()) && PyDict_GET_SIZE(dict.get()) > 0) state = dict.get();
    }
    return Py_BuildValue("O(OO)O", g_rebuild, (PyObject *)Py_TYPE(self), kwargs.get(), state);
}

PyMethodDef node_methods[] = {
    {"__reduce__", slot<node_reduce, kRecord>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// --- field access ---------------------------------------------------------------

// Field descriptors read the slot named by their FieldSpec (closure);
// the two caches use the pseudo-slots below.
constexpr int HASH_CACHE = -1, FREE_VARS = -2;
const FieldSpec kHashCache = {"_hash_cache", HASH_CACHE, T_INT};
const FieldSpec kFreeVars = {"_free_vars", FREE_VARS, T_VARSET};

PyObject *get_field(PyObject *self, void *closure) {
    auto *fa = static_cast<const FieldSpec *>(closure);
    Node *n = as_node(self);
    PyObject *v = nullptr;
    if (fa->slot >= 0)
        v = n->f[fa->slot];  // also while a derived record's __init__ sets the fields
    else if (fa->slot == HASH_CACHE && n->kind < N_NODE_KINDS && kSpecs[n->kind].cached_hash)
        return PyLong_FromSsize_t(n->hash);
    else if (fa->slot == FREE_VARS && n->kind != UNINIT)
        v = n->fv;
    if (!v) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", morvane::type_name(self),
                     fa->name);
        return nullptr;
    }
    Py_INCREF(v);
    return v;
}

// Whether `fa` is a field of the node kind `kind` (by name and slot).
bool has_field(int kind, const FieldSpec *fa) {
    const KindSpec &ks = kSpecs[kind];
    for (int i = 0; i < ks.nfields; ++i)
        if (ks.fields[i].slot == fa->slot && std::strcmp(ks.fields[i].name, fa->name) == 0) return true;
    return false;
}

// Fields accept a value only while the node is not yet built: the generated
// __init__ of a derived record sets them one by one (with the base object's
// attribute setter) before it runs __post_init__, which validates them and
// completes the node.  Afterwards they are frozen like the rest of the node.
int set_field_descr(PyObject *self, PyObject *value, void *closure) {
    auto *fa = static_cast<const FieldSpec *>(closure);
    Node *n = as_node(self);
    if (n->kind != UNINIT || fa->slot < 0 || !value) {
        PyErr_Format(g_imports.frozen_instance_error, value ? "cannot assign to field '%s'" : "cannot delete field '%s'",
                     fa->name);
        return -1;
    }
    if (!has_field(kind_for_type(Py_TYPE(self)), fa)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no field '%s'", morvane::type_name(self), fa->name);
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(n->f[fa->slot], value);
    return 0;
}

// Getset definitions must outlive the descriptors made from them.
std::vector<PyGetSetDef> *g_getsets = nullptr;

bool add_descriptor(PyObject *ns, const FieldSpec &fa) {
    g_getsets->push_back(
        {fa.name, slot<get_field, kFields>, slot<set_field_descr, kFields>, nullptr, const_cast<FieldSpec *>(&fa)});
    PyObject *d = PyDescr_NewGetSet(g_api.node_base, &g_getsets->back());
    if (!d) return false;
    int rc = PyDict_SetItemString(ns, fa.name, d);
    Py_DECREF(d);
    return rc == 0;
}

// --- record semantics ------------------------------------------------------------

PyObject *g_s_post_init = nullptr;  // "__post_init__"
PyObject *g_post_init_fn = nullptr;  // the native __post_init__ (a builtin function)
PyObject *g_dataclass_replace = nullptr;  // dataclasses.replace

// Builds a node whose fields were set one by one: the values are taken out of
// the slots and handed to the construction, which validates them, sets them
// anew and fills the caches.  On failure the slots keep their values.
bool complete_from_fields(PyObject *self) {
    int kind = kind_for_type(Py_TYPE(self));
    const KindSpec &ks = kSpecs[kind];
    Node *n = as_node(self);
    PyObject *vals[5];
    for (int i = 0; i < ks.nparams; ++i) {
        vals[i] = nullptr;
        for (int j = 0; j < ks.nfields; ++j)
            if (std::strcmp(ks.fields[j].name, ks.params[i].name) == 0) vals[i] = n->f[ks.fields[j].slot];
        if (!vals[i]) {
            PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", morvane::type_name(self),
                         ks.params[i].name);
            return false;
        }
    }
    PyObject *held[4];
    for (int i = 0; i < 4; ++i) held[i] = std::exchange(n->f[i], nullptr);
    bool ok = init_fields(self, kind, vals);
    for (int i = 0; i < 4; ++i) {
        if (ok)
            Py_XDECREF(held[i]);
        else
            n->f[i] = held[i];
    }
    return ok;
}

// __post_init__(self): the construction hook.  The constructors of the node
// classes do its work themselves; called on a node whose fields a derived
// record's __init__ has set, it completes that node.  A complete node is left
// as it is.
PyObject *node_post_init(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 1 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__post_init__ expected a node");
        return nullptr;
    }
    if (as_node(args[0])->kind == UNINIT && !complete_from_fields(args[0])) return nullptr;
    Py_RETURN_NONE;
}

// A derived class may override the construction hook; the constructor runs
// the override once the node is built (its call of the base hook then finds
// nothing left to do).
bool run_derived_post_init(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    if (is_own_class(tp)) return true;
    Ref hook(PyObject_GetAttr((PyObject *)tp, g_s_post_init));
    if (!hook) return false;
    if (hook.get() == g_post_init_fn) return true;
    Ref r(PyObject_CallMethodNoArgs(self, g_s_post_init));
    return bool(r);
}

// __replace__(self, /, **changes), as frozen records have it (copy.replace).
PyObject *node_replace(PyObject *, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs != 1) {
        PyErr_SetString(PyExc_TypeError, "__replace__() takes the node and keyword arguments only");
        return nullptr;
    }
    return PyObject_Vectorcall(g_dataclass_replace, args, 1, kwnames);
}

PyMethodDef post_init_def = {"__post_init__", (PyCFunction)(void (*)())slot<node_post_init, kBuilding>, METH_FASTCALL,
                             "Validates the fields and fills the caches of a node whose fields were set one by one."};
PyMethodDef replace_def = {"__replace__", (PyCFunction)(void (*)())slot<node_replace, kBuilding>,
                           METH_FASTCALL | METH_KEYWORDS,
                           "A new node like this one with the given fields changed."};

// The declared type of a field, for the record description (new reference).
PyObject *field_type(FieldType t) {
    switch (t) {
        case T_SORT: return Py_NewRef(g_imports.sort_class);
        case T_INT: return Py_NewRef((PyObject *)&PyLong_Type);
        case T_KIND: return Py_NewRef(g_api.variable_kind);
        case T_STR: return Py_NewRef((PyObject *)&PyUnicode_Type);
        case T_SYMBOL: {  // Union[str, Any]: a name, or a predicate or function variable
            Ref typing(PyImport_ImportModule("typing"));
            Ref any(typing ? PyObject_GetAttrString(typing.get(), "Any") : nullptr);
            Ref uni(typing ? PyObject_GetAttrString(typing.get(), "Union") : nullptr);
            Ref members(any && uni ? PyTuple_Pack(2, (PyObject *)&PyUnicode_Type, any.get()) : nullptr);
            return members ? PyObject_GetItem(uni.get(), members.get()) : nullptr;
        }
        case T_TERMS: {  // tuple[Term, ...]
            Ref members(PyTuple_Pack(2, g_api.term_class, Py_Ellipsis));
            return members ? Py_GenericAlias((PyObject *)&PyTuple_Type, members.get()) : nullptr;
        }
        case T_TERM: return Py_NewRef(g_api.term_class);
        case T_FORMULA: return Py_NewRef(g_api.formula_class);
        case T_VARIABLE: return Py_NewRef((PyObject *)g_api.classes[VARIABLE]);
        case T_VARSET: return Py_GenericAlias((PyObject *)&PyFrozenSet_Type, (PyObject *)g_api.classes[VARIABLE]);
    }
    return nullptr;
}

PyObject *param_default(int dflt) {
    switch (dflt) {
        case DEFAULT_IND: return g_api.ind;
        case DEFAULT_INDIVIDUAL: return g_api.kind_individual;
        default: return nullptr;
    }
}

// The shadow record of a class (see kit/native_record.hpp): the class's own fields
// in field order (`sort` belongs to Term), then its caches.
PyObject *make_shadow(int kind, PyObject *shadow_base) {
    const KindSpec &ks = kSpecs[kind];
    std::vector<const FieldSpec *> own;
    for (int i = 0; i < ks.nfields; ++i)
        if (kind == TERM_BASE || std::strcmp(ks.fields[i].name, "sort") != 0) own.push_back(&ks.fields[i]);
    std::size_t n_plain = own.size();
    if (kind < N_NODE_KINDS && ks.cached_hash) {
        own.push_back(&kHashCache);
        if (kind == FUNCTION_APP || kind == PREDICATE_APP || kind == EQUALITY) own.push_back(&kFreeVars);
    }
    std::vector<Ref> types;
    std::vector<record::FieldDef> defs;
    for (std::size_t i = 0; i < own.size(); ++i) {
        types.emplace_back(field_type(own[i]->type));
        if (!types.back()) return nullptr;
        record::FieldDef d{own[i]->name, types.back().get()};
        d.cache = i >= n_plain;
        for (int j = 0; j < ks.nparams; ++j)
            if (std::strcmp(ks.params[j].name, own[i]->name) == 0) {
                d.dflt = param_default(ks.params[j].dflt);
                d.kw_only = ks.params[j].kwonly;
            }
        defs.push_back(d);
    }
    return record::shadow(ks.name, shadow_base, defs.data(), int(defs.size()));
}

// The names of a class's own fields and caches, as a slotted record lists
// them in __slots__ (records derived with slots=True must not make slots of
// their own for these names).
PyObject *own_field_names(PyObject *shadow) {
    Ref annotations(PyObject_GetAttrString(shadow, "__annotations__"));
    return annotations ? PySequence_Tuple(annotations.get()) : nullptr;
}

// `class <name>(base)` of kind `kind`; `shadow_base` is the shadow record of
// the base (NULL for Term and Formula), and *shadow receives this class's.
PyObject *make_class(PyObject *metaclass, int kind, PyObject *base, PyObject *shadow_base, Ref *shadow) {
    const KindSpec &ks = kSpecs[kind];
    Ref ns(PyDict_New());
    if (!ns) return nullptr;
    Ref slots(PyTuple_New(0));
    Ref doc(PyUnicode_FromString(ks.doc));
    if (!slots || !doc || PyDict_SetItemString(ns.get(), "__slots__", slots.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__doc__", doc.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__module__", Ref(PyUnicode_FromString("morvane.core.ast")).get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", Ref(PyUnicode_FromString(ks.name)).get()) < 0)
        return nullptr;
    // Field descriptors.  `sort` lives on Term and is inherited by terms.
    Ref match_args(PyList_New(0));
    for (int i = 0; i < ks.nfields; ++i) {
        if (kind != TERM_BASE && std::string(ks.fields[i].name) == "sort") continue;
        if (!add_descriptor(ns.get(), ks.fields[i])) return nullptr;
    }
    for (int i = 0; i < ks.nparams; ++i) {
        if (ks.params[i].kwonly) continue;
        Ref s(PyUnicode_FromString(ks.params[i].name));
        if (!s || PyList_Append(match_args.get(), s.get()) < 0) return nullptr;
    }
    if (is_base_kind(kind)) {
        if (!add_method(ns.get(), &setattr_def) || !add_method(ns.get(), &delattr_def) ||
            !add_method(ns.get(), &replace_def))
            return nullptr;
        Ref hook(PyInstanceMethod_New(g_post_init_fn));
        if (!hook || PyDict_SetItem(ns.get(), g_s_post_init, hook.get()) < 0) return nullptr;
    }
    Ref ma(PyList_AsTuple(match_args.get()));
    if (!ma || PyDict_SetItemString(ns.get(), "__match_args__", ma.get()) < 0) return nullptr;
    if (kind < N_NODE_KINDS && ks.cached_hash) {
        if (!add_descriptor(ns.get(), kHashCache)) return nullptr;
        if (kind == FUNCTION_APP || kind == PREDICATE_APP || kind == EQUALITY)
            if (!add_descriptor(ns.get(), kFreeVars)) return nullptr;
    }
    // What the record facility reads: the fields (inherited ones first) and
    // the parameters of a frozen record.
    shadow->reset(make_shadow(kind, shadow_base));
    if (!*shadow || !record::describe(ns.get(), shadow->get())) return nullptr;
    Ref name(PyUnicode_FromString(ks.name));
    Ref bases(PyTuple_Pack(1, base));
    if (!name || !bases) return nullptr;
    Ref cls(PyObject_CallFunctionObjArgs(metaclass, name.get(), bases.get(), ns.get(), nullptr));
    if (!cls) return nullptr;
    // The class was made without slots of its own (the fields live in the
    // native layout); from now on __slots__ names its fields, as it would
    // for a slotted record.
    Ref names(own_field_names(shadow->get()));
    if (!names || PyObject_SetAttrString(cls.get(), "__slots__", names.get()) < 0) return nullptr;
    // Direct construction through vectorcall where the metaclass allows it.
    reinterpret_cast<PyTypeObject *>(cls.get())->tp_vectorcall = slot<node_vectorcall, kBuilding>;
    return cls.release();
}

PyType_Slot node_slots[] = {
    {Py_tp_doc, (void *)"Native layout shared by all formula nodes."},
    {Py_tp_new, (void *)slot<node_tp_new, kBuilding>},
    {Py_tp_init, (void *)slot<node_tp_init, kBuilding>},
    {Py_tp_dealloc, (void *)slot<node_dealloc, kFreeing>},
    {Py_tp_traverse, (void *)slot<node_traverse, kFreeing>},
    {Py_tp_clear, (void *)slot<node_clear, kFreeing>},
    {Py_tp_hash, (void *)slot<node_hash, kHashing>},
    {Py_tp_richcompare, (void *)slot<node_richcompare, kComparing>},
    {Py_tp_repr, (void *)slot<node_repr, kRepr>},
    {Py_tp_methods, (void *)node_methods},
    {0, nullptr},
};

PyType_Spec node_spec = {
    "morvane.core.ast._Node",
    sizeof(Node),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    node_slots,
};

PyObject *rebuild(PyObject *, PyObject *args) {
    PyObject *cls, *kwargs, *state = Py_None;
    if (!PyArg_ParseTuple(args, "OO!|O:_rebuild", &cls, &PyDict_Type, &kwargs, &state)) return nullptr;
    Ref empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyObject_Call(cls, empty.get(), kwargs);
}

PyMethodDef rebuild_def = {"_rebuild", slot<rebuild, kBuilding>, METH_VARARGS,
                           "Rebuilds a node from its constructor keywords."};

}  // namespace

// --- public entry points -------------------------------------------------------------

void raise_invalid_type(const char *prefix, PyObject *obj) {
    Ref type_repr(PyObject_Repr((PyObject *)Py_TYPE(obj)));
    if (!type_repr) return;
    raise_invalid(PyUnicode_FromFormat("%s%U", prefix, type_repr.get()));
}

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
PyObject *make_binary(int kind, PyObject *left, PyObject *right) {
    PyObject *v[2] = {left, right};
    return construct(kind, v);
}
PyObject *make_not(PyObject *operand) { return construct(NOT, &operand); }
PyObject *make_quantifier(int kind, PyObject *variable, PyObject *body) {
    PyObject *v[2] = {variable, body};
    return construct(kind, v);
}

bool init_node_types(PyObject *module) {
    g_getsets = new std::vector<PyGetSetDef>();
    g_getsets->reserve(64);  // descriptors keep pointers into this vector

    Ref abc(PyImport_ImportModule("abc"));
    Ref enum_mod(PyImport_ImportModule("enum"));
    Ref dataclasses(PyImport_ImportModule("dataclasses"));
    Ref exceptions(PyImport_ImportModule("morvane.core.exceptions"));
    Ref sorts(PyImport_ImportModule("morvane.core.sorts"));
    if (!abc || !enum_mod || !dataclasses || !exceptions || !sorts) return false;
    g_imports.invalid_formula_error = PyObject_GetAttrString(exceptions.get(), "InvalidFormulaError");
    g_imports.frozen_instance_error = PyObject_GetAttrString(dataclasses.get(), "FrozenInstanceError");
    g_imports.sort_class = PyObject_GetAttrString(sorts.get(), "Sort");
    g_api.ind = PyObject_GetAttrString(sorts.get(), "Ind");
    if (!g_imports.invalid_formula_error || !g_imports.frozen_instance_error || !g_imports.sort_class || !g_api.ind)
        return false;
    if (PyModule_AddObjectRef(module, "Sort", g_imports.sort_class) < 0 ||
        PyModule_AddObjectRef(module, "Ind", g_api.ind) < 0 ||
        PyModule_AddObjectRef(module, "InvalidFormulaError", g_imports.invalid_formula_error) < 0)
        return false;
    g_ind_hash = PyObject_Hash(g_api.ind);
    if (g_ind_hash == -1) return false;

    g_empty_frozenset = PyFrozenSet_New(nullptr);
    g_zero = PyLong_FromLong(0);
    if (!g_empty_frozenset || !g_zero) return false;
    PyObject_GC_UnTrack(g_empty_frozenset);  // empty, so closed (see is_closed)

    // VariableKind: an enumeration whose values are the members' names.
    {
        Ref enum_cls(PyObject_GetAttrString(enum_mod.get(), "Enum"));
        Ref members(Py_BuildValue("[(ss)(ss)(ss)]", "INDIVIDUAL", "INDIVIDUAL", "PREDICATE", "PREDICATE",
                                  "FUNCTION", "FUNCTION"));
        Ref kwargs(Py_BuildValue("{ssss}", "module", "morvane.core.ast", "qualname", "VariableKind"));
        Ref args(Py_BuildValue("(sO)", "VariableKind", members.get()));
        if (!enum_cls || !members || !kwargs || !args) return false;
        g_api.variable_kind = PyObject_Call(enum_cls.get(), args.get(), kwargs.get());
        if (!g_api.variable_kind) return false;
        if (PyObject_SetAttrString(g_api.variable_kind, "__doc__",
                                   Ref(PyUnicode_FromString("Distinguishes variable usage in logic expressions."))
                                       .get()) < 0)
            return false;
        const char *names[3] = {"INDIVIDUAL", "PREDICATE", "FUNCTION"};
        for (int i = 0; i < 3; ++i) {
            g_kind_members[i] = PyObject_GetAttrString(g_api.variable_kind, names[i]);
            if (!g_kind_members[i]) return false;
            g_kind_hash[i] = PyObject_Hash(g_kind_members[i]);
            if (g_kind_hash[i] == -1) return false;
        }
        g_api.kind_individual = g_kind_members[0];
        if (PyModule_AddObjectRef(module, "VariableKind", g_api.variable_kind) < 0) return false;
    }

    g_api.node_base = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&node_spec));
    if (!g_api.node_base) return false;

    g_s_post_init = PyUnicode_InternFromString("__post_init__");
    g_post_init_fn = PyCFunction_NewEx(&post_init_def, nullptr, Ref(PyUnicode_FromString("morvane.core.ast")).get());
    g_dataclass_replace = PyObject_GetAttrString(dataclasses.get(), "replace");
    g_dataclass_fields = PyObject_GetAttrString(dataclasses.get(), "fields");
    if (!g_s_post_init || !g_post_init_fn || !g_dataclass_replace || !g_dataclass_fields) return false;

    Ref abcmeta(PyObject_GetAttrString(abc.get(), "ABCMeta"));
    if (!abcmeta) return false;
    Ref term_shadow, formula_shadow, shadow;
    g_api.term_class = make_class(abcmeta.get(), TERM_BASE, (PyObject *)g_api.node_base, nullptr, &term_shadow);
    if (!g_api.term_class) return false;
    g_api.formula_class =
        make_class(abcmeta.get(), FORMULA_BASE, (PyObject *)g_api.node_base, nullptr, &formula_shadow);
    if (!g_api.formula_class) return false;
    if (PyModule_AddObjectRef(module, "Term", g_api.term_class) < 0 ||
        PyModule_AddObjectRef(module, "Formula", g_api.formula_class) < 0)
        return false;
    for (int k = 0; k < N_NODE_KINDS; ++k) {
        bool term = k <= FUNCTION_APP;
        PyObject *base = term ? g_api.term_class : g_api.formula_class;
        PyObject *cls = make_class(abcmeta.get(), k, base, (term ? term_shadow : formula_shadow).get(), &shadow);
        if (!cls) return false;
        g_api.classes[k] = reinterpret_cast<PyTypeObject *>(cls);
        if (PyModule_AddObjectRef(module, kSpecs[k].name, cls) < 0) return false;
    }

    g_rebuild = PyCFunction_NewEx(&rebuild_def, nullptr, Ref(PyUnicode_FromString("morvane.core.ast")).get());
    if (!g_rebuild || PyModule_AddObjectRef(module, "_rebuild", g_rebuild) < 0) return false;

    g_api.version = API_VERSION;
    g_api.new_variable = slot<make_variable, kBuilding>;
    g_api.new_constant = slot<make_constant, kBuilding>;
    g_api.new_function_app = slot<make_function_app, kBuilding>;
    g_api.new_predicate_app = slot<make_predicate_app, kBuilding>;
    g_api.new_binary = slot<make_binary, kBuilding>;
    g_api.new_not = slot<make_not, kBuilding>;
    g_api.new_quantifier = slot<make_quantifier, kBuilding>;
    g_api.free_variables = slot<free_variables, kVariables>;
    g_api.bound_variables = slot<bound_variables, kVariables>;
    return true;
}

}  // namespace morvane::ast
