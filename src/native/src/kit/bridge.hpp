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
// the store it fills does not.  Its walks over large trees let other
// threads run and look for signals as they go (kit/poll.hpp), counting
// their nodes against a budget when the caller gives one.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "kit/node.hpp"
#include "kit/budget.hpp"
#include "kit/hash.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "kit/store.hpp"

namespace morvane::store {

// Numbers of Python objects by identity: open addressing with linear
// probing in one block of slots, so that a table of millions of objects
// grows, and is freed, at the cost of a few large moves rather than one
// allocation per entry.  Used with the interpreter lock held: a large table
// grows with the lock released.
class ObjectNumbers {
  public:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);

    // The number of `o`, or kNone.
    std::uint32_t find(PyObject *o) const {
        if (slots_.empty()) return kNone;
        for (std::size_t i = home(o);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].key == o) return slots_[i].number;
            if (!slots_[i].key) return kNone;
        }
    }
    // Gives `o` the number `n` unless it has one.
    void add(PyObject *o, std::uint32_t n);

  private:
    struct Slot {
        PyObject *key = nullptr;
        std::uint32_t number = 0;
    };
    std::size_t home(PyObject *o) const {
        return std::size_t((reinterpret_cast<std::uintptr_t>(o) * kGoldenGamma) >> shift_);
    }
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    int shift_ = 64;
};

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

    // Counts the nodes `intern` and `object` walk against `budget` (whose
    // poll looks for signals, and whose deadline then holds for the walks
    // too) instead of a ticker of their own: as work, not as steps of a
    // search (Budget::work), so they spend nothing of a step limit.  When
    // the budget stops them they fail: with the handler's exception set
    // for an interrupt, with no exception for a deadline (the budget tells
    // which).
    void count_against(Budget *budget) { budget_ = budget; }

    // The id of `o`.  Iterative: any depth.  Other threads may run
    // meanwhile: the caller keeps `o` alive.
    Id intern(PyObject *o);
    // The symbol of a value.
    Sym symbol(PyObject *value);
    // The symbols of `values`, in order, into `out`: false at the first that
    // fails, whose exception stays set (no later value is hashed or compared).
    bool symbols(std::initializer_list<PyObject *> values, Sym *out);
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
    void remember(Id id, PyObject *o);  // `o` must be held by seen_ or built_
    // One node of a walk: false when the walk must stop (see count_against).
    bool tick() { return budget_ ? budget_->work() : ticker_.tick(); }

    const ast::Api *api_;
    Store &store_;
    Options options_;
    PyObject *second_order_[4] = {};
    Ref by_value_;                          // dict: value -> the first object met with it
    std::vector<Ref> values_;               // symbol -> value
    std::vector<Sym> unhashable_;           // symbols of values that cannot be hashed
    ObjectNumbers symbol_of_object_;  // values met before, by identity
    ObjectNumbers by_object_;
    std::vector<Ref> seen_;                 // keeps the objects of by_object_ and symbol_of_object_ alive (but values_'s)
    std::vector<Ref> built_;                // keeps the nodes `object` made alive
    std::vector<PyObject *> objects_;       // id -> its Python node (held by seen_ or built_)
    std::vector<std::pair<PyTypeObject *, Op>> tags_;  // tag - 1 -> (class, operator)
    Budget *budget_ = nullptr;
    Ticker ticker_{4096};
};

}  // namespace morvane::store
