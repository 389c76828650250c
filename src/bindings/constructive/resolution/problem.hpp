// The problems of the prefixed search: literals and clauses numbered for the
// engine (constructive/resolution/), read from Python clauses and a Python
// tree, with the Python objects that stand for the symbols and literals.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bindings/constructive/resolution/state.hpp"
#include "constructive/resolution/search.hpp"

namespace morvane::resolution_module {

// Numbers Python values by equality (a dict from the value to its number):
// equal values, the same number; numbers dense from 0.
class ByEquality {
  public:
    ByEquality();
    // (number, whether it is new)
    std::pair<std::uint32_t, bool> of(PyObject *o);
    std::uint32_t size() const { return next_; }

  private:
    nb::object dict_;
    std::uint32_t next_ = 0;
};

struct Prepared {
    rs::Problem problem;
    px::Kinds kinds;
    px::Ordering ordering;
    std::vector<nb::object> symbol_objs;   // by symbol
    std::vector<nb::object> literal_objs;  // by literal
};

// The problem of Python clauses (a list) and a Python tree: symbols,
// polarities and atoms numbered by equality, each clause's literals in the
// order the search visits them.
void prepare_from_python(Prepared &pr, PyObject *clauses, PyObject *tree);

}  // namespace morvane::resolution_module
