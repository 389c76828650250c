// morvane.constructive.matrix: positions, position types, connections, the
// polarised formula tree and its paths.
//
// `PositionType` is a string enumeration, `Position` and `Connection` data
// classes with methods written here, `FormulaTree` a plain class.  The
// tree's construction goes through its own methods (`_decompose`,
// `_next_variable`, ...), so a subclass sees every step.  `get_paths` reads
// the positions into a native DAG, counts the paths before it makes any
// (MemoryError when they would not fit) and builds them natively.  The
// capsule builds the same tree natively from Python formulas for the
// searches of the provers (constructive/matrix/api.hpp).
#include <nanobind/nanobind.h>

#include <cmath>
#include <memory>
#include <climits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "constructive/matrix/api.hpp"
#include "constructive/matrix/paths.hpp"
#include "constructive/prefix/api.hpp"
#include "core/ast/api.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/capsule.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace store = morvane::store;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::truth;
using morvane::Ref;

namespace {

// Breaks a goal and its premises into a tree of signed subformulas, each with a prefix of
// constants and variables, and lists the paths through that tree. The Python route starts in
// `tree_init`, which normalises the input and lets `tree_decompose` recurse and fill the lists and
// counters held on the tree object; `tree_get_paths` later flattens that tree for the native path
// builder. The capsule route, `api_build`, turns formulas into view nodes and makes no Python
// positions. Both rely on `S`, which loading the module must fill first.
constexpr const char *kModuleName = "morvane.constructive.matrix";

#define MATRIX_NAMES(X)                                                                                       \
    X(id, "id") X(formula, "formula") X(polarity, "polarity") X(pos_type, "pos_type") X(prefix, "prefix")      \
    X(parent, "parent") X(children, "children") X(symbol, "symbol") X(symbols, "symbols") X(left, "left")     \
    X(right, "right") X(is_leaf, "is_leaf") X(to_string, "to_string") X(target, "target")                    \
    X(premises, "premises") X(multiplicity, "multiplicity") X(positions, "positions") X(leaves, "leaves")     \
    X(tree_order, "tree_order") X(root, "root") X(counter, "_counter") X(const_counter, "_const_counter")    \
    X(var_counter, "_var_counter") X(next_id, "_next_id") X(next_constant, "_next_constant")                 \
    X(next_variable, "_next_variable") X(add_tree_symbol, "_add_tree_symbol")                                \
    X(add_order_edge, "_add_order_edge") X(decompose, "_decompose") X(append, "append")                      \
    X(positive, "positive") X(negative, "negative")
// Holds the attribute and method names as Python strings, so lookups need not build them each
// time. They are unusable until `intern_all` has run during loading.
MORVANE_NAMES(Names, MATRIX_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    const px::Api *px = nullptr;
    Names names;
    // Python callables taken from the printer and the common module; `truth` runs the tests and
    // turns a raised exception into a C++ one.
    PyObject *printer = nullptr, *normalize = nullptr, *is_atomic = nullptr, *is_falsum = nullptr,
             *is_verum = nullptr;
    PyObject *and_cls = nullptr, *or_cls = nullptr, *implies_cls = nullptr;
    // Indexed by the native position types, so the members have to be stored in the numeric order
    // of those types.
    PyObject *types[5] = {};
    PyObject *position_cls = nullptr;
    // Builds a position from a bare list of values, which must be in the order of the field names
    // given to its `init`.
    records::Maker position;
    PyObject *kw_decompose = nullptr;  // polarity, prefix, parent
    PyObject *bot = nullptr, *caret = nullptr, *colon = nullptr, *c0 = nullptr;
} S;

// Wraps a native function as a method of a Python class. The name goes to both the function and
// the record helper, so the two agree.
template <class F, class... Extra>
nb::object method(const char *owner, const char *name, F &&f, const Extra &...extra) {
    return records::method(owner, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
}

void setattr(PyObject *o, PyObject *name, PyObject *v) { check(PyObject_SetAttr(o, name, v) == 0); }

// ---------------------------------------------------------------------------
// Position

nb::object formula_text(PyObject *formula) {
    // Falsum is shown by its symbol `_bot` and does not go through the printer.
    if (truth(S.is_falsum, formula)) return nb::borrow(S.bot);
    return check(PyObject_CallOneArg(S.printer, formula));
}

// Joins formula, polarity and prefix as `formula^polarity:prefix`; an atom p of polarity 1 gives
// `p^1:` followed by the text of its prefix.
nb::object position_to_string(nb::handle self) {
    nb::object f = formula_text(getattr(self.ptr(), S.names.formula).ptr());
    nb::object pol = check(PyObject_Str(getattr(self.ptr(), S.names.polarity).ptr()));
    nb::object pre = check(PyObject_Str(getattr(self.ptr(), S.names.prefix).ptr()));
    nb::object parts = nb::make_tuple(f, nb::handle(S.caret), pol, nb::handle(S.colon), pre);
    return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
}

// Identity settles the usual case; the equality test also accepts a plain string "ATOM", since the
// enumeration's members are strings.
bool is_atom_type(PyObject *t) { return t == S.types[mx::ATOM] || equal(t, S.types[mx::ATOM]); }

// Equality of positions.  Positions point up to their parents and down to
// their children, so two positions of two trees built apart lead back to
// each other: a pair met again while it is being compared is taken as
// equal (the fields compared so far agree), which makes the comparison end;
// a difference anywhere still makes the whole comparison false.
struct PairHash {
    // The factor 31 makes the order of the pair count, so (a, b) and (b, a) normally hash apart.
    std::size_t operator()(const std::pair<PyObject *, PyObject *> &p) const {
        return std::hash<void *>()(p.first) * 31 + std::hash<void *>()(p.second);
    }
};
// The pairs assumed equal by the comparison running on this thread, or null when none is running.
// The set itself lives in the frame of the outermost `position_eq`.
thread_local std::unordered_set<std::pair<PyObject *, PyObject *>, PairHash> *t_assumed = nullptr;

// Declared ahead because positions and the values in their fields are compared by mutual
// recursion.
bool same_value(PyObject *a, PyObject *b);

bool same_position(PyObject *a, PyObject *b) {
    if (a == b) return true;
    // The pair goes in before its fields are compared. When a child leads back to its parent, the
    // insertion fails and the branch ends with true instead of recursing for ever.
    if (!t_assumed->insert({a, b}).second) return true;
    morvane::StackGuard guard(" while comparing positions");
    if (!guard) throw nb::python_error();
    // Holds the addresses of the name slots. `id` comes first and the links to other positions
    // late, so a difference in a plain field is found before the tree is walked.
    static PyObject **fields[] = {&S.names.id, &S.names.formula, &S.names.polarity, &S.names.pos_type,
                                  &S.names.prefix, &S.names.parent, &S.names.children, &S.names.symbol};
    for (PyObject **name : fields) {
        nb::object x = getattr(a, *name), y = getattr(b, *name);
        if (!same_value(x.ptr(), y.ptr())) return false;
    }
    return true;
}

bool same_value(PyObject *a, PyObject *b) {
    if (a == b) return true;
    // Two positions of one type are compared natively, within the same set of assumed pairs.
    // Values that fail this test and are not both plain tuples go through Python's `==`.
    if (Py_TYPE(a) == Py_TYPE(b) && PyObject_TypeCheck(a, (PyTypeObject *)S.position_cls) &&
        Py_TYPE(a)->tp_richcompare == ((PyTypeObject *)S.position_cls)->tp_richcompare)
        return same_position(a, b);
    // Children are held in tuples, so these are walked item by item to bring the positions inside
    // them back to `same_position`. Tuples of different lengths are unequal at once.
    if (PyTuple_CheckExact(a) && PyTuple_CheckExact(b)) {
        if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i)
            if (!same_value(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
        return true;
    }
    return equal(a, b);
}

nb::object position_eq(nb::handle self, nb::handle other) {
    // NotImplemented lets Python try the other operand's comparison before it falls back to
    // identity.
    if (Py_TYPE(other.ptr()) != Py_TYPE(self.ptr())) return nb::borrow(Py_NotImplemented);
    std::unordered_set<std::pair<PyObject *, PyObject *>, PairHash> assumed;
    // Comparing a field may call `__eq__` on further positions. Such an inner call finds the set
    // already in place and adds to it, since with a fresh set it could go round the cycle again.
    bool outer = t_assumed == nullptr;
    if (outer) t_assumed = &assumed;
    struct Reset {
        bool outer;
        // Runs on an exception too, so the thread is not left pointing at a set that is gone.
        // `reset` is declared after `assumed` and is therefore destroyed before it.
        ~Reset() {
            if (outer) t_assumed = nullptr;
        }
    } reset{outer};
    return nb::bool_(same_position(self.ptr(), other.ptr()));
}

// ---------------------------------------------------------------------------
// FormulaTree: construction through its own methods

nb::object new_int(long long v) { return check(PyLong_FromLongLong(v)); }

long long int_attr(PyObject *o, PyObject *name) {
    nb::object v = getattr(o, name);
    long long r = PyLong_AsLongLong(v.ptr());
    // -1 is also a legal value, so only a pending exception tells a failed conversion apart.
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

// Adds one, stores the sum and returns it, so a counter that starts at 0 hands out 1 first. The
// addition is done on Python integers and does not overflow.
nb::object next_counter(PyObject *self, PyObject *name) {
    nb::object v = getattr(self, name);
    nb::object one = new_int(1);
    nb::object n = check(PyNumber_Add(v.ptr(), one.ptr()));
    setattr(self, name, n.ptr());
    return n;
}

nb::object tree_next_id(nb::handle self) { return next_counter(self.ptr(), S.names.counter); }

// Makes V1, V2, ... or c1, c2, ... from separate counters. The constant c0 is made by `tree_init`
// and cannot clash, as the first number drawn here is 1. The symbol is registered in the order at
// once, even if no edge ever reaches it.
nb::object new_symbol(nb::handle self, PyObject *counter, bool variable) {
    nb::object n = next_counter(self.ptr(), counter);
    nb::object name = check(PyUnicode_FromFormat("%s%S", variable ? "V" : "c", n.ptr()));
    nb::object sym = check(PyObject_CallOneArg(variable ? S.px->variable_cls : S.px->constant_cls, name.ptr()));
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, sym.ptr()));
    return sym;
}

void tree_add_tree_symbol(nb::handle self, nb::handle sym) {
    nb::object order = getattr(self.ptr(), S.names.tree_order);
    int has = PySequence_Contains(order.ptr(), sym.ptr());
    if (has < 0) throw nb::python_error();
    // Done only for a new symbol, because a fresh set would wipe out the successors already
    // recorded for a known one.
    if (!has) check(PyObject_SetItem(order.ptr(), sym.ptr(), check(PySet_New(nullptr)).ptr()) == 0);
}

// Records `child` as a direct successor of `parent`. Both are registered first, so the lookup of
// the parent's set finds an entry and the child has one of its own.
void tree_add_order_edge(nb::handle self, nb::handle parent, nb::handle child) {
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, parent.ptr()));
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, child.ptr()));
    nb::object order = getattr(self.ptr(), S.names.tree_order);
    nb::object set = check(PyObject_GetItem(order.ptr(), parent.ptr()));
    check(PyObject_CallMethodOneArg(set.ptr(), nb::str("add").ptr(), child.ptr()));
}

