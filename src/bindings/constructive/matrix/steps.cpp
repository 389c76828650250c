/*
 * Builds the attributes of a formula tree. tree_init reads and normalizes the formulas, bounds the
 * multiplicity and then picks one of two routes: a native build copied into the object, or a walk
 * that calls the object's own methods. On the second route tree_decompose recurses through
 * call_decompose, and the counters, lists and tree order it updates are attributes of the tree, so
 * they must be set before the first call. Both routes check memory beforehand, the second one when
 * the decomposition is the module's own.
 */
#include "bindings/constructive/matrix/steps.hpp"

#include <climits>

#include "bindings/constructive/matrix/tree.hpp"
#include "bindings/constructive/matrix/view.hpp"
#include "kit/guard.hpp"

namespace morvane::matrix_module {

namespace {

// A result of -1 is also a valid value, so only a pending Python error marks a failure, such as a
// number beyond 64 bits.
long long int_attr(PyObject *o, PyObject *name) {
    nb::object v = getattr(o, name);
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

// Adds one before returning, so a counter starting at 0 hands out 1 first. The sum is a Python
// integer and cannot overflow.
nb::object next_counter(PyObject *self, PyObject *name) {
    nb::object v = getattr(self, name);
    nb::object one = new_int(1);
    nb::object n = check(PyNumber_Add(v.ptr(), one.ptr()));
    setattr(self, name, n.ptr());
    return n;
}

}  // namespace

nb::object tree_next_id(nb::handle self) { return next_counter(self.ptr(), S.names.counter); }

// With the counter at 2 this stores 3 and names the symbol "V3" or "c3". The symbol is registered
// through the method of self, so an override sees it.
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
    // A symbol already present keeps its set; replacing it would lose the edges recorded so far.
    if (!has) check(PyObject_SetItem(order.ptr(), sym.ptr(), check(PySet_New(nullptr)).ptr()) == 0);
}

// Both ends are registered first, so the lookup of the parent's set finds an entry and a child
// without successors still has a key.
void tree_add_order_edge(nb::handle self, nb::handle parent, nb::handle child) {
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, parent.ptr()));
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, child.ptr()));
    nb::object order = getattr(self.ptr(), S.names.tree_order);
    nb::object set = check(PyObject_GetItem(order.ptr(), parent.ptr()));
    check(PyObject_CallMethodOneArg(set.ptr(), S.names.add, child.ptr()));
}

