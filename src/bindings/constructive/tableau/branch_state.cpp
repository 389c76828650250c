// _BranchState: the state of one branch on Python containers.
//
// The sets are plain sets whose members are added through kit/ordered.hpp,
// so the expansion steps (steps.cpp) read them back in the order they were
// added, and a copy keeps that order.
#include "bindings/constructive/tableau/branch_state.hpp"

#include "bindings/constructive/tableau/objects.hpp"
#include "kit/binding.hpp"
#include "kit/containers.hpp"
#include "kit/ordered.hpp"

namespace morvane::tableau {

namespace {

// The tick comes before the insertion, so an interrupt raised there leaves the set as it was.
// Adding a member that is already present changes nothing, which the callers below rely on.
void add_to(nb::handle s, nb::handle item) {
    tick();
    check(ordered::add(s.ptr(), item.ptr()) == 0);
}

nb::object ordered_set(nb::handle items) { return check(ordered::new_set(items.ptr())); }

// A new dictionary with the same keys in order, each value a new set with
// the same members in the same order.
nb::object copy_sets(nb::handle mapping) {
    nb::dict out;
    // The keys are listed first, so the loop does not iterate over the live mapping while lookups
    // and ticks may let other Python code run.
    nb::object keys = check(PySequence_List(mapping.ptr()));
    for (nb::handle k : keys) {
        tick();
        check(PyObject_SetItem(out.ptr(), k.ptr(), ordered_set(members(check(PyObject_GetItem(mapping.ptr(), k.ptr())))).ptr()) == 0);
    }
    return out;
}

// The set `mapping[key]`, made empty first when missing.
nb::object entry(nb::handle mapping, nb::handle key) {
    nb::object s = lookup(mapping, key);
    if (s.is_valid()) return s;
    s = ordered_set(nb::handle());
    // The new set is stored before it is returned, so what the caller adds to it lands in the
    // mapping.
    check(PyObject_SetItem(mapping.ptr(), key.ptr(), s.ptr()) == 0);
    return s;
}

}  // namespace

// The copy gets its own list, dictionaries and sets, so a world or formula added to one branch
// does not show up in the other.
nb::object state_copy(nb::handle self) {
    nb::object worlds = check(PySequence_List(attr(self, S.names.worlds).ptr()));
    nb::object rel = copy_sets(attr(self, S.names.relations));
    nb::object t = copy_sets(attr(self, S.names.t_formulas));
    nb::object f = copy_sets(attr(self, S.names.f_formulas));
    nb::object applied = check(PySet_New(attr(self, S.names.applied_rules).ptr()));
    return S.state({worlds.ptr(), rel.ptr(), t.ptr(), f.ptr(), applied.ptr()});
}

void state_add_world(nb::handle self, nb::handle world) {
    nb::object worlds = attr(self, S.names.worlds);
    // The list, the relation and both formula tables are each tested separately, so a repeated
    // call adds no duplicate and fills in only what is missing.
    if (!contains(worlds, world)) check(containers::list_append(worlds.ptr(), world.ptr()) == 0);
    nb::object rel = attr(self, S.names.relations);
    if (!contains(rel, world)) {
        nb::object s = ordered_set(nb::handle());
        // A new world starts as its own successor; state_add_relation needs this to find the
        // source among the worlds that reach it.
        add_to(s, world);
        check(PyObject_SetItem(rel.ptr(), world.ptr(), s.ptr()) == 0);
    }
    for (PyObject *name : {S.names.t_formulas, S.names.f_formulas}) {
        nb::object table = attr(self, name);
        if (!contains(table, world)) entry(table, world);
    }
}

void state_add_relation(nb::handle self, nb::handle source, nb::handle target) {
    // Adding both worlds first guarantees the entries that are indexed without a test below.
    call_method(self, S.names.add_world, {source.ptr()});
    call_method(self, S.names.add_world, {target.ptr()});
    nb::object rel = attr(self, S.names.relations);
    add_to(check(PyObject_GetItem(rel.ptr(), source.ptr())), target);
    nb::object worlds = check(PySequence_List(attr(self, S.names.worlds).ptr()));
    for (nb::handle u : worlds) {
        nb::object succ = lookup(rel, u);
        // Worlds that already reach the source gain the target too: with 1 among the successors of
        // 0, adding 1 to 2 also puts 2 among those of 0.
        if (succ.is_valid() && contains(succ, source)) add_to(check(PyObject_GetItem(rel.ptr(), u.ptr())), target);
    }
    // True formulas persist along the relation, so this runs after the successors are updated: if
    // 0 holds p and 1 holds q, world 2 receives both.
    nb::object t = attr(self, S.names.t_formulas);
    for (nb::handle v : worlds) {
        nb::object succ = lookup(rel, v);
        if (!succ.is_valid() || !contains(succ, target)) continue;
        int same = PyObject_RichCompareBool(v.ptr(), target.ptr(), Py_EQ);
        check(same >= 0);
        if (same) continue;
        nb::object trues = lookup(t, v);
        if (!trues.is_valid()) continue;
        nb::object into = check(PyObject_GetItem(t.ptr(), target.ptr()));
        for (nb::handle f : members(trues)) add_to(into, f);
    }
}

void state_add_t_formula(nb::handle self, nb::handle world, nb::handle formula) {
    call_method(self, S.names.add_world, {world.ptr()});
    nb::object t = attr(self, S.names.t_formulas);
    add_to(check(PyObject_GetItem(t.ptr(), world.ptr())), formula);
    nb::object succ = lookup(attr(self, S.names.relations), world);
    if (!succ.is_valid()) return;
    // The successors include the world itself, where the second insertion has no effect.
    for (nb::handle s : members(succ)) add_to(entry(t, s), formula);
}

// Unlike a true formula, a false one is recorded at this world only and is not passed to its
// successors.
void state_add_f_formula(nb::handle self, nb::handle world, nb::handle formula) {
    call_method(self, S.names.add_world, {world.ptr()});
    add_to(check(PyObject_GetItem(attr(self, S.names.f_formulas).ptr(), world.ptr())), formula);
}

}  // namespace morvane::tableau