// The count 2 covers `self` and `f`; the last three arguments are matched by position with the
// names in `kw_decompose`, so the two orders must agree.
nb::object call_decompose(PyObject *self, PyObject *f, int polarity, PyObject *prefix, PyObject *parent) {
    nb::object pol = new_int(polarity);
    PyObject *args[] = {self, f, pol.ptr(), prefix, parent};
    return check(PyObject_VectorcallMethod(S.names.decompose, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           S.kw_decompose));
}

// The prefix extended by a new symbol, with its order edge.
nb::object extend_prefix(PyObject *self, PyObject *prefix, PyObject *sym) {
    nb::object symbols = getattr(prefix, S.names.symbols);
    Py_ssize_t n = PyObject_Length(symbols.ptr());
    if (n < 0) throw nb::python_error();
    // The edge runs from the last symbol only. Extending c0 by V1 records c0 -> V1, and extending
    // that by c1 records V1 -> c1. An empty prefix has no last symbol and adds no edge.
    if (n > 0) {
        nb::object last = check(PySequence_GetItem(symbols.ptr(), n - 1));
        PyObject *args[] = {self, last.ptr(), sym};
        check(PyObject_VectorcallMethod(S.names.add_order_edge, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    // The result of `append` is the extended prefix. The loop over copies in `tree_decompose`
    // extends one prefix several times, so the original must stay unchanged.
    return check(PyObject_CallMethodOneArg(prefix, S.names.append, sym));
}

nb::object make_position(PyObject *id, PyObject *f, PyObject *polarity, int type, PyObject *prefix,
                         PyObject *parent, PyObject *symbol) {
    // Children start empty because they need this position as their parent; the caller sets the
    // real tuple once they have been built.
    nb::object empty = check(PyTuple_New(0));
    return S.position({id, f, polarity, S.types[type], prefix, parent, empty.ptr(), symbol});
}

void append_to(PyObject *self, PyObject *list_name, PyObject *item) {
    nb::object list = getattr(self, list_name);
    check(PyObject_CallMethodOneArg(list.ptr(), S.names.append, item));
}

nb::object tree_decompose(nb::handle self_h, nb::handle f_h, nb::handle polarity_h, nb::handle prefix_h,
                          nb::handle parent_h) {
    morvane::StackGuard guard(" while building the formula tree");
    if (!guard) throw nb::python_error();
    PyObject *self = self_h.ptr(), *f = f_h.ptr(), *prefix = prefix_h.ptr(), *parent = parent_h.ptr();
    // The id is drawn before the children are built but the position is listed after them, so ids
    // count from the top down while `positions` holds children before their parent.
    nb::object id = check(PyObject_CallMethodNoArgs(self, S.names.next_id));
    nb::object zero = new_int(0), one = new_int(1);
    bool pol0 = equal(polarity_h.ptr(), zero.ptr());
    if (truth(S.is_atomic, f)) {
        nb::object symbol = nb::none(), pre = nb::borrow(prefix);
        // Only an atom of polarity 1 gets a variable of its own at the end of its prefix. Falsum,
        // verum and atoms of polarity 0 keep the prefix they were given and have no symbol.
        if (equal(polarity_h.ptr(), one.ptr()) && !truth(S.is_falsum, f) && !truth(S.is_verum, f)) {
            symbol = check(PyObject_CallMethodNoArgs(self, S.names.next_variable));
            pre = extend_prefix(self, prefix, symbol.ptr());
        }
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::ATOM, pre.ptr(), parent, symbol.ptr());
        append_to(self, S.names.positions, pos.ptr());
        append_to(self, S.names.leaves, pos.ptr());
        return pos;
    }
    bool is_and = isinstance(f, S.and_cls), is_or = !is_and && isinstance(f, S.or_cls);
    if (is_and || is_or) {
        // Conjunction with polarity 0 and disjunction with polarity 1 give ALPHA, the other two
        // pairings BETA: for a disjunction of polarity 0, false == true is false, hence BETA.
        int type = is_and == pol0 ? mx::ALPHA : mx::BETA;
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), type, prefix, parent, Py_None);
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        // Both sides inherit the polarity and the unchanged prefix. A polarity that does not equal
        // 0 is handed down as 1.
        nb::object left = call_decompose(self, l.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        nb::object right = call_decompose(self, r.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
        append_to(self, S.names.positions, pos.ptr());
        return pos;
    }
    if (isinstance(f, S.implies_cls)) {
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        if (pol0) {
            // An implication of polarity 0 adds one new constant. The position itself already
            // carries the extended prefix, and below it the left side turns to polarity 1 while
            // the right side stays at 0.
            nb::object c = check(PyObject_CallMethodNoArgs(self, S.names.next_constant));
            nb::object pre = extend_prefix(self, prefix, c.ptr());
            nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PSI, pre.ptr(), parent, c.ptr());
            nb::object left = call_decompose(self, l.ptr(), 1, pre.ptr(), pos.ptr());
            nb::object right = call_decompose(self, r.ptr(), 0, pre.ptr(), pos.ptr());
            setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
            append_to(self, S.names.positions, pos.ptr());
            return pos;
        }
        // Unlike the PSI case, the position keeps the prefix it was given and has no symbol; the
        // variables belong to the copies below it.
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PHI, prefix, parent, Py_None);
        long long m = int_attr(self, S.names.multiplicity);
        nb::list kids;
        // Every copy has its own variable, so copies can be instantiated differently. Multiplicity
        // 2 gives four children: left and right under the first variable, then left and right
        // under the second.
        for (long long k = 0; k < m; ++k) {
            nb::object v = check(PyObject_CallMethodNoArgs(self, S.names.next_variable));
            nb::object pre = extend_prefix(self, prefix, v.ptr());
            kids.append(call_decompose(self, l.ptr(), 0, pre.ptr(), pos.ptr()));
            kids.append(call_decompose(self, r.ptr(), 1, pre.ptr(), pos.ptr()));
        }
        setattr(pos.ptr(), S.names.children, check(PyList_AsTuple(kids.ptr())).ptr());
        append_to(self, S.names.positions, pos.ptr());
        return pos;
    }
    // A formula that is neither atomic nor one of the three connectives becomes a leaf as well,
    // but gets no variable even with polarity 1.
    nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::ATOM, prefix, parent, Py_None);
    append_to(self, S.names.positions, pos.ptr());
    append_to(self, S.names.leaves, pos.ptr());
    return pos;
}

