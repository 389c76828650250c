#include "bindings/constructive/zelvik/model.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/binding.hpp"
#include "kit/connective.hpp"
#include "kit/containers.hpp"
#include "kit/guard.hpp"
#include "kit/override.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"

namespace morvane::zelvik {

State S;

namespace {

using morvane::check;

nb::object attr(nb::handle o, PyObject *name) { return check(PyObject_GetAttr(o.ptr(), name)); }

// The loops over worlds, relations and valuations tick once an item: a
// model's operations grow with the product of its sizes.
Ticker model_ticker{1024};
void tick() { check(model_ticker.tick()); }

nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args) {
    PyObject *argv[3] = {self.ptr(), nullptr, nullptr};
    std::size_t n = 1;
    for (PyObject *a : args) argv[n++] = a;
    return check(PyObject_VectorcallMethod(name, argv, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// mapping[key], or an invalid object when the key is missing.
nb::object lookup(nb::handle mapping, nb::handle key) {
    PyObject *v = containers::lookup(mapping.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return nb::steal(v);
}

void add_to(nb::handle s, nb::handle item) { check(containers::set_add(s.ptr(), item.ptr()) == 0); }

bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    check(r >= 0);
    return r != 0;
}

using morvane::py::is_true;
using morvane::py::truth;

// The items of an iterable, as a list (a snapshot).
nb::object items(nb::handle iterable) { return check(PySequence_List(iterable.ptr())); }

nb::object new_set(nb::handle iterable) { return check(PySet_New(iterable.ptr())); }

// A copy of a mapping whose values are turned into new sets, keys in order.
nb::object copy_to_sets(nb::handle mapping) {
    nb::dict out;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
        nb::object key = nb::borrow(k), value = nb::borrow(v);  // the loop runs set(), keep both alive
        tick();
        check(PyDict_SetItem(out.ptr(), k, new_set(value).ptr()) == 0);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and upkeep

void init(nb::handle self, nb::handle worlds, nb::handle relations, nb::handle valuations) {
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

void add_world(nb::handle self, nb::handle world) {
    nb::object worlds = attr(self, S.names.worlds);
    if (!contains(worlds, world)) check(containers::list_append(worlds.ptr(), world.ptr()) == 0);
    nb::object relations = attr(self, S.names.relations);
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
    nb::object succ = check(PyObject_GetItem(attr(self, S.names.relations).ptr(), source.ptr()));
    add_to(succ, target);
    call_method(self, S.names.closure, {});
    call_method(self, S.names.monotonicity, {});
}

void compute_transitive_closure(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    for (nb::handle w : worlds) {
        tick();
        nb::object succ = lookup(relations, w);
        if (!succ.is_valid()) {
            succ = check(PySet_New(nullptr));
            check(PyObject_SetItem(relations.ptr(), w.ptr(), succ.ptr()) == 0);
        }
        add_to(succ, w);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (nb::handle u : worlds) {
            nb::object succ_u = lookup(relations, u);
            if (!succ_u.is_valid()) continue;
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
    for (bool changed = true; changed;) {
        changed = false;
        for (nb::handle u : worlds) {
            nb::object succ = lookup(relations, u);
            if (!succ.is_valid()) continue;
            for (nb::handle v : items(succ)) {
                tick();
                int differ = PyObject_RichCompareBool(v.ptr(), u.ptr(), Py_NE);
                check(differ >= 0);
                if (!differ) continue;
                nb::object val_u = lookup(valuations, u);
                if (!val_u.is_valid()) continue;
                for (nb::handle a : items(val_u)) {
                    tick();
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
    add_to(check(PyObject_GetItem(valuations.ptr(), world.ptr())), formula);
    nb::object above = call_method(self, S.names.accessible_worlds, {world.ptr()});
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

bool is_accessible(nb::handle self, nb::handle source, nb::handle target) {
    nb::object succ = lookup(attr(self, S.names.relations), source);
    return succ.is_valid() && contains(succ, target);
}

nb::object accessible_worlds(nb::handle self, nb::handle world) {
    nb::object succ = lookup(attr(self, S.names.relations), world);
    if (succ.is_valid()) return new_set(succ);
    nb::object s = check(PySet_New(nullptr));
    add_to(s, world);
    return s;
}

// ---------------------------------------------------------------------------
// Forcing

namespace {

// The formula tests of the constructive helpers, asked once per formula.
enum : std::uint8_t { IS_FALSUM = 1, IS_VERUM = 2, IS_ATOMIC = 4 };

std::uint8_t kind_tests(nb::handle formula) {
    if (truth(S.is_falsum, formula)) return IS_FALSUM;
    if (truth(S.is_verum, formula)) return IS_VERUM;
    return truth(S.is_atomic, formula) ? IS_ATOMIC : 0;
}

// The whole forcing relation of one model, each (formula, world) decided
// once.  Formulas and worlds are told apart by identity; they are kept alive
// while the table lives.
class Forcing {
  public:
    explicit Forcing(nb::handle model)
        : relations_(attr(model, S.names.relations)), valuations_(attr(model, S.names.valuations)) {}

    bool forces(nb::handle f, nb::handle w) {
        StackGuard guard(" in the forcing relation");
        check(bool(guard));
        check(ticker_.tick());
        const Key key{f.ptr(), w.ptr()};
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        bool r = decide(f, w);
        keep_.push_back(nb::borrow(f));
        keep_.push_back(nb::borrow(w));
        memo_.emplace(key, r);
        return r;
    }

  private:
    using Key = std::pair<PyObject *, PyObject *>;
    struct KeyHash {
        std::size_t operator()(const Key &k) const noexcept {
            return std::hash<void *>()(k.first) * 31 + std::hash<void *>()(k.second);
        }
    };

    // The worlds above `w`: its stored successors, or `w` alone.
    nb::object above(nb::handle w) {
        nb::object succ = lookup(relations_, w);
        if (succ.is_valid()) return items(succ);
        nb::list l;
        l.append(w);
        return l;
    }

    bool implication(nb::handle left, nb::handle right, nb::handle w) {
        for (nb::handle v : above(w))
            if (forces(left, v) && !forces(right, v)) return false;
        return true;
    }

    bool decide(nb::handle f, nb::handle w) {
        std::uint8_t tests = kind_tests(f);
        if (tests & IS_FALSUM) return false;
        if (tests & IS_VERUM) return true;
        if (tests & IS_ATOMIC) {
            nb::object val = lookup(valuations_, w);
            return val.is_valid() && contains(val, f);
        }
        const int k = connective::kind(S.ast, f.ptr());
        check(k != -2);
        if (k == ast::NOT) {
            nb::object a = check(connective::operand(S.ast, f.ptr()));
            for (nb::handle v : above(w))
                if (forces(a, v)) return false;
            return true;
        }
        if (k < 0) return false;  // no connective after all: nothing forces it
        nb::object l = check(connective::left(S.ast, f.ptr(), k));
        nb::object r = check(connective::right(S.ast, f.ptr(), k));
        switch (k) {
            case ast::AND: return forces(l, w) && forces(r, w);
            case ast::OR: return forces(l, w) || forces(r, w);
            case ast::IMPLIES: return implication(l, r, w);
            default: return implication(l, r, w) && implication(r, l, w);
        }
    }

    nb::object relations_, valuations_;
    std::unordered_map<Key, bool, KeyHash> memo_;
    std::vector<nb::object> keep_;
    Ticker ticker_;
};

nb::object implies(nb::handle left, nb::handle right) {
    return check(S.ast->new_binary(ast::IMPLIES, left.ptr(), right.ptr()));
}

// One level of the forcing relation, the subformulas through the model's
// own `evaluate` and `accessible_worlds`.
nb::object evaluate_step(nb::handle self, nb::handle f, nb::handle w) {
    auto sub = [&](nb::handle g, nb::handle v) { return call_method(self, S.names.evaluate, {g.ptr(), v.ptr()}); };
    auto above = [&] { return items(call_method(self, S.names.accessible_worlds, {w.ptr()})); };
    std::uint8_t tests = kind_tests(f);
    if (tests & IS_FALSUM) return nb::bool_(false);
    if (tests & IS_VERUM) return nb::bool_(true);
    if (tests & IS_ATOMIC) {
        nb::object val = lookup(attr(self, S.names.valuations), w);
        return nb::bool_(val.is_valid() && contains(val, f));
    }
    const int k = connective::kind(S.ast, f.ptr());
    check(k != -2);
    if (k == ast::NOT) {
        nb::object a = check(connective::operand(S.ast, f.ptr()));
        for (nb::handle v : above())
            if (is_true(sub(a, v))) return nb::bool_(false);
        return nb::bool_(true);
    }
    if (k < 0) return nb::bool_(false);
    nb::object l = check(connective::left(S.ast, f.ptr(), k));
    nb::object r = check(connective::right(S.ast, f.ptr(), k));
    switch (k) {
        case ast::AND: {
            nb::object a = sub(l, w);
            return is_true(a) ? sub(r, w) : a;
        }
        case ast::OR: {
            nb::object a = sub(l, w);
            return is_true(a) ? a : sub(r, w);
        }
        case ast::IMPLIES:
            for (nb::handle v : above())
                if (is_true(sub(l, v)) && !is_true(sub(r, v))) return nb::bool_(false);
            return nb::bool_(true);
        default: {
            nb::object first = implies(l, r), second = implies(r, l);
            nb::object a = sub(first, w);
            return is_true(a) ? sub(second, w) : a;
        }
    }
}

}  // namespace

nb::object evaluate(nb::handle self, nb::handle formula, nb::handle world) {
    int plain = is_native(self.ptr(), S.names.evaluate, S.native_evaluate);
    if (plain > 0) plain = is_native(self.ptr(), S.names.accessible_worlds, S.native_accessible);
    check(plain >= 0);
    if (!plain) return evaluate_step(self, formula, world);
    return nb::bool_(Forcing(self).forces(formula, world));
}

// ---------------------------------------------------------------------------
// Renderings

namespace {

nb::object name_of(nb::handle world) { return attr(world, S.names.name); }

nb::object sorted_list(nb::object list) {
    check(PyList_Sort(list.ptr()) == 0);
    return list;
}

// The names of the successors of `w`, sorted.
nb::object successor_names(nb::handle relations, nb::handle w) {
    nb::list out;
    if (nb::object succ = lookup(relations, w); succ.is_valid())
        for (nb::handle v : items(succ)) {
            tick();
            out.append(name_of(v));
        }
    return sorted_list(out);
}

// The printer's texts of the formulas of V(w), sorted.
nb::object valuation_texts(nb::handle valuations, nb::handle w) {
    nb::list out;
    if (nb::object val = lookup(valuations, w); val.is_valid())
        for (nb::handle f : items(val)) {
            tick();
            out.append(check(PyObject_CallOneArg(S.printer, f.ptr())));
        }
    return sorted_list(out);
}

nb::object join(const char *sep, nb::handle list) { return check(PyUnicode_Join(nb::str(sep).ptr(), list.ptr())); }

}  // namespace

nb::object to_dict(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    nb::object valuations = attr(self, S.names.valuations);
    nb::dict d;
    nb::list names;
    for (nb::handle w : worlds) {
        tick();
        names.append(name_of(w));
    }
    d["worlds"] = names;
    nb::dict rel;
    for (nb::handle w : worlds) check(PyDict_SetItem(rel.ptr(), name_of(w).ptr(), successor_names(relations, w).ptr()) == 0);
    d["relations"] = rel;
    nb::dict val;
    for (nb::handle w : worlds) check(PyDict_SetItem(val.ptr(), name_of(w).ptr(), valuation_texts(valuations, w).ptr()) == 0);
    d["valuations"] = val;
    return d;
}

nb::object to_string(nb::handle self) {
    nb::object worlds = items(attr(self, S.names.worlds));
    nb::object relations = attr(self, S.names.relations);
    nb::object valuations = attr(self, S.names.valuations);
    nb::list lines;
    lines.append(nb::str("Zelvik Model (W, <=, V):"));
    nb::list names;
    for (nb::handle w : worlds) {
        tick();
        names.append(name_of(w));
    }
    nb::object listed = PyList_GET_SIZE(names.ptr()) ? join(", ", names) : nb::object(nb::str("empty"));
    lines.append(check(PyUnicode_FromFormat("  Worlds: %U", listed.ptr())));
    lines.append(nb::str("  Accessibility Relation (<=):"));
    for (nb::handle w : worlds)
        lines.append(check(PyUnicode_FromFormat("    %S <= {%U}", name_of(w).ptr(),
                                                join(", ", successor_names(relations, w)).ptr())));
    lines.append(nb::str("  Valuations V(w):"));
    for (nb::handle w : worlds) {
        nb::object texts = valuation_texts(valuations, w);
        nb::object shown = PyList_GET_SIZE(texts.ptr()) ? join(", ", texts) : nb::object(nb::str("empty"));
        lines.append(check(PyUnicode_FromFormat("    V(%S) = {%U}", name_of(w).ptr(), shown.ptr())));
    }
    return join("\n", lines);
}

nb::object world_str(nb::handle self) { return attr(self, S.names.name); }

nb::object world_repr(nb::handle self) {
    return check(PyUnicode_FromFormat("World(id=%S, name=%S)", attr(self, S.names.id).ptr(),
                                      attr(self, S.names.name).ptr()));
}

}  // namespace morvane::zelvik
