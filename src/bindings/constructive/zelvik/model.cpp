/*
 * Builds possible-worlds models and keeps them in order, working on the Python attributes of the
 * model object. `init` only copies its arguments; `add_relation` is what registers worlds, closes
 * the relation and then spreads the valuations along it. Closure and spreading are loops that
 * repeat until a whole pass adds nothing, and they end because sets only grow. Loops run over list
 * snapshots, since the sets behind them may grow meanwhile. The state `S` must be filled at module
 * load before any of this runs.
 */
#include "bindings/constructive/zelvik/model.hpp"

#include "bindings/constructive/zelvik/options.hpp"
#include "kit/binding.hpp"
#include "kit/containers.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::zelvik {

// The one instance, shared by the module's files; the module's load code fills it.
State S;

namespace {

// The loops over worlds, relations and valuations tick once an item: a
// model's operations grow with the product of its sizes.
Ticker model_ticker{options::kModelTick};

using py::contains;
using py::lookup;

void add_to(nb::handle s, nb::handle item) { check(containers::set_add(s.ptr(), item.ptr()) == 0); }

nb::object new_set(nb::handle iterable) { return check(PySet_New(iterable.ptr())); }

nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args = {}) {
    return py::call_method(self, name, args);
}

// A copy of a mapping whose values are turned into new sets, keys in order.
nb::object copy_to_sets(nb::handle mapping) {
    nb::dict out;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
        nb::object key = nb::borrow(k), value = nb::borrow(v);  // the loop runs set(), keep both alive
        tick();
        // The key keeps its place in the order and only the value is replaced by a fresh set, so
        // later changes to the model leave the caller's sets alone.
        check(PyDict_SetItem(out.ptr(), k, new_set(value).ptr()) == 0);
    }
    return out;
}

}  // namespace

// One counter serves all operations and carries over between calls, so many short calls also add
// up to a look for signals.
void tick() { check(model_ticker.tick()); }

// ---------------------------------------------------------------------------
// Construction and upkeep

void init(nb::handle self, nb::handle worlds, nb::handle relations, nb::handle valuations) {
    // All three arguments are checked and copied before the first attribute is set, so a bad
    // container raises without leaving a half-filled model.
    check(check_list(worlds.ptr(), "worlds", true));
    check(check_dict(relations.ptr(), "relations", true));
    check(check_dict(valuations.ptr(), "valuations", true));
    nb::object w = worlds.is_none() ? nb::object(nb::list()) : items(worlds);
    nb::object r = relations.is_none() ? nb::object(nb::dict()) : copy_to_sets(relations);
    nb::object v = valuations.is_none() ? nb::object(nb::dict()) : copy_to_sets(valuations);
    check(PyObject_SetAttr(self.ptr(), S.names.worlds, w.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.relations, r.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.valuations, v.ptr()) == 0);
}

// Each container is checked on its own, so a world that was given to the constructor in only one
// of them gets its missing parts here. Calling it again changes nothing.
void add_world(nb::handle self, nb::handle world) {
    nb::object worlds = attr(self, S.names.worlds);
    if (!contains(worlds, world)) check(containers::list_append(worlds.ptr(), world.ptr()) == 0);
    nb::object relations = attr(self, S.names.relations);
    // An existing successor set is extended in place: with relations {a: {b}}, adding a gives {a:
    // {b, a}}.
    if (nb::object succ = lookup(relations, world); succ.is_valid()) {
        add_to(succ, world);
    } else {
        nb::object s = check(PySet_New(nullptr));
        add_to(s, world);
        check(PyObject_SetItem(relations.ptr(), world.ptr(), s.ptr()) == 0);
    }
    nb::object valuations = attr(self, S.names.valuations);
    if (!contains(valuations, world)) {
        nb::object empty = check(PySet_New(nullptr));
        check(PyObject_SetItem(valuations.ptr(), world.ptr(), empty.ptr()) == 0);
    }
}

void add_relation(nb::handle self, nb::handle source, nb::handle target) {
    call_method(self, S.names.add_world, {source.ptr()});
    call_method(self, S.names.add_world, {target.ptr()});
    // Relies on `add_world` having made the entry for `source`; if an override did not, this
    // raises KeyError.
    nb::object succ = check(PyObject_GetItem(attr(self, S.names.relations).ptr(), source.ptr()));
    add_to(succ, target);
    // Closing comes first so that the spreading walks the full relation: adding a to b where b
    // already sees c puts c among the successors of a, and V(a) then goes to b and c.
    call_method(self, S.names.closure, {});
    call_method(self, S.names.monotonicity, {});
}

