/*
 * Turns an open branch state into a Python model and packs a proof into its result record.
 * extract_countermodel first asks plain_model_class which way to go: it either numbers the worlds,
 * closes the relation on plain integers and lets fill_model build the Python sets, or replays the
 * state through the model's methods. falsified_by tests a candidate model by evaluation, and
 * make_result wraps the root in a tree. They share the module state S, which must be filled before
 * the first call.
 */
#include "bindings/constructive/tableau/result.hpp"

#include <array>
#include <utility>

#include "bindings/constructive/tableau/objects.hpp"
#include "constructive/tableau/countermodel.hpp"
#include "kit/binding.hpp"
#include "kit/poll.hpp"

namespace morvane::tableau {

bool plain_model_class() {
    PyObject *cls = PyDict_GetItemWithError(S.module_dict, S.names.model_class);
    if (!cls) {
        // Null stands both for a missing name and for a failed lookup; the pending exception tells
        // them apart.
        check(!PyErr_Occurred());
        return false;
    }
    if (cls != S.model_cls) return false;
    // Holds the addresses of the name slots, in the order of S.model_methods; the two lists are
    // compared index by index and must change together.
    static PyObject *const *names[N_MODEL_METHODS] = {
        &S.names.init, &S.names.add_world, &S.names.add_relation, &S.names.closure, &S.names.monotonicity,
        &S.names.add_valuation, &S.names.accessible_worlds, &S.names.evaluate};
    for (int i = 0; i < N_MODEL_METHODS; ++i)
        if (attr(cls, *names[i]).ptr() != S.model_methods[i]) return false;
    return true;
}

// The three vectors run in parallel, and succ holds indices into worlds: worlds {a, b} with succ
// {{0, 1}, {1}} gives the relations a: {a, b} and b: {b}. Nothing is closed or carried upward
// here, so the caller must have done both.
nb::object fill_model(const std::vector<nb::object> &worlds, const std::vector<std::vector<std::uint32_t>> &succ,
                      const std::vector<std::vector<nb::object>> &valuations) {
    nb::object model = check(PyObject_CallNoArgs(S.model_cls));
    nb::list list;
    nb::dict rel, val;
    for (std::size_t w = 0; w < worlds.size(); ++w) {
        tick();
        list.append(worlds[w]);
        nb::object s = check(PySet_New(nullptr)), v = check(PySet_New(nullptr));
        for (std::uint32_t u : succ[w]) check(PySet_Add(s.ptr(), worlds[u].ptr()) == 0);
        for (const nb::object &f : valuations[w]) {
            tick();
            check(PySet_Add(v.ptr(), f.ptr()) == 0);
        }
        check(PyDict_SetItem(rel.ptr(), worlds[w].ptr(), s.ptr()) == 0);
        check(PyDict_SetItem(val.ptr(), worlds[w].ptr(), v.ptr()) == 0);
    }
    set_attr(model, S.names.worlds, list);
    set_attr(model, S.names.relations, rel);
    set_attr(model, S.names.valuations, val);
    return model;
}

nb::object extract_countermodel(nb::handle self, nb::handle state) {
    (void)self;
    nb::object worlds = check(PySequence_List(attr(state, S.names.worlds).ptr()));
    nb::object relations = attr(state, S.names.relations), t = attr(state, S.names.t_formulas);
    // Falsum and verum are excluded by name, so neither enters a valuation even if is_atomic
    // accepts it.
    auto atom = [](nb::handle f) { return holds(S.common->is_atomic, f) && !holds(S.common->is_falsum, f) && !holds(S.common->is_verum, f); };
    if (!plain_model_class()) {
        // Through the model's own operations, one by one.
        nb::object cls = check(PyObject_GetItem(S.module_dict, S.names.model_class));
        nb::object model = check(PyObject_CallNoArgs(cls.ptr()));
        // Edges go in before atoms, so a model that carries an atom upward as it is added finds
        // the relation in place.
        for (nb::handle w : worlds) call_method(model, S.names.add_world, {w.ptr()});
        for (nb::handle u : worlds)
            if (nb::object succ = lookup(relations, u); succ.is_valid())
                for (nb::handle v : members(succ)) call_method(model, S.names.add_relation, {u.ptr(), v.ptr()});
        for (nb::handle w : worlds)
            if (nb::object trues = lookup(t, w); trues.is_valid())
                for (nb::handle f : members(trues))
                    if (atom(f)) call_method(model, S.names.add_valuation, {w.ptr(), f.ptr()});
        return model;
    }
    // What those operations leave, computed at once: the worlds in the order
    // they are registered, the reflexive-transitive closure of the edges
    // (in the engine), and each atom at its world and every world above it.
    nb::dict index;
    std::vector<nb::object> objects;
    // Gives a world its index, the next free one at first sight; equal worlds share one. A world
    // met just as a successor is numbered too and so becomes part of the model.
    auto number = [&](nb::handle w) -> World {
        if (nb::object i = lookup(index, w); i.is_valid()) return World(PyLong_AsSize_t(i.ptr()));
        check(PyObject_SetItem(index.ptr(), w.ptr(), nb::int_(objects.size()).ptr()) == 0);
        objects.push_back(nb::borrow(w));
        return World(objects.size() - 1);
    };
    // Numbering the registered worlds first keeps their order in the model's list.
    for (nb::handle w : worlds) number(w);
    std::vector<std::pair<World, World>> edges;
    for (nb::handle u : worlds)
        if (nb::object succ = lookup(relations, u); succ.is_valid())
            for (nb::handle v : members(succ)) {
                World a = number(u), b = number(v);
                edges.push_back({a, b});
            }
    std::vector<std::vector<World>> succ;
    Budget budget(signal_poll());
    bool closed;
    {
        // The closure touches plain integers and no Python objects, so the lock can go; it is back
        // at the end of this block, before an error is raised.
        Unlocked unlocked;
        closed = closure(World(objects.size()), edges, succ, budget);
    }
    if (!closed) {
        raise_for(budget.outcome(), " while closing the relation");
        throw nb::python_error();
    }
    std::vector<std::vector<nb::object>> valuations(objects.size());
    for (nb::handle w : worlds)
        if (nb::object trues = lookup(t, w); trues.is_valid())
            for (nb::handle f : members(trues)) {
                tick();
                if (atom(f))
                    for (World v : succ[number(w)]) valuations[v].push_back(nb::borrow(f));
            }
    return fill_model(objects, succ, valuations);
}

bool falsified_by(nb::handle model, nb::handle target, nb::handle premises, nb::handle root_world) {
    // Stops at the first premise that is not forced; with no premises the target alone decides.
    for (nb::handle p : premises)
        if (!is_true(call_method(model, S.names.evaluate, {p.ptr(), root_world.ptr()}))) return false;
    return !is_true(call_method(model, S.names.evaluate, {target.ptr(), root_world.ptr()}));
}

nb::object make_result(nb::handle target, nb::handle premises, nb::handle root, nb::handle closed,
                       nb::handle countermodel) {
    // No positional arguments: the single value is matched with the name in S.kw_root.
    nb::object tree = check(PyObject_Vectorcall(S.tree_cls, std::array<PyObject *, 1>{root.ptr()}.data(), 0, S.kw_root));
    return S.result({closed.ptr(), tree.ptr(), countermodel.ptr(), target.ptr(), premises.ptr()});
}

}  // namespace morvane::tableau