namespace {

// Calls _decompose by name on self, so an override sees every level of the recursion.
nb::object call_decompose(PyObject *self, PyObject *f, int polarity, PyObject *prefix, PyObject *parent) {
    nb::object pol = new_int(polarity);
    PyObject *args[] = {self, f, pol.ptr(), prefix, parent};
    // The 2 counts self and f; the other three arguments are passed by keyword, in the order of
    // kw_decompose.
    return check(PyObject_VectorcallMethod(S.names.decompose, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           S.kw_decompose));
}

// The prefix extended by a new symbol, with its order edge.
nb::object extend_prefix(PyObject *self, PyObject *prefix, PyObject *sym) {
    // The edge runs from the last symbol of the old prefix to the new one; an empty prefix gives
    // no edge.
    nb::object symbols = getattr(prefix, S.names.symbols);
    Py_ssize_t n = PyObject_Length(symbols.ptr());
    if (n < 0) throw nb::python_error();
    if (n > 0) {
        nb::object last = check(PySequence_GetItem(symbols.ptr(), n - 1));
        PyObject *args[] = {self, last.ptr(), sym};
        check(PyObject_VectorcallMethod(S.names.add_order_edge, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    // Callers extend the same prefix again for further copies, so append has to return a new
    // prefix and leave this one unchanged.
    return check(PyObject_CallMethodOneArg(prefix, S.names.append, sym));
}

// Children start as an empty tuple, because the child positions need this object as their parent
// before they can be made.
nb::object make_position(PyObject *id, PyObject *f, PyObject *polarity, int type, PyObject *prefix,
                         PyObject *parent, PyObject *symbol) {
    nb::object empty = check(PyTuple_New(0));
    return S.position({id, f, polarity, S.types[type], prefix, parent, empty.ptr(), symbol});
}

void append_to(PyObject *self, PyObject *list_name, PyObject *item) {
    nb::object list = getattr(self, list_name);
    check(PyObject_CallMethodOneArg(list.ptr(), S.names.append, item));
}

}  // namespace

// Makes the position of one formula and, recursively, those below it. The id is taken on entry but
// an inner position is listed after its children: a conjunction of two atoms, decomposed with the
// counter at 0, gets id 1 and its atoms 2 and 3, while positions holds them as 2, 3, 1.
nb::object tree_decompose(nb::handle self_h, nb::handle f_h, nb::handle polarity_h, nb::handle prefix_h,
                          nb::handle parent_h) {
    // Each formula level uses native stack, so a very deep formula ends in a Python error here.
    morvane::StackGuard guard(" while building the formula tree");
    if (!guard) throw nb::python_error();
    check(S.ticker.tick());
    PyObject *self = self_h.ptr(), *f = f_h.ptr(), *prefix = prefix_h.ptr(), *parent = parent_h.ptr();
    nb::object id = check(PyObject_CallMethodNoArgs(self, S.names.next_id));
    nb::object zero = new_int(0), one = new_int(1);
    bool pol0 = equal(polarity_h.ptr(), zero.ptr());
    if (truth(S.is_atomic, f)) {
        nb::object symbol = nb::none(), pre = nb::borrow(prefix);
        // Only an atomic formula of polarity 1 that is neither falsum nor verum gets a variable;
        // the others keep the prefix they were given and have no symbol.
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
        // ALPHA results for a conjunction of polarity 0 and for a disjunction of any other
        // polarity; the two remaining cases are BETA.
        int type = is_and == pol0 ? mx::ALPHA : mx::BETA;
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), type, prefix, parent, Py_None);
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        // Left goes before right, which fixes the order of ids, new symbols and leaves. Both sides
        // inherit the polarity and the unextended prefix.
        nb::object left = call_decompose(self, l.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        nb::object right = call_decompose(self, r.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
        append_to(self, S.names.positions, pos.ptr());
        return pos;
    }
    if (isinstance(f, S.implies_cls)) {
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        // With polarity 0 one new constant extends the prefix, and the position itself carries
        // both. The left side turns to polarity 1, the right side stays at 0.
        if (pol0) {
            nb::object c = check(PyObject_CallMethodNoArgs(self, S.names.next_constant));
            nb::object pre = extend_prefix(self, prefix, c.ptr());
            nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PSI, pre.ptr(), parent, c.ptr());
            nb::object left = call_decompose(self, l.ptr(), 1, pre.ptr(), pos.ptr());
            nb::object right = call_decompose(self, r.ptr(), 0, pre.ptr(), pos.ptr());
            setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
            append_to(self, S.names.positions, pos.ptr());
            return pos;
        }
        // Here the position keeps the incoming prefix and has no symbol; the variables belong to
        // the copies below it.
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PHI, prefix, parent, Py_None);
        long long m = int_attr(self, S.names.multiplicity);
        nb::list kids;
        // Each copy extends the original prefix with a variable of its own. A multiplicity of 2
        // gives two variables and four children in the order left, right, left, right.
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
    // A formula of no known kind becomes a leaf of type ATOM, with its prefix unchanged and no
    // symbol.
    nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::ATOM, prefix, parent, Py_None);
    append_to(self, S.names.positions, pos.ptr());
    append_to(self, S.names.leaves, pos.ptr());
    return pos;
}

namespace {

// Whether `self`'s method number `i` (of S.protocol) is the module's own.
bool is_step(PyObject *self, int i) {
    return morvane::py::uses_native(self, S.protocol_names[i], S.protocol[i]);
}

// Whether `self` is a FormulaTree whose construction steps are the
// module's own: then the tree can be built natively, with the same result.
bool own_steps(PyObject *self) {
    // The type must match exactly, so even a subclass that overrides nothing is built step by
    // step.
    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject *>(S.tree_cls)) return false;
    for (int i = 0; i < kSteps; ++i)
        if (!is_step(self, i)) return false;
    return true;
}

}  // namespace

// Looks at the class, not at an instance, and covers get_paths and __init__ besides the steps. A
// missing method counts as replaced, and its error is cleared.
bool api_own_protocol() {
    for (int i = 0; i < kProtocol; ++i) {
        PyObject *fn = PyObject_GetAttr(S.tree_cls, S.protocol_names[i]);
        if (!fn) {
            PyErr_Clear();
            return false;
        }
        bool same = fn == S.protocol[i];
        Py_DECREF(fn);
        if (!same) return false;
    }
    return true;
}