void tree_init(nb::handle self_h, nb::handle target, nb::handle premises, nb::handle multiplicity) {
    PyObject *self = self_h.ptr();
    long long m;
    check(morvane::int_param(multiplicity.ptr(), "multiplicity", LLONG_MIN, &m));
    check(morvane::check_list(premises.ptr(), "premises", true));
    // Arguments are checked and normalised before the first attribute is set, so bad input raises
    // without leaving a half-filled tree.
    nb::object norm_target = check(PyObject_CallOneArg(S.normalize, target.ptr()));
    nb::list norm;
    if (!premises.is_none()) {
        nb::object items = as_list(premises.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
            norm.append(check(PyObject_CallOneArg(S.normalize, PyList_GET_ITEM(items.ptr(), i))));
    }
    setattr(self, S.names.target, norm_target.ptr());
    setattr(self, S.names.premises, check(PyList_AsTuple(norm.ptr())).ptr());
    // Zero and negative multiplicities are accepted and count as 1, so each implication of
    // polarity 1 has at least one copy.
    setattr(self, S.names.multiplicity, new_int(m > 1 ? m : 1).ptr());
    setattr(self, S.names.positions, check(PyList_New(0)).ptr());
    setattr(self, S.names.leaves, check(PyList_New(0)).ptr());
    setattr(self, S.names.tree_order, check(PyDict_New()).ptr());
    nb::object zero = new_int(0);
    setattr(self, S.names.counter, zero.ptr());
    setattr(self, S.names.const_counter, zero.ptr());
    setattr(self, S.names.var_counter, zero.ptr());
    // c0 opens the starting prefix, so each prefix derived from it begins with this symbol, and
    // the first edge of the order leaves from it.
    nb::object c0 = check(PyObject_CallOneArg(S.px->constant_cls, S.c0));
    check(PyObject_CallMethodOneArg(self, S.names.add_tree_symbol, c0.ptr()));
    nb::object initial = check(S.px->new_prefix(nb::make_tuple(c0).ptr()));
    if (PyList_GET_SIZE(norm.ptr()) > 0) {
        nb::list tops;
        // Premises enter with polarity 1 and the target, last, with polarity 0. With premises
        // there is no single top formula, so their positions have no parent.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(norm.ptr()); ++i)
            tops.append(call_decompose(self, PyList_GET_ITEM(norm.ptr(), i), 1, initial.ptr(), Py_None));
        tops.append(call_decompose(self, norm_target.ptr(), 0, initial.ptr(), Py_None));
        // Drawn after everything below, so this root has the highest id. For premise p and target
        // q, p gets 1, q gets 2 and the root 3, and `positions` lists them in that order.
        nb::object id = next_counter(self, S.names.counter);
        nb::object pol = new_int(0);
        // The root reuses the target formula with polarity 0, and its type BETA is fixed rather
        // than derived from that formula. Its children are the premises followed by the target.
        nb::object root = S.position({id.ptr(), norm_target.ptr(), pol.ptr(), S.types[mx::BETA], initial.ptr(),
                                      Py_None, check(PyList_AsTuple(tops.ptr())).ptr(), Py_None});
        setattr(self, S.names.root, root.ptr());
        append_to(self, S.names.positions, root.ptr());
    } else {
        // Without premises the target's own position is the root and no extra node is made.
        setattr(self, S.names.root, call_decompose(self, norm_target.ptr(), 0, initial.ptr(), Py_None).ptr());
    }
}

// ---------------------------------------------------------------------------
// Paths of a tree of Python positions

nb::object tree_get_paths(nb::handle self) {
    nb::object root = getattr(self.ptr(), S.names.root);
    // The positions below the root as a native DAG (children first).
    std::vector<mx::Node> nodes;
    std::vector<std::uint32_t> children;
    std::vector<PyObject *> leaves;
    // Owns a reference to every position visited. The address keys in `index` and the bare
    // pointers in `leaves` and the frames would otherwise dangle once a temporary list of children
    // is dropped.
    std::vector<nb::object> keep;
    // Maps a position to its node number, so one that is reached twice becomes a single node with
    // two parents.
    std::unordered_map<PyObject *, std::uint32_t> index;
    struct Frame {
        PyObject *pos;
        nb::object kids;  // a list, or None for a position without children to walk
        Py_ssize_t i = 0;
        int type;
    };
    std::vector<Frame> stack;
    // Grows and shrinks in step with `stack`: entry i collects the child numbers of frame i.
    std::vector<std::vector<std::uint32_t>> pending;  // child indices of open frames
    morvane::Ticker ticker(1024);
    auto leaf_test = [&](PyObject *pos) -> bool {
        // An exact Position is judged by its type field. For a derived class the method is called,
        // so an override of `is_leaf` decides.
        if (Py_TYPE(pos) == (PyTypeObject *)S.position_cls) return is_atom_type(getattr(pos, S.names.pos_type).ptr());
        nb::object r = check(PyObject_CallMethodNoArgs(pos, S.names.is_leaf));
        int t = PyObject_IsTrue(r.ptr());
        if (t < 0) throw nb::python_error();
        return t != 0;
    };
    // Gives the node number of a position, adding it on first sight. A leaf is complete at once,
    // whereas any other node also pushes a frame and a `pending` entry, which the loop below has
    // to allow for.
    auto open = [&](PyObject *pos) -> std::uint32_t {
        if (auto it = index.find(pos); it != index.end()) return it->second;
        check(ticker.tick());
        keep.push_back(nb::borrow(pos));
        std::uint32_t me = std::uint32_t(nodes.size());
        index.emplace(pos, me);
        if (leaf_test(pos)) {
            // For an atom the second field is its index in `leaves`, which is how paths refer to
            // it later.
            nodes.push_back(mx::Node{mx::ATOM, std::uint32_t(leaves.size()), 0, 0});
            leaves.push_back(pos);
            return me;
        }
        nb::object t = getattr(pos, S.names.pos_type);
        int type = mx::OTHER_TYPE;
        for (int k : {mx::ALPHA, mx::BETA, mx::PSI, mx::PHI})
            if (t.ptr() == S.types[k] || equal(t.ptr(), S.types[k])) {
                type = k;
                break;
            }
        // The child range stays 0, 0 until the frame closes. A type outside the four listed is
        // kept as OTHER_TYPE and gets no children.
        nodes.push_back(mx::Node{mx::Type(type), mx::kNone, 0, 0});
        nb::object kids = type == mx::OTHER_TYPE ? nb::object(check(PyList_New(0)))
                                                 : as_list(getattr(pos, S.names.children).ptr());
        stack.push_back({pos, kids, 0, type});
        pending.emplace_back();
        return me;
    };
    std::uint32_t top = open(root.ptr());
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.i < PyList_GET_SIZE(f.kids.ptr())) {
            // The index moves on before `open` runs, since `open` may push a frame and so move the
            // vector; `f` must not be touched after that call.
            PyObject *kid = PyList_GET_ITEM(f.kids.ptr(), f.i++);
            bool fresh = index.find(kid) == index.end();
            std::uint32_t k = open(kid);
            // A new child that is not a leaf has just pushed its own `pending` entry, so the
            // parent's list is the second from the end. For a leaf or a known node nothing was
            // pushed and it is the last.
            pending[pending.size() - (fresh && nodes[k].type != mx::ATOM ? 2 : 1)].push_back(k);
            continue;
        }
        std::uint32_t me = index[f.pos];
        // Children are copied only when the node closes, so each node's numbers lie side by side.
        // With 5 entries already in `children` and 2 pending, the node gets first_child 5 and
        // child_count 2.
        nodes[me].first_child = std::uint32_t(children.size());
        nodes[me].child_count = std::uint32_t(pending.back().size());
        children.insert(children.end(), pending.back().begin(), pending.back().end());
        pending.pop_back();
        stack.pop_back();
    }
    double count, entries;
    // Counts paths and their entries without building them. The totals are doubles because they
    // can grow exponentially with the tree, where an integer could wrap round and pass the memory
    // test.
    mx::measure(nodes, children, top, count, entries);
    // Python lists: one per path (header and slots) and the outer list;
    // the native runs while they are made.
    if (!morvane::memory_fits(count * 80 + entries * 12)) {
        PyErr_SetString(PyExc_MemoryError, "the paths of this formula tree do not fit in memory");
        throw nb::python_error();
    }
    mx::Paths paths;
    morvane::Budget budget(morvane::signal_poll());
    // The budget polls for signals, so a long build can be interrupted. A false result is turned
    // into the matching Python exception by its outcome.
    if (!mx::build(nodes, children, top, budget, paths)) {
        morvane::raise_for(budget.outcome());
        throw nb::python_error();
    }
    nb::object out = check(PyList_New(Py_ssize_t(paths.size())));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto path = paths[i];
        // A path is charged by its length plus one, so long paths bring the next look for signals
        // sooner and empty ones still count.
        check(ticker.tick(std::uint32_t(path.size() + 1)));
        PyObject *l = PyList_New(Py_ssize_t(path.size()));
        if (!l) throw nb::python_error();
        // The item macro takes over a reference, so a new one is made for each slot. Paths hold
        // the tree's own position objects, not copies.
        for (std::size_t j = 0; j < path.size(); ++j) PyList_SET_ITEM(l, Py_ssize_t(j), Py_NewRef(leaves[path[j]]));
        PyList_SET_ITEM(out.ptr(), Py_ssize_t(i), l);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The capsule: the tree built natively from Python formulas

