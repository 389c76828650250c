/*
 * Builds clauses from the paths of a formula tree, and derives new clauses from pairs of literals
 * by resolution and factoring. Both rules work alike: find pairs with equal atoms and suitable
 * polarities, unify the two prefixes, then apply each unifier that counts to the literals left
 * over. Pairs are found through number classes when atoms and polarities can be hashed, and by a
 * plain double loop otherwise. Both ways lead to the same inner step, so a change to which pairs
 * match has to be made in the classes and in the loops.
 */
#include "bindings/constructive/resolution/clausify.hpp"

#include <unordered_map>
#include <vector>

#include "bindings/constructive/resolution/problem.hpp"
#include "bindings/constructive/resolution/records.hpp"
#include "kit/pairs.hpp"

namespace morvane::resolution_module {

nb::object normalized_list(nb::handle premises) {
    nb::object normalize = loaded(S.names.normalize_formula);
    nb::object out = check(PyList_New(0));
    // The test is on truth value, so None gives an empty list without an attempt to iterate it.
    if (!is_true(premises)) return out;
    nb::object it = check(PyObject_GetIter(premises.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(p);
        tick();
        check(PyList_Append(out.ptr(), call1(normalize, p).ptr()) == 0);
    }
    // PyIter_Next returns NULL both at the end and on an error, and only the error indicator tells
    // them apart.
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::object clausify_prefixed(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    // The multiplicity is converted first, so a bad one raises before any formula is normalised.
    nb::object mult = int_value(multiplicity.ptr(), "multiplicity", 1);
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyps = normalized_list(premises);
    nb::object tree = vcall(loaded(S.names.FormulaTree), {goal.ptr(), hyps.ptr(), mult.ptr()}, S.kw_tree);
    nb::object paths = as_list(call_method(tree, S.names.get_paths).ptr());
    nb::object clauses = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths.ptr()); ++i) {
        nb::object path = as_list(PyList_GET_ITEM(paths.ptr(), i));
        // `seen` answers membership and `order` keeps the first occurrence of each literal. A path
        // that yields the literals A, B, A gives the order (A, B) and the set {A, B}, and the
        // clause is made from both.
        nb::object seen = check(PySet_New(nullptr));
        nb::object order = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(path.ptr()); ++j) {
            tick();
            PyObject *pos = PyList_GET_ITEM(path.ptr(), j);
            nb::object lit = make_literal(getattr(pos, S.names.prefix).ptr(), getattr(pos, S.names.polarity).ptr(),
                                          getattr(pos, S.names.formula).ptr());
            int known = PySet_Contains(seen.ptr(), lit.ptr());
            if (known < 0) throw nb::python_error();
            if (known) continue;
            check(PySet_Add(seen.ptr(), lit.ptr()) == 0);
            check(PyList_Append(order.ptr(), lit.ptr()) == 0);
        }
        nb::object set = check(PyFrozenSet_New(order.ptr()));
        check(PyList_Append(clauses.ptr(), make_clause(set.ptr(), check(PyList_AsTuple(order.ptr())).ptr()).ptr()) == 0);
    }
    return nb::make_tuple(clauses, tree);
}

// ---------------------------------------------------------------------------
// Binary resolution and factoring

namespace {

// A given substitution is copied, so the unification that follows works from the copy and not from
// the caller's object.
nb::object start_subst(nb::handle subst) {
    return subst.is_none() ? empty_subst() : call_method(subst, S.names.copy);
}

// The unifiers of two prefixes under `start` that count: all of them, or
// the admissible ones when a tree is given.
std::vector<nb::object> counted_unifiers(PyObject *p1, PyObject *p2, PyObject *start, nb::handle tree) {
    nb::object unifiers = vcall(loaded(S.names.unify_prefixes), {p1, p2, start});
    nb::object items = as_list(unifiers.ptr());
    std::vector<nb::object> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *u = PyList_GET_ITEM(items.ptr(), i);
        // Without a tree the admissibility function is not even looked up. With one, it is called
        // once for each unifier, and its result is judged by truth value.
        if (!tree.is_none() && !is_true(vcall(loaded(S.names.is_admissible), {tree.ptr(), u}))) continue;
        out.push_back(nb::borrow(u));
    }
    return out;
}

// A clause of `lits` each instantiated by `u`.
nb::object instantiated(const std::vector<PyObject *> &lits, PyObject *u) {
    // Collecting into a set merges literals that become equal under `u`: three literals of which
    // two become the same leave a clause of two.
    nb::object out = check(PySet_New(nullptr));
    for (PyObject *l : lits) {
        tick();
        check(PySet_Add(out.ptr(), vmethod(nb::handle(l), S.names.substitute, {u}).ptr()) == 0);
    }
    return make_clause(check(PyFrozenSet_New(out.ptr())).ptr());
}