void tree_init(nb::handle self_h, nb::handle target, nb::handle premises, nb::handle multiplicity) {
    PyObject *self = self_h.ptr();
    // The multiplicity is converted before the premises are checked.
    nb::object given = check(morvane::int_number(multiplicity.ptr(), "multiplicity", LLONG_MIN));
    FormulasRef f{read(target.ptr(), premises.ptr(), true, false)};
    nb::object one = new_int(1);
    // Anything below 1 is raised to 1: 0 and -3 both become 1, while 4 stays 4.
    int above = PyObject_RichCompareBool(given.ptr(), one.ptr(), Py_GT);
    if (above < 0) throw nb::python_error();
    nb::object mult = above ? given : one;
    std::uint64_t m = PyLong_AsUnsignedLongLong(mult.ptr());
    // The largest 64-bit value equals the error mark, so the pending error decides. The tree's
    // attribute still gets the exact Python number.
    if (m == std::uint64_t(-1) && PyErr_Occurred()) {
        // Beyond 64 bits: as many copies as no tree can hold.
        PyErr_Clear();
        m = UINT64_MAX;
    }
    mx::Size size = mx::measure(f->view, f->target, f->premises, double(m));
    if (own_steps(self)) {
        check(tree_fits(size, python_tree_bytes(size)));
        mx::Tree tree;
        check(build_tree(*f.f, m, size, tree, nullptr));
        // The attributes are set only after the native build has succeeded.
        fill_tree(self, *f.f, tree, mult.ptr());
        return;
    }
    // Step by step through the methods of `self`.  When the decomposition
    // is the module's own, the tree has the size measured, and a tree that
    // does not fit is refused before the first step.
    if (is_step(self, kDecompose)) check(tree_fits(mx::Size(), python_tree_bytes(size)));
    // The decomposition reads and updates these attributes on self, so they are set before any
    // step runs.
    PyObject *norm_target = target_of(*f.f), *norm_premises = premises_of(*f.f);
    setattr(self, S.names.target, norm_target);
    setattr(self, S.names.premises, norm_premises);
    setattr(self, S.names.multiplicity, mult.ptr());
    setattr(self, S.names.positions, check(PyList_New(0)).ptr());
    setattr(self, S.names.leaves, check(PyList_New(0)).ptr());
    setattr(self, S.names.tree_order, check(PyDict_New()).ptr());
    nb::object zero = new_int(0);
    setattr(self, S.names.counter, zero.ptr());
    setattr(self, S.names.const_counter, zero.ptr());
    setattr(self, S.names.var_counter, zero.ptr());
    // Made without next_constant, so the constant counter stays at 0 and the first constant drawn
    // later has number 1.
    nb::object c0 = check(PyObject_CallOneArg(S.px->constant_cls, S.c0));
    check(PyObject_CallMethodOneArg(self, S.names.add_tree_symbol, c0.ptr()));
    // One starting prefix serves the premises and the target. It already holds a symbol, so the
    // first extension of it records an edge from that symbol.
    nb::object initial = check(S.px->new_prefix(nb::make_tuple(c0).ptr()));
    Py_ssize_t np = PyTuple_GET_SIZE(norm_premises);
    // With premises, each is decomposed at polarity 1 and the target last at polarity 0, under a
    // BETA root made afterwards. One atomic premise and an atomic target get ids 1 and 2, and the
    // root gets 3. The tops have None as their parent although the root lists them as children.
    if (np > 0) {
        nb::object tops = check(PyTuple_New(np + 1));
        for (Py_ssize_t i = 0; i < np; ++i)
            PyTuple_SET_ITEM(tops.ptr(), i,
                             call_decompose(self, PyTuple_GET_ITEM(norm_premises, i), 1, initial.ptr(), Py_None).release().ptr());
        // The tuple slot steals the reference, hence the release.
        PyTuple_SET_ITEM(tops.ptr(), np, call_decompose(self, norm_target, 0, initial.ptr(), Py_None).release().ptr());
        nb::object id = next_counter(self, S.names.counter);
        nb::object pol = new_int(0);
        nb::object root = S.position({id.ptr(), norm_target, pol.ptr(), S.types[mx::BETA], initial.ptr(), Py_None,
                                      tops.ptr(), Py_None});
        setattr(self, S.names.root, root.ptr());
        append_to(self, S.names.positions, root.ptr());
    } else {
        // Without premises the target's own position is the root, and the decomposition has
        // already listed it.
        setattr(self, S.names.root, call_decompose(self, norm_target, 0, initial.ptr(), Py_None).ptr());
    }
}
}  // namespace morvane::matrix_module