class ViewBuilder {
  public:
    explicit ViewBuilder(mx::Built &b) : b_(b) {}

    // Returns the view number of `root` after adding its subformulas, children before parents. An
    // explicit stack replaces recursion, so the depth of the formula does not use up the C stack.
    std::uint32_t node(PyObject *root) {
        struct Frame {
            PyObject *o;
            mx::Shape shape;
            PyObject *l, *r;
            int done;
        };
        std::vector<Frame> stack;
        std::vector<std::uint32_t> out;
        // Either puts a finished number on `out` or opens a frame that will do so later, so every
        // call ends up adding exactly one entry.
        auto start = [&](PyObject *o) {
            // An object met before keeps its number, so shared subformulas become shared view
            // nodes.
            if (auto it = ids_.find(o); it != ids_.end()) {
                out.push_back(it->second);
                return;
            }
            int k = ast::kind_of(S.ast, o);
            mx::Shape shape;
            PyObject *l = nullptr, *r = nullptr;
            if (k == ast::AND || k == ast::OR || k == ast::IMPLIES) {
                shape = k == ast::AND ? mx::AND : k == ast::OR ? mx::OR : mx::IMPLIES;
                l = ast::as_node(o)->f[ast::LEFT];
                r = ast::as_node(o)->f[ast::RIGHT];
            } else if (k >= 0) {
                shape = truth(S.is_atomic, o) ? mx::ATOMIC : mx::OTHER;
            } else if (truth(S.is_atomic, o)) {
                shape = mx::ATOMIC;
            } else if (isinstance(o, S.and_cls) || isinstance(o, S.or_cls) || isinstance(o, S.implies_cls)) {
                shape = isinstance(o, S.and_cls) ? mx::AND : isinstance(o, S.or_cls) ? mx::OR : mx::IMPLIES;
                // An attribute may be computed on the spot, so a reference is kept for as long as
                // the builder lives; the frame and the id map hold bare pointers.
                keep_.push_back(getattr(o, S.names.left));
                l = keep_.back().ptr();
                keep_.push_back(getattr(o, S.names.right));
                r = keep_.back().ptr();
            } else {
                shape = mx::OTHER;
            }
            // Only the three binary shapes set `l`, so this separates compound formulas from
            // leaves.
            if (l) {
                stack.push_back({o, shape, l, r, 0});
                return;
            }
            out.push_back(leaf(o, shape));
        };
        start(root);
        while (!stack.empty()) {
            Frame &f = stack.back();
            // `done` counts the sides started: 0 starts the left, 1 the right, and at 2 both
            // numbers are on `out`. `start` may move the stack, so the loop goes round again
            // instead of using `f` further.
            if (f.done < 2) {
                PyObject *kid = f.done++ == 0 ? f.l : f.r;
                start(kid);
                continue;
            }
            // The right side was finished last and therefore comes off first.
            std::uint32_t r = out.back();
            out.pop_back();
            std::uint32_t l = out.back();
            out.pop_back();
            std::uint32_t me = add(f.o, mx::ViewNode{f.shape, 0, l, r, 0});
            out.push_back(me);
            stack.pop_back();
        }
        return out.back();
    }