// The candidate pairs are found through classes: the atoms numbered by
// equality (a dict), and the polarities likewise, read only of the
// literals whose atom may pair (as the double loop reads them only of
// literals whose atoms are equal).  A value without a hash (TypeError)
// leaves the classes unmade, and the caller goes over every pair as the
// double loop does; every other error goes on.

// `id` := the number of `o` by `by`; false when `o` has no hash.
bool numbered(ByEquality &by, PyObject *o, std::uint32_t &id) {
    try {
        id = by.of(o).first;
        return true;
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

// Numbers one attribute of each literal into `ids`, or returns false as soon as a value has no
// hash. `only` is indexed by atom class, not by literal, which is why `by_atom` has to come with
// it.
bool number_field(ByEquality &by, PyObject *lits, PyObject *name, std::vector<std::uint32_t> &ids,
                  const std::vector<char> *only = nullptr, const std::vector<std::uint32_t> *by_atom = nullptr) {
    const Py_ssize_t n = PyList_GET_SIZE(lits);
    ids.assign(std::size_t(n), 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A skipped literal keeps the id 0, which is also the number of a real class. Callers must
        // therefore compare these ids only between literals whose atom was marked.
        if (only && !(*only)[(*by_atom)[std::size_t(i)]]) continue;
        tick();
        nb::object value = getattr(PyList_GET_ITEM(lits, i), name);
        if (!numbered(by, value.ptr(), ids[std::size_t(i)])) return false;
    }
    return true;
}

// Resolution: atom and polarity classes of the literals of both clauses.
struct AcrossClasses {
    std::vector<std::uint32_t> atom1, atom2, sign1, sign2;

    bool make(PyObject *l1s, PyObject *l2s) {
        ByEquality atoms, signs;
        // One numbering serves both clauses, so equal atoms get the same id on either side and can
        // be compared as integers.
        if (!number_field(atoms, l1s, S.names.atom, atom1) || !number_field(atoms, l2s, S.names.atom, atom2))
            return false;
        // Marks the atoms that occur in each clause, so that polarities are read only where the
        // other clause has the atom too. With the atoms P, Q against Q, R the ids are 0, 1 and 1,
        // 2; in1 is 1, 1, 0 and in2 is 0, 1, 1, so just the two Q literals have their polarity
        // read.
        std::vector<char> in1(atoms.size(), 0), in2(atoms.size(), 0);
        for (auto a : atom1) in1[a] = 1;
        for (auto a : atom2) in2[a] = 1;
        return number_field(signs, l1s, S.names.polarity, sign1, &in2, &atom1) &&
               number_field(signs, l2s, S.names.polarity, sign2, &in1, &atom2);
    }
};

// Factoring: one class for each atom and polarity of the literals whose
// atom stands more than once, one of its own for each other literal.
struct AlikeClasses {
    std::vector<std::uint32_t> of;

    bool make(PyObject *lits) {
        ByEquality atoms, signs;
        std::vector<std::uint32_t> atom, sign;
        if (!number_field(atoms, lits, S.names.atom, atom)) return false;
        std::vector<std::uint32_t> count(atoms.size(), 0);
        for (auto a : atom) ++count[a];
        std::vector<char> again(atoms.size(), 0);
        // An atom that occurs once cannot be factored, so the polarity of its literal is never
        // read.
        for (std::size_t a = 0; a < count.size(); ++a) again[a] = count[a] > 1;
        if (!number_field(signs, lits, S.names.polarity, sign, &again, &atom)) return false;
        std::unordered_map<std::uint64_t, std::uint32_t> dense;
        std::uint32_t next = 0;
        of.assign(atom.size(), 0);
        for (std::size_t i = 0; i < atom.size(); ++i) {
            if (!again[atom[i]]) {
                of[i] = next++;
                continue;
            }
            // Atom and polarity ids are 32 bits each, so both fit into one key without clashes.
            // The atoms P, Q, P, P with the polarities 1, 1, 1, 0 give the classes 0, 1, 0, 2: the
            // first and third literals are alike, and Q has a class to itself.
            auto [it, fresh] = dense.try_emplace((std::uint64_t(atom[i]) << 32) | sign[i], next);
            if (fresh) ++next;
            of[i] = it->second;
        }
        return true;
    }
};

}  // namespace

bool polarities_differ(PyObject *a, PyObject *b) {
    // Uses the values' own != operator, except that one and the same object counts as not
    // different without a call. A negative result means that the comparison raised.
    int r = PyObject_RichCompareBool(getattr(a, S.names.polarity).ptr(), getattr(b, S.names.polarity).ptr(), Py_NE);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

bool same_atom(PyObject *a, PyObject *b) {
    return equal(getattr(a, S.names.atom).ptr(), getattr(b, S.names.atom).ptr());
}

// The pairs are those of the double loop over the literals, in its order;
// the classes find them in time linear in the clauses and the pairs.
nb::object resolve_prefixed_clauses(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object l1s = as_list(clause_literals(c1).ptr()), l2s = as_list(clause_literals(c2).ptr());
    const Py_ssize_t n1 = PyList_GET_SIZE(l1s.ptr()), n2 = PyList_GET_SIZE(l2s.ptr());
    // A pair of equal atoms and different polarities.
    auto resolve = [&](PyObject *l1, PyObject *l2) {
        // Unification comes before the remaining literals are gathered, so a pair without a
        // unifier that counts costs no copying.
        auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                         start.ptr(), tree);
        if (unifiers.empty()) return;
        // The other literals of both clauses, each once.
        std::vector<PyObject *> rest;
        nb::object seen = check(PySet_New(nullptr));
        auto keep = [&](nb::handle lits, PyObject *skip) {
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(lits.ptr()); ++k) {
                tick();
                PyObject *l = PyList_GET_ITEM(lits.ptr(), k);
                // The comparison is by value, so each copy of the skipped literal goes, but only
                // from its own clause. Resolving P in (P, A) with its opposite in (not P, A, B)
                // leaves A and B, with A taken once thanks to `seen`.
                if (equal(l, skip)) continue;
                int in = PySet_Contains(seen.ptr(), l);
                if (in < 0) throw nb::python_error();
                if (in) continue;
                check(PySet_Add(seen.ptr(), l) == 0);
                rest.push_back(l);
            }
        };
        keep(l1s, l1);
        keep(l2s, l2);
        for (auto &u : unifiers)
            check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
    };
    AcrossClasses classes;
    // A false result from make() is no failure: it sends the work to the double loop below.
    // Nothing has been added to `results` by then, so no pair is reported twice.
    if (n1 && n2 && classes.make(l1s.ptr(), l2s.ptr())) {
        morvane::ComplementaryPairs pairs;
        pairs.across(
            std::size_t(n1), [&](std::size_t i) { return classes.atom1[i]; }, [&](std::size_t i) { return classes.sign1[i]; },
            std::size_t(n2), [&](std::size_t j) { return classes.atom2[j]; }, [&](std::size_t j) { return classes.sign2[j]; },
            [](std::size_t) {},
            [&](std::size_t i, std::size_t j) {
                tick();
                resolve(PyList_GET_ITEM(l1s.ptr(), Py_ssize_t(i)), PyList_GET_ITEM(l2s.ptr(), Py_ssize_t(j)));
            });
        return results;
    }
    for (Py_ssize_t i = 0; i < n1; ++i) {
        PyObject *l1 = PyList_GET_ITEM(l1s.ptr(), i);
        for (Py_ssize_t j = 0; j < n2; ++j) {
            tick();
            PyObject *l2 = PyList_GET_ITEM(l2s.ptr(), j);
            // The atoms are compared first, so polarities are read only from literals whose atoms
            // are equal.
            if (same_atom(l1, l2) && polarities_differ(l1, l2)) resolve(l1, l2);
        }
    }
    return results;
}

