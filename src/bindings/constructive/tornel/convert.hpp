// Formulas into the engine's store and back, and the engine's proof into
// sequents and proof nodes.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bindings/constructive/tornel/objects.hpp"
#include "kit/bridge.hpp"

namespace morvane::tornel {

namespace nb = nanobind;


// The formulas of one search: the store, the bridge that fills it from
// Python nodes, and the search's view of it.
class Interner {
  public:
    store::Store store;
    // Every conjunction, disjunction and implication is taken apart (the
    // rules apply to instances of derived classes too).
    store::Bridge bridge{S.ast, store, nullptr, store::Bridge::Options{.by_kind = true}};
    FormulaTable table{store};

    Interner() = default;
    Interner(const Interner &) = delete;
    Interner &operator=(const Interner &) = delete;

    // The id of `formula`, its leaves given their flags.
    Id intern(PyObject *formula) {
        Id root = bridge.intern(formula);
        if (root == store::kNoId) throw nb::python_error();
        table.sync();
        // The connectives above the leaves are marked as they are walked, so
        // a shared part is walked once.
        std::vector<Id> todo{root};
        while (!todo.empty()) {
            Id id = todo.back();
            todo.pop_back();
            const auto &e = table[id];
            if (e.flags & KNOWN) continue;
            if (e.shape != Shape::Leaf) {
                table.set_leaf_flags(id, 0);
                todo.push_back(e.right);
                todo.push_back(e.left);
                continue;
            }
            PyObject *o = bridge.object(id);
            std::uint8_t flags = 0;
            if (holds(S.common->is_falsum, o)) flags |= FALSUM;
            if (holds(S.common->is_verum, o)) flags |= VERUM;
            if (holds(S.common->is_atomic, o)) flags |= ATOMIC;
            table.set_leaf_flags(id, flags);
        }
        return root;
    }

    // The formula of `id` (borrowed); implications made by the search get
    // their node on first use.
    PyObject *object(Id id) {
        PyObject *o = bridge.object(id);
        if (!o) throw nb::python_error();
        return o;
    }
};

// A sequent's antecedents and goal, interned.
struct Interned {
    std::vector<Id> ants;
    Id goal;
    std::vector<nb::object> keep;  // the formulas, kept alive while their ids are in use
};

Interned intern_sequent(Interner &in, nb::handle seq);
// The formulas of ids[from:] as a tuple.
nb::object ids_tuple(Interner &in, const std::vector<Id> &ids, std::size_t from = 0);
// The premise sequent `k` of `rule` at `pos` of ants => goal, as a `Sequent`.
nb::object premise_sequent(Interner &in, std::span<const Id> ants, Id goal, Rule rule,
                           std::uint32_t pos, int k, std::vector<Id> &scratch);
// The proof node of the proof `search` found for `seq` (ants => goal, `s`),
// whose formulas `in` holds.
nb::object proof_nodes(Interner &in, const Search &search, nb::handle seq, const Interned &s);

}  // namespace morvane::tornel