  private:
    std::uint32_t add(PyObject *o, mx::ViewNode n) {
        // The number is the index into both `nodes` and `formulas`, so the two must be extended
        // together.
        std::uint32_t me = std::uint32_t(b_.view.nodes.size());
        b_.view.nodes.push_back(n);
        b_.formulas.push_back(o);
        ids_.emplace(o, me);
        return me;
    }
    std::uint32_t leaf(PyObject *o, mx::Shape shape) {
        store::Id id = bridge_.intern(o);
        if (id == store::kNoId) throw nb::python_error();
        // Leaves with the same store id share one atom number, handed out from 0 in order of first
        // appearance: p, q, p gives 0, 1, 0. The size is read before the insertion, so a new class
        // gets the next free number.
        auto [it, fresh] = classes_.try_emplace(id, std::uint32_t(classes_.size()));
        std::uint8_t flags = 0;
        // Falsum and verum are looked for only among atomic leaves; a leaf of another shape keeps
        // flags 0.
        if (shape == mx::ATOMIC) {
            if (truth(S.is_falsum, o)) flags |= mx::FALSUM;
            if (truth(S.is_verum, o)) flags |= mx::VERUM;
        }
        return add(o, mx::ViewNode{shape, flags, 0, 0, it->second});
    }

    mx::Built &b_;
    store::Store store_;
    // Has to be declared after `store_`, because members are initialised in order of declaration
    // and the bridge takes the store.
    store::Bridge bridge_{S.ast, store_};
    std::unordered_map<PyObject *, std::uint32_t> ids_;
    std::unordered_map<store::Id, std::uint32_t> classes_;
    std::vector<nb::object> keep_;
};

