#include "bindings/constructive/matrix/position.hpp"

#include <unordered_set>
#include <utility>

#include "kit/guard.hpp"
#include "kit/hash.hpp"
#include "kit/thread_slot.hpp"

namespace morvane::matrix_module {

nb::object formula_text(PyObject *formula) {
    if (truth(S.is_falsum, formula)) return nb::borrow(S.bot);
    return check(PyObject_CallOneArg(S.printer, formula));
}

nb::object position_to_string(nb::handle self) {
    nb::object f = formula_text(getattr(self.ptr(), S.names.formula).ptr());
    nb::object pol = check(PyObject_Str(getattr(self.ptr(), S.names.polarity).ptr()));
    nb::object pre = check(PyObject_Str(getattr(self.ptr(), S.names.prefix).ptr()));
    nb::object parts = nb::make_tuple(f, nb::handle(S.caret), pol, nb::handle(S.colon), pre);
    return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
}

bool is_atom_type(PyObject *t) { return t == S.types[mx::ATOM] || equal(t, S.types[mx::ATOM]); }

namespace {

// Equality of positions.  Positions point up to their parents and down to
// their children, so two positions of two trees built apart lead back to
// each other: a pair met again while it is being compared is taken as
// equal (the fields compared so far agree), which makes the comparison end;
// a difference anywhere still makes the whole comparison false.
using Assumed = std::unordered_set<std::pair<PyObject *, PyObject *>, PairHash<std::pair<PyObject *, PyObject *>>>;
// The pairs assumed by the comparison running on this thread (a
// thread-specific slot made when the module loads: kit/thread_slot.hpp).
morvane::ThreadSlot t_assumed;

bool same_value(PyObject *a, PyObject *b);

bool same_position(PyObject *a, PyObject *b) {
    if (a == b) return true;
    if (!static_cast<Assumed *>(t_assumed.get())->insert({a, b}).second) return true;
    morvane::StackGuard guard(" while comparing positions");
    if (!guard) throw nb::python_error();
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
    if (Py_TYPE(a) == Py_TYPE(b) && PyObject_TypeCheck(a, (PyTypeObject *)S.position_cls) &&
        Py_TYPE(a)->tp_richcompare == ((PyTypeObject *)S.position_cls)->tp_richcompare)
        return same_position(a, b);
    if (PyTuple_CheckExact(a) && PyTuple_CheckExact(b)) {
        if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i)
            if (!same_value(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
        return true;
    }
    return equal(a, b);
}

}  // namespace

bool position_slot_ready() { return t_assumed.ready(); }

nb::object position_eq(nb::handle self, nb::handle other) {
    if (Py_TYPE(other.ptr()) != Py_TYPE(self.ptr())) return nb::borrow(Py_NotImplemented);
    Assumed assumed;
    bool outer = t_assumed.get() == nullptr;
    if (outer && !t_assumed.set(&assumed)) throw std::bad_alloc();
    struct Reset {
        bool outer;
        ~Reset() {
            if (outer) t_assumed.set(nullptr);
        }
    } reset{outer};
    return nb::bool_(same_position(self.ptr(), other.ptr()));
}

}  // namespace morvane::matrix_module
