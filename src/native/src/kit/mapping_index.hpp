// The entries of a substitution (a dict from variables to terms) by
// number, and for every variable free in some value the entries whose
// values hold it: what the substitution walks ask at a quantifier, whose
// variable a value of another entry may hold and so be captured.
//
//   MappingIndex index;
//   if (!index.build(mapping, free_variables)) ...;
//   int v = index.variable_of(bound);           // kNone: no value holds it
//   for (int k : index.holders(v)) ...          // entries whose values hold it
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "kit/pyutil.hpp"

namespace morvane {

class MappingIndex {
  public:
    static constexpr int kNone = -1;   // no such key or variable
    static constexpr int kError = -2;  // an exception is set

    // Reads every entry of `mapping` (exactly a dict), in its order.
    // `free_variables(value)` gives the set of a value's free variables (new
    // reference, or NULL with an exception set).  False with an exception
    // set, or without one when `plain_key(key)` refused a key.
    bool build(PyObject *mapping, PyObject *(*free_variables)(PyObject *value),
               bool (*plain_key)(PyObject *key) = nullptr);

    std::size_t size() const { return keys_.size(); }
    // The entry whose key equals `var`, kNone, kError.
    int key_of(PyObject *var) const { return lookup(key_index_.get(), var); }
    // The number of `var` among the variables free in values, kNone, kError.
    int variable_of(PyObject *var) const { return lookup(var_index_.get(), var); }

    // The entries whose values hold variable `v`, ascending.
    const std::vector<int> &holders(int v) const { return holders_[std::size_t(v)]; }
    // The variables entry `k`'s value holds, ascending.
    const std::vector<int> &held(int k) const { return held_[std::size_t(k)]; }
    std::size_t variables() const { return holders_.size(); }
    // Entry `k`'s key and the set of its value's free variables (borrowed).
    PyObject *key(int k) const { return keys_[std::size_t(k)].get(); }
    PyObject *free(int k) const { return free_[std::size_t(k)].get(); }

  private:
    static int lookup(PyObject *dict, PyObject *var);

    Ref key_index_, var_index_;  // key -> entry; variable -> its number
    std::vector<Ref> keys_, free_;
    std::vector<std::vector<int>> holders_, held_;
};

}  // namespace morvane
