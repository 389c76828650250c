/*
 * Builds literal and clause records and derives new ones from them by negation, substitution and
 * collecting variables or constants. The operations read fields as Python attributes and return
 * new objects, leaving the record they start from unchanged. A clause's literals live in a
 * frozenset, which has no dependable order, so make_clause can also store a tuple in a C slot
 * below the Python fields. ordered_literals prefers that tuple and falls back to the set for
 * clauses derived without one.
 */
#include "bindings/constructive/resolution/records.hpp"

namespace morvane::resolution_module {

// ---------------------------------------------------------------------------
// The native base of PrefixedClause: where a clause made by
// clausify_prefixed keeps its literals in the order they were added.

namespace {

struct ClauseBase {
    PyObject_HEAD
    PyObject *order;  // tuple of the literals, or NULL
};

// Instances of a heap type own a reference to their type, so the collector has to see the type as
// well as the tuple; otherwise a cycle through the class would never be collected.
int clause_base_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<ClauseBase *>(self)->order);
    return 0;
}

int clause_base_clear(PyObject *self) {
    Py_CLEAR(reinterpret_cast<ClauseBase *>(self)->order);
    return 0;
}

// The order matters: untracking comes first so that the collector cannot visit a half-cleared
// object, and the type is released last because tp_free is still read from it.
void clause_base_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clause_base_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyType_Slot clause_base_slots[] = {
    {Py_tp_traverse, (void *)clause_base_traverse},
    {Py_tp_clear, (void *)clause_base_clear},
    {Py_tp_dealloc, (void *)clause_base_dealloc},
    {Py_tp_doc, (void *)"Native base of PrefixedClause."},
    {0, nullptr},
};

}  // namespace

// BASETYPE lets the Python class derive from this one, and HAVE_GC obliges it to supply the
// traverse slot.
PyType_Spec clause_base_spec = {
    "morvane.constructive.resolution._ClauseBase", sizeof(ClauseBase), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, clause_base_slots,
};

// The literals of a clause in the order the search visits them.
nb::object ordered_literals(PyObject *clause) {
    // The cast below is valid only for instances of the native base, so anything else goes
    // straight to its literals attribute.
    if (PyObject_TypeCheck(clause, reinterpret_cast<PyTypeObject *>(S.clause_base))) {
        PyObject *order = reinterpret_cast<ClauseBase *>(clause)->order;
        if (order) return nb::borrow(order);
    }
    return as_list(getattr(clause, S.names.literals).ptr());
}

nb::object make_clause(PyObject *literal_set, PyObject *order) {
    nb::object c = S.clause({literal_set});
    // The cast is unchecked, so a caller passing an order relies on S.clause making instances of
    // the native base. Nothing is released here: the slot of a newly made clause must still be
    // NULL.
    if (order) reinterpret_cast<ClauseBase *>(c.ptr())->order = Py_NewRef(order);
    return c;
}

nb::object empty_clause() { return make_clause(check(PyFrozenSet_New(nullptr)).ptr()); }

nb::object make_literal(PyObject *prefix, PyObject *polarity, PyObject *atom) {
    return S.literal({prefix, polarity, atom});
}

// ---------------------------------------------------------------------------
// PrefixedLiteral

namespace {

nb::object literal_field(nb::handle self, PyObject *name) { return getattr(self.ptr(), name); }

}  // namespace

nb::object literal_negate(nb::handle self) {
    nb::object pol = literal_field(self, S.names.polarity);
    // Computed as 1 - polarity, so 1 becomes 0 and 0 becomes 1.
    nb::object flipped = check(PyNumber_Subtract(S.one, pol.ptr()));
    return make_literal(literal_field(self, S.names.prefix).ptr(), flipped.ptr(), literal_field(self, S.names.atom).ptr());
}

nb::object literal_substitute(nb::handle self, nb::handle subst) {
    // Only the prefix changes under a substitution; polarity and atom are passed on as they are.
    nb::object prefix = vmethod(subst, S.names.apply, {literal_field(self, S.names.prefix).ptr()});
    return make_literal(prefix.ptr(), literal_field(self, S.names.polarity).ptr(), literal_field(self, S.names.atom).ptr());
}

namespace {

nb::object expect_set(nb::object value) {
    // None passes through, but a frozenset or a subclass of set is refused, since the test is for
    // the exact type.
    if (!value.is_none() && !PySet_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Expected set, got %.200s", morvane::type_name(value.ptr()));
        throw nb::python_error();
    }
    return value;
}

}  // namespace

nb::object literal_variables(nb::handle self) {
    return expect_set(call_method(literal_field(self, S.names.prefix), S.names.variables));
}

nb::object literal_constants(nb::handle self) {
    return expect_set(call_method(literal_field(self, S.names.prefix), S.names.constants));
}

// ---------------------------------------------------------------------------
// PrefixedClause

nb::object clause_literals(nb::handle self) { return getattr(self.ptr(), S.names.literals); }

Py_ssize_t clause_len(nb::handle self) {
    Py_ssize_t n = PyObject_Length(clause_literals(self).ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

nb::object clause_substitute(nb::handle self, nb::handle subst) {
    nb::object lits = as_list(clause_literals(self).ptr());
    nb::object out = check(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        nb::object l = vmethod(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), S.names.substitute, {subst.ptr()});
        // Literals that become equal are merged here: two that differ only in prefixes V and W
        // leave one literal once both prefixes map to the same value. The result can thus be
        // shorter than the clause, and it carries no stored order.
        check(PySet_Add(out.ptr(), l.ptr()) == 0);
    }
    return make_clause(check(PyFrozenSet_New(out.ptr())).ptr());
}

nb::object clause_union(nb::handle self, PyObject *which) {
    // A fresh mutable set for the caller; a clause without literals gives an empty one.
    nb::object out = check(PySet_New(nullptr));
    nb::object lits = as_list(clause_literals(self).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i) {
        tick();
        nb::object part = call_method(nb::handle(PyList_GET_ITEM(lits.ptr(), i)), which);
        check(PyObject_CallMethod(out.ptr(), "update", "O", part.ptr()));
    }
    return out;
}
}  // namespace morvane::resolution_module