void compute_transitive_closure(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    // Gives each listed world an entry holding at least itself, which the passes below build on.
    for (nb::handle w : worlds) {
        tick();
        nb::object succ = lookup(relations, w);
        if (!succ.is_valid()) {
            succ = check(PySet_New(nullptr));
            check(PyObject_SetItem(relations.ptr(), w.ptr(), succ.ptr()) == 0);
        }
        add_to(succ, w);
    }
    // With a: {a, b}, b: {b, c} and c: {c}, the first pass adds c to a by way of b; the second
    // finds nothing new and ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (nb::handle u : worlds) {
            nb::object succ_u = lookup(relations, u);
            if (!succ_u.is_valid()) continue;
            // A snapshot, because `succ_u` grows inside this loop and Python refuses to iterate
            // over a set that changes size. Successors added now are followed in the next pass.
            for (nb::handle v : items(succ_u)) {
                tick();
                nb::object succ_v = lookup(relations, v);
                if (!succ_v.is_valid()) continue;
                for (nb::handle x : items(succ_v)) {
                    tick();
                    if (contains(succ_u, x)) continue;
                    add_to(succ_u, x);
                    changed = true;
                }
            }
        }
    }
}

void enforce_monotonicity(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    nb::object valuations = attr(self, S.names.valuations);
    // How many passes are needed depends on the order of `worlds`: along a chain a, b, c a formula
    // of V(a) may reach c in one pass or need another.
    for (bool changed = true; changed;) {
        changed = false;
        for (nb::handle u : worlds) {
            nb::object succ = lookup(relations, u);
            if (!succ.is_valid()) continue;
            for (nb::handle v : items(succ)) {
                tick();
                // A world is its own successor once the relation is closed, and passing V(u) to
                // itself would add nothing.
                int differ = PyObject_RichCompareBool(v.ptr(), u.ptr(), Py_NE);
                check(differ >= 0);
                if (!differ) continue;
                nb::object val_u = lookup(valuations, u);
                if (!val_u.is_valid()) continue;
                for (nb::handle a : items(val_u)) {
                    tick();
                    // Looked up anew for each formula, so the set made below for a world without
                    // one is found by the next formula.
                    nb::object val_v = lookup(valuations, v);
                    if (val_v.is_valid() && contains(val_v, a)) continue;
                    if (!val_v.is_valid()) {
                        val_v = check(PySet_New(nullptr));
                        check(PyObject_SetItem(valuations.ptr(), v.ptr(), val_v.ptr()) == 0);
                    }
                    add_to(val_v, a);
                    changed = true;
                }
            }
        }
    }
}

void add_valuation(nb::handle self, nb::handle world, nb::handle formula) {
    call_method(self, S.names.add_world, {world.ptr()});
    nb::object valuations = attr(self, S.names.valuations);
    // The formula goes to `world` directly, so it holds there even if a redefined
    // `accessible_worlds` leaves that world out.
    add_to(check(PyObject_GetItem(valuations.ptr(), world.ptr())), formula);
    nb::object above = call_method(self, S.names.accessible_worlds, {world.ptr()});
    // One pass over the worlds accessible now is enough for a closed relation; worlds linked later
    // get the formula through `add_relation`.
    for (nb::handle w : items(above)) {
        tick();
        nb::object val = lookup(valuations, w);
        if (!val.is_valid()) {
            val = check(PySet_New(nullptr));
            check(PyObject_SetItem(valuations.ptr(), w.ptr(), val.ptr()) == 0);
        }
        add_to(val, formula);
    }
}

// Looks at stored successors only: with {a: {b}, b: {c}} not yet closed, c is not accessible from
// a.
bool is_accessible(nb::handle self, nb::handle source, nb::handle target) {
    nb::object succ = lookup(attr(self, S.names.relations), source);
    return succ.is_valid() && contains(succ, target);
}

// Returns a copy, so a caller may change the result without touching the model. A world without an
// entry sees itself here, though `is_accessible` says False for the same pair.
nb::object accessible_worlds(nb::handle self, nb::handle world) {
    nb::object succ = lookup(attr(self, S.names.relations), world);
    if (succ.is_valid()) return new_set(succ);
    nb::object s = check(PySet_New(nullptr));
    add_to(s, world);
    return s;
}

}  // namespace morvane::zelvik
