/*
 * Numbers the entries of a dict and the variables free in their values, and links the two both
 * ways for the lookups that follow.
 */
#include "kit/mapping_index.hpp"

#include <algorithm>

namespace morvane {

int MappingIndex::lookup(PyObject *dict, PyObject *var) {
    PyObject *index = PyDict_GetItemWithError(dict, var);
    if (!index) return PyErr_Occurred() ? kError : kNone;
    return int(PyLong_AsLong(index));
}

bool MappingIndex::build(PyObject *mapping, PyObject *(*free_variables)(PyObject *),
                         bool (*plain_key)(PyObject *)) {
    key_index_.reset(PyDict_New());
    var_index_.reset(key_index_ ? PyDict_New() : nullptr);
    if (!var_index_) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(mapping, &pos, &key, &value)) {
        if (plain_key && !plain_key(key)) return false;
        // Hashing may run code of the caller's: the entry is held meanwhile.
        Ref hold_key = Ref::borrow(key), hold_value = Ref::borrow(value);
        int k = int(keys_.size());
        Ref number(PyLong_FromLong(k));
        if (!number || PyDict_SetItem(key_index_.get(), key, number.get()) < 0) return false;
        Ref free(free_variables(value));
        Ref it(free ? PyObject_GetIter(free.get()) : nullptr);
        if (!it) return false;
        std::vector<int> held;
        while (Ref var{PyIter_Next(it.get())}) {
            // The next unused number is offered as the default; a known variable keeps its older
            // one. With three variables known, a new one gets 3, which equals holders_.size() and
            // so opens its list.
            Ref next(PyLong_FromSize_t(holders_.size()));
            PyObject *vi = next ? PyDict_SetDefault(var_index_.get(), var.get(), next.get()) : nullptr;
            if (!vi) return false;
            std::size_t v = PyLong_AsSize_t(vi);
            if (v == holders_.size()) holders_.emplace_back();
            holders_[v].push_back(k);
            held.push_back(int(v));
        }
        // PyIter_Next gives NULL at the end and on failure alike; the pending exception tells them
        // apart.
        if (PyErr_Occurred()) return false;
        // A set has no useful order, so this list is sorted. The holder lists ascend by
        // themselves, since k grows from entry to entry.
        std::sort(held.begin(), held.end());
        keys_.push_back(std::move(hold_key));
        free_.push_back(std::move(free));
        held_.push_back(std::move(held));
    }
    return true;
}

}  // namespace morvane