nb::object factor_prefixed_clause(nb::handle clause, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object lits = as_list(clause_literals(clause).ptr());
    const Py_ssize_t n = PyList_GET_SIZE(lits.ptr());
    // A pair of equal atoms and equal polarities: l1 stays, l2 goes.
    auto factor = [&](PyObject *l1, PyObject *l2) {
        auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                         start.ptr(), tree);
        std::vector<PyObject *> rest;
        for (Py_ssize_t k = 0; k < n; ++k) {
            tick();
            // Literals equal to l2 are left out by value. Repeats among the others may stay here,
            // since instantiated() collects into a set.
            if (!equal(PyList_GET_ITEM(lits.ptr(), k), l2)) rest.push_back(PyList_GET_ITEM(lits.ptr(), k));
        }
        for (auto &u : unifiers)
            check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
    };
    AlikeClasses classes;
    // A single literal has no partner, so the classes are made only from two literals up.
    if (n > 1 && classes.make(lits.ptr())) {
        morvane::ComplementaryPairs pairs;
        pairs.alike(
            std::size_t(n), [&](std::size_t i) { return classes.of[i]; }, [](std::size_t) {},
            [&](std::size_t i, std::size_t j) {
                tick();
                factor(PyList_GET_ITEM(lits.ptr(), Py_ssize_t(i)), PyList_GET_ITEM(lits.ptr(), Py_ssize_t(j)));
            });
        return results;
    }
    // Starting at i + 1 takes each pair once, with the earlier literal as l1: three alike literals
    // give the pairs (0, 1), (0, 2) and (1, 2).
    for (Py_ssize_t i = 0; i < n; ++i)
        for (Py_ssize_t j = i + 1; j < n; ++j) {
            tick();
            PyObject *l1 = PyList_GET_ITEM(lits.ptr(), i), *l2 = PyList_GET_ITEM(lits.ptr(), j);
            if (same_atom(l1, l2) && !polarities_differ(l1, l2)) factor(l1, l2);
        }
    return results;
}

}  // namespace morvane::resolution_module