// Returns a tree that the caller must hand to `api_free`, or NULL with a Python exception set. C++
// exceptions for Python errors and failed allocations are caught here and do not cross the table.
mx::Built *api_build(PyObject *target, PyObject *premises, long long multiplicity) {
    auto b = std::make_unique<mx::Built>();
    try {
        check(morvane::check_list(premises, "premises", true));
        nb::list keep;
        nb::object t = check(PyObject_CallOneArg(S.normalize, target));
        keep.append(t);
        std::vector<PyObject *> ps;
        if (premises != Py_None) {
            nb::object items = as_list(premises);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
                keep.append(check(PyObject_CallOneArg(S.normalize, PyList_GET_ITEM(items.ptr(), i))));
                // The target fills slot 0 of `keep`, so premise i is found at i + 1. The pointer
                // is borrowed from that list.
                ps.push_back(PyList_GET_ITEM(keep.ptr(), i + 1));
            }
        }
        // One builder serves the target and all premises, so an atom that occurs in both gets the
        // same number.
        ViewBuilder vb(*b);
        std::uint32_t tv = vb.node(t.ptr());
        std::vector<std::uint32_t> pv;
        for (PyObject *p : ps) pv.push_back(vb.node(p));
        // Sets one position against every 256 units of headroom: 1,048,576 units would allow 4,096
        // positions. Above the limit the build is refused with a MemoryError.
        std::size_t max_positions = morvane::memory_headroom() / 256;
        // The multiplicity is held between 1 and 2^30 = 1,073,741,824 before it is narrowed to 32
        // bits, so neither a negative nor a huge value can wrap round.
        if (!mx::build(b->view, tv, pv, std::uint32_t(std::min<long long>(std::max<long long>(multiplicity, 1), 1 << 30)),
                       max_positions, b->tree)) {
            PyErr_SetString(PyExc_MemoryError, "the formula tree does not fit in memory");
            return nullptr;
        }
        for (std::uint32_t leaf : b->tree.leaves) {
            const mx::ViewNode &v = b->view.nodes[b->tree.positions[leaf].node];
            // Both arrays run parallel to `tree.leaves`: entry i describes the i-th leaf, not the
            // position with that number.
            b->leaf_atom.push_back(v.atom);
            b->leaf_falsum.push_back(v.shape == mx::ATOMIC && (v.flags & mx::FALSUM) ? 1 : 0);
        }
        // The list passes to the result and keeps the normalised formulas alive until `api_free`
        // drops it.
        b->keep = keep.release().ptr();
        return b.release();
    } catch (nb::python_error &e) {
        e.restore();
        return nullptr;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return nullptr;
    }
}

