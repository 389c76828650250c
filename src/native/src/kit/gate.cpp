/*
 * Compares a class with a snapshot of what its names resolved to. `watch` fills the snapshot and
 * the name set, so it must succeed before the other methods are used; `unchanged` answers for the
 * class and `plain_instance` for one object.
 */
#include "kit/gate.hpp"

namespace morvane {

bool ClassGate::watch(PyObject *cls, std::initializer_list<PyObject *> names) {
    return watch(cls, std::vector<PyObject *>(names));
}

bool ClassGate::watch(PyObject *cls, const std::vector<PyObject *> &names) {
    cls_ = reinterpret_cast<PyTypeObject *>(Py_NewRef(cls));
    Ref tuple(PyTuple_New(Py_ssize_t(names.size())));
    if (!tuple) return false;
    for (size_t i = 0; i < names.size(); ++i) {
        names_.push_back(Py_NewRef(names[i]));
        PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(names[i]));
        recorded_.push_back(lookup(i));
        if (!recorded_.back() && PyErr_Occurred()) return false;
    }
    name_set_ = PyFrozenSet_New(tuple.get());
    return name_set_ != nullptr;
}

PyObject *ClassGate::lookup(size_t i) const {
    PyObject *found = PyObject_GetAttr(reinterpret_cast<PyObject *>(cls_), names_[i]);
    if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return found;
}

int ClassGate::unchanged() {
    if (!cls_) return 0;
    // A matching nonzero tag skips the lookups; zero is no valid tag and never matches.
    if (tag_ != 0 && cls_->tp_version_tag == tag_) return 1;
    if (cls_->tp_getattro != PyObject_GenericGetAttr) return 0;
    for (size_t i = 0; i < names_.size(); ++i) {
        Ref now(lookup(i));
        if (!now && PyErr_Occurred()) return -1;
        // Compared by identity, which is sound because the recorded objects are kept alive and
        // their addresses cannot be reused. Two nulls match, so a name absent then and now counts
        // as unchanged.
        if (now.get() != recorded_[i]) return 0;
    }
    tag_ = cls_->tp_version_tag;  // 0 when the interpreter ran out of tags: check every time
    return 1;
}

bool ClassGate::plain_instance(PyObject *self) const {
    if (Py_TYPE(self) != cls_) return false;
    Ref dict(PyObject_GenericGetDict(self, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    if (!PyDict_CheckExact(dict.get())) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) {
        int r = PySet_Contains(name_set_, key);
        // A shadowed name and a failed test both answer false, so errors here only cost the fast
        // path.
        if (r != 0) {
            if (r < 0) PyErr_Clear();
            return false;
        }
    }
    return true;
}

}  // namespace morvane
