// The bridge between Python formula nodes and the formula store.
//
// `intern` turns a Python term or formula into a store id, `object` turns an
// id back into a Python node.  Symbols stand for Python values (names,
// sorts, variable ids, kinds, arities, and whole objects the store does not
// take apart), one symbol per value up to the interpreter's equality, so
// that equal ids mean equal Python nodes and the other way round.
//
// What is taken apart: nodes of the formula model's twelve kinds (also of
// classes derived from them, which get a class tag of their own, since nodes
// of different classes are never equal) whose equality and hash are the
// formula model's own, with a tuple as `args`; second-order quantifiers when
// the bridge was given their classes (recognised by exact class).  Anything
// else is an `Opaque` leaf: a derived class that redefines equality, a value
// that is no node at all.
//
// Every function that can fail returns kNoId / kNoSym / NULL with a Python
// exception set.  The bridge holds strong references to what it has seen,
// so its ids stay valid while it lives.  It needs the interpreter lock;
// the store it fills does not.
#pragma once

#include <Python.h>

#include <span>
#include <unordered_map>
#include <vector>

#include "core/ast/api.hpp"
#include "kit/pyutil.hpp"
#include "kit/store.hpp"

namespace morvane::store {

struct BridgeOptions {
    // Take apart every instance of a node kind, also of derived classes
    // that redefine equality (whose nodes are then equal by structure).
    bool by_kind = false;
};

class Bridge {
  public:
    using Options = BridgeOptions;

    // `second_order`: the classes ForallPred, ExistsPred, ForallFunc and
    // ExistsFunc, in that order, or NULL to treat such nodes as opaque.
    Bridge(const ast::Api *api, Store &store, PyObject *const *second_order = nullptr, Options options = {});
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;
    ~Bridge();

    Store &store() { return store_; }

    // The id of `o`.  Iterative: any depth.
    Id intern(PyObject *o);
    // The symbol of a value.
    Sym symbol(PyObject *value);
    // The symbol of a Python int (for ids and arities an engine makes).
    Sym integer(long long value);

    // The Python node of `id` (borrowed, valid while the bridge lives): the
    // first object interned as `id`, or a node built for it now (children
    // first, iteratively).
    PyObject *object(Id id);
    // The value of a symbol (borrowed), or NULL without an exception for a
    // symbol that has none (drawn by an engine and never given one).
    PyObject *value(Sym s) const { return s < values_.size() ? values_[s].get() : nullptr; }
    // Gives an engine's symbol its value.
    void set_value(Sym s, PyObject *value);

    // The class of a node: the formula model's class of its operator for
    // tag 0, the derived class the tag was given to otherwise.
    PyObject *class_of(const Node &n) const;

  private:
    std::uint16_t tag_of(PyTypeObject *type, Op op);
    Id leaf(PyObject *o);  // an Opaque node for `o`
    Sym symbol_by_value(PyObject *value);
    bool structural(PyObject *o, int kind) const;
    PyObject *build(Id id);  // a new node for `id`, its children built already (new ref)
    void remember(Id id, PyObject *o);

    const ast::Api *api_;
    Store &store_;
    Options options_;
    PyObject *second_order_[4] = {};
    Ref by_value_;                          // dict: value -> symbol (int)
    std::vector<Ref> values_;               // symbol -> value
    std::vector<Sym> unhashable_;           // symbols of values that cannot be hashed
    std::unordered_map<PyObject *, Sym> symbol_of_object_;  // values met before, by identity
    std::unordered_map<PyObject *, Id> by_object_;
    std::vector<Ref> seen_;                 // keeps every object in by_object_ and symbol_of_object_ alive
    std::vector<Ref> objects_;              // id -> its Python node
    std::vector<std::pair<PyTypeObject *, Op>> tags_;  // tag - 1 -> (class, operator)
};

}  // namespace morvane::store