// Accepts NULL. Dropping the list may destroy Python objects, so the caller must hold the
// interpreter lock.
void api_free(mx::Built *b) {
    if (!b) return;
    Py_XDECREF(b->keep);
    delete b;
}

// The class pointers stay null and the type slots empty until the module has loaded far enough to
// fill them, which happens just before the export.
mx::Api api = {mx::API_VERSION, nullptr, nullptr, nullptr, nullptr, {}, &api_build, &api_free};

}  // namespace

NB_MODULE(matrix, m) {
    m.doc() = "Positions, position types, connections, the polarised formula tree and its paths.";
    S.names.intern_all();
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"normalize_formula", "_is_atomic", "_is_falsum", "_is_verum", "FALSUM"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix"});
    // References are kept because native code calls these objects later. Rebinding a name in the
    // module therefore does not change what the tree construction uses.
    S.printer = morvane::keep(m.attr("to_string"));
    S.normalize = morvane::keep(m.attr("normalize_formula"));
    S.is_atomic = morvane::keep(m.attr("_is_atomic"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.is_verum = morvane::keep(m.attr("_is_verum"));
    S.and_cls = morvane::keep(m.attr("And"));
    S.or_cls = morvane::keep(m.attr("Or"));
    S.implies_cls = morvane::keep(m.attr("Implies"));
    S.bot = morvane::intern("_bot");
    S.caret = morvane::intern("^");
    S.colon = morvane::intern(":");
    S.c0 = morvane::intern("c0");
    // The order must match the last three arguments in `call_decompose`.
    S.kw_decompose = morvane::keyword_names({"polarity", "prefix", "parent"});

    nb::module_ enum_mod = nb::module_::import_("enum");
    nb::list members;
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) members.append(nb::make_tuple(n, n));
    // With `str` as the mixed-in type, each member equals its own name as a plain string.
    nb::object ptype = enum_mod.attr("Enum")("PositionType", members, "module"_a = kModuleName,
                                             "qualname"_a = "PositionType",
                                             "type"_a = nb::borrow((PyObject *)&PyUnicode_Type));
    nb::setattr(ptype, "__doc__", nb::str("The kind of a position of the polarised formula tree."));
    int k = 0;
    // The list has to follow the numbering of the native types, because the rest of the code picks
    // a member with `S.types[type]`.
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) S.types[k++] = morvane::keep(ptype.attr(n));
    m.attr("PositionType") = ptype;

    nb::object object_type = nb::borrow((PyObject *)&PyBaseObject_Type);
    nb::object int_type = nb::borrow((PyObject *)&PyLong_Type);
    const char *PO = "Position";
    nb::dict ns;
    ns["is_leaf"] = method(PO, "is_leaf", [](nb::handle self) {
        return is_atom_type(getattr(self.ptr(), S.names.pos_type).ptr());
    }, "self"_a);
    ns["to_string"] = method(PO, "to_string", &position_to_string, "self"_a);
    ns["__str__"] = method(PO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    ns["__eq__"] = method(PO, "__eq__", &position_eq, "self"_a, nb::arg("other").none());
    // The first five fields are required. `parent`, `children` and `symbol` have defaults and
    // therefore come last, as a data class demands.
    nb::object position = records::make_dataclass(
        kModuleName, PO, "A node of the polarised formula tree: formula, polarity, type and prefix word.",
        {{"id", int_type}, {"formula", m.attr("Formula")}, {"polarity", int_type}, {"pos_type", ptype},
         {"prefix", m.attr("Prefix")}, {"parent", object_type, nb::none()}, {"children", nb::borrow((PyObject *)&PyTuple_Type), nb::tuple()},
         {"symbol", object_type, nb::none()}},
        ns);
    S.position_cls = morvane::keep(position);
    // These names fix the order of the values passed in `make_position` and for the root in
    // `tree_init`; a change here has to be made there as well.
    S.position.init(position, {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"});
    m.attr("Position") = position;

    const char *FT = "FormulaTree";
    ns = nb::dict();
    // Every argument accepts None at the call, so the checks inside `tree_init` decide what is
    // refused. Left out, there are no premises and the multiplicity is 1.
    ns["__init__"] = method(FT, "__init__", &tree_init, "self"_a, nb::arg("target").none(),
                            nb::arg("premises").none() = nb::none(), nb::arg("multiplicity").none() = 1);
    ns["_next_id"] = method(FT, "_next_id", &tree_next_id, "self"_a);
    ns["_next_constant"] = method(FT, "_next_constant", [](nb::handle self) {
        return new_symbol(self, S.names.const_counter, false);
    }, "self"_a);
    ns["_next_variable"] = method(FT, "_next_variable", [](nb::handle self) {
        return new_symbol(self, S.names.var_counter, true);
    }, "self"_a);
    ns["_add_tree_symbol"] = method(FT, "_add_tree_symbol", &tree_add_tree_symbol, "self"_a, nb::arg("sym").none());
    ns["_add_order_edge"] = method(FT, "_add_order_edge", &tree_add_order_edge, "self"_a, nb::arg("parent").none(),
                                   nb::arg("child").none());
    ns["_decompose"] = method(FT, "_decompose", &tree_decompose, "self"_a, nb::arg("f").none(),
                              nb::arg("polarity").none(), nb::arg("prefix").none(), nb::arg("parent").none());
    ns["get_paths"] = method(FT, "get_paths", &tree_get_paths, "self"_a);
    nb::object tree = records::make_class(kModuleName, FT,
                                          "The polarised formula tree of a goal and its premises at a multiplicity.",
                                          nb::tuple(), ns);
    m.attr("FormulaTree") = tree;

    const char *CO = "Connection";
    ns = nb::dict();
    ns["to_string"] = method(CO, "to_string", [](nb::handle self) {
        // Each end is printed through its own `to_string`, so an override in a derived position
        // shows. The result has the form `{positive <-> negative}`.
        nb::object p = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.positive).ptr(), S.names.to_string));
        nb::object n = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.negative).ptr(), S.names.to_string));
        nb::object parts = nb::make_tuple("{", p, " <-> ", n, "}");
        return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
    }, "self"_a);
    ns["__str__"] = method(CO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    records::DataclassOptions frozen;
    frozen.frozen = true;
    nb::object connection = records::make_dataclass(
        kModuleName, CO, "Two leaves with equal formulas and opposite polarities: the positive, then the negative.",
        {{"positive", position}, {"negative", position}}, ns, frozen);
    m.attr("Connection") = connection;

    api.position_type_cls = morvane::keep(ptype);
    api.position_cls = S.position_cls;
    api.tree_cls = morvane::keep(tree);
    api.connection_cls = morvane::keep(connection);
    for (int i = 0; i < 5; ++i) api.types[i] = S.types[i];
    // Done after the classes and types are in place, so whoever imports the table finds every slot
    // filled. The table is static and outlives this function.
    check(morvane::export_api(m.ptr(), mx::kCapsule, &api));

    nb::list all;
    for (const char *n : {"PositionType", "Position", "FormulaTree", "Connection"}) all.append(n);
    m.attr("__all__") = all;
}
