/*
 * Turns Python prefixes, substitutions and a tree order into small numbers, runs the native engine
 * on them, and turns the answer back. Symbols does the numbering in both directions and lives for
 * one call, so a number means nothing outside the call that made it. read_subst and Symbols::word
 * take input in; subst_object and Symbols::tuple build the output. The input must be numbered in
 * full before the engine starts, because the kinds table grows while symbols are still being met.
 */
#include "bindings/constructive/prefix/unify.hpp"

#include "bindings/constructive/prefix/records.hpp"

#include <utility>
#include <vector>

#include "kit/bridge.hpp"
#include "kit/store.hpp"

namespace morvane::prefix_module {

namespace store = morvane::store;

// ---------------------------------------------------------------------------
// Symbols of one call, numbered by equality (the kit's bridge hands out one
// symbol per value), with their kinds.

namespace {

class Symbols {
  public:
    px::Kinds kinds;

    px::Sym of(PyObject *o) {
        store::Sym s = bridge_.symbol(o);
        if (s == store::kNoSym) throw nb::python_error();
        if (kinds.size() <= s) kinds.resize(std::size_t(s) + 1, px::OTHER);
        // This relies on a new value getting the next number, counted from 0. After three symbols,
        // number 3 is new and has its class looked up, while 0 to 2 keep the kind of the first
        // object met with that value.
        if (s == seen_) {
            ++seen_;
            kinds[s] = isinstance(o, S.variable_cls) ? px::VARIABLE
                     : isinstance(o, S.constant_cls) ? px::CONSTANT
                                                     : px::OTHER;
        }
        return s;
    }
    // The symbols of an iterable.
    px::Word word(PyObject *iterable) {
        px::Word w;
        nb::object items = as_list(iterable);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            w.push_back(of(PyList_GET_ITEM(items.ptr(), i)));
        }
        return w;
    }
    PyObject *object(px::Sym s) const { return bridge_.value(s); }

    // The tuple holds the bridge's object for each number. PyTuple_SET_ITEM takes over a
    // reference, hence the Py_NewRef.
    nb::object tuple(std::span<const px::Sym> w) const {
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t i = 0; i < w.size(); ++i) PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), Py_NewRef(object(w[i])));
        return t;
    }

  private:
    store::Store store_;
    // Refers to store_, so it has to be declared after it: members are initialised in the order of
    // declaration.
    store::Bridge bridge_{nullptr, store_};
    px::Sym seen_ = 0;
};

// ---------------------------------------------------------------------------
// Unification and admissibility on Python objects

// The bindings of a substitution object, read into `out`.
void read_subst(Symbols &syms, PyObject *subst, px::Subst &out, bool values_are_tuples) {
    nb::object items = items_of(mapping_of(subst).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, value] = pair(PyList_GET_ITEM(items.ptr(), i));
        // Values that are no tuples are refused as `get` refuses them.
        if (values_are_tuples) check(morvane::expect_exact(value.ptr(), &PyTuple_Type, "tuple"));
        // The key is numbered before its value: in a fresh table {x: (a, b)} makes x 0, a 1 and b
        // 2, and pushes variable 0 with the word 1, 2.
        px::Sym var = syms.of(key.ptr());
        px::Word w = syms.word(value.ptr());
        out.push(var, w);
    }
}

// A native substitution as a PrefixSubstitution over a new dictionary.
nb::object subst_object(const Symbols &syms, const px::Subst &s) {
    nb::object d = check(PyDict_New());
    for (std::size_t i = 0; i < s.size(); ++i) {
        tick();
        check(PyDict_SetItem(d.ptr(), syms.object(s.var(i)), syms.tuple(s.value(i)).ptr()) == 0);
    }
    return new_subst(d.ptr());
}

}  // namespace

PyObject *unify_py(PyObject *p1, PyObject *p2, PyObject *subst) {
    return morvane::c_entry([&]() -> PyObject * {
        // A given substitution is copied through its own `copy` method, because `start` itself may
        // end up in the returned list.
        nb::object start = subst == Py_None ? new_subst(check(PyDict_New()).ptr())
                                            : check(PyObject_CallMethodNoArgs(subst, S.names.copy));
        Symbols syms;
        px::Subst native;
        nb::object w1 = getattr(p1, S.names.symbols), w2 = getattr(p2, S.names.symbols);
        read_subst(syms, start.ptr(), native, true);
        px::Word a = syms.word(w1.ptr()), b = syms.word(w2.ptr());
        morvane::Budget budget(morvane::signal_poll(), px::options::kUnifyPollSteps);
        px::Unifier u(syms.kinds, &budget);
        u.reset(a, b, native);
        nb::object out = check(PyList_New(0));
        for (;;) {
            px::Step step = u.next();
            if (step == px::Step::Done) break;
            // The unifiers found so far are dropped with `out`; a stopped search gives an
            // exception, never a partial list.
            if (step == px::Step::Stopped) return morvane::raise_for(budget.outcome());
            if (step == px::Step::TooDeep)
                return morvane::raise_for(morvane::Outcome::TooDeep,
                                          " in prefix unification (a variable is bound to a word that holds it)");
            // While the unifier reports no change from the start, the start object itself is
            // listed, which saves a rebuild.
            nb::object o = u.pristine() ? start : subst_object(syms, u.current());
            check(PyList_Append(out.ptr(), o.ptr()) == 0);
        }
        return out.release().ptr();
    }, (PyObject *)nullptr, " in prefix unification");
}

int admissible_py(PyObject *tree, PyObject *subst) {
    return morvane::c_entry([&] {
        nb::object order = getattr(tree, S.names.tree_order);
        nb::object mapping = mapping_of(subst);
        Symbols syms;
        std::vector<std::pair<px::Sym, px::Sym>> edges;
        nb::object items = items_of(order.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            auto [key, kids] = pair(PyList_GET_ITEM(items.ptr(), i));
            px::Sym parent = syms.of(key.ptr());
            for (px::Sym child : syms.word(kids.ptr())) edges.emplace_back(parent, child);
        }
        px::Subst s;
        read_subst(syms, subst, s, false);
        px::Ordering ordering;
        // The ordering needs the number of symbols, known once both the tree order and the
        // bindings are read, so the edges wait in a vector. An order {a: [b, c]} gives the edges
        // (0, 1) and (0, 2); if the bindings then bring one new variable, the reset is for 4
        // symbols.
        ordering.reset(syms.kinds.size());
        for (auto &[a, b] : edges) ordering.add_edge(a, b);
        return ordering.admissible(s) ? 1 : 0;
    }, -1, " in the admissibility test");
}
}  // namespace morvane::prefix_module
