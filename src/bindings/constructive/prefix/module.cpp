// morvane.constructive.prefix: prefix symbols, prefix words, prefix
// substitutions, prefix unification and the admissibility test.
//
// The symbols and words are frozen data classes, the substitution a mutable
// one, all made with the standard `dataclasses` facility and given methods
// written here.  Unification and the admissibility test read the Python
// words and substitutions into native ones (symbols numbered by equality)
// and run the engine (constructive/prefix/); only the unifiers are turned
// back into Python objects.  The module imports nothing of the package.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "bindings/constructive/prefix/api.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/capsule.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace store = morvane::store;
namespace px = morvane::prefix;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::pair;
using morvane::Ref;

using morvane::records::documented_method;
using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.constructive.prefix";

#define PREFIX_NAMES(X) \
    X(name, "name") X(symbols, "symbols") X(mapping, "mapping") X(copy, "copy") X(items, "items") \
    X(tree_order, "tree_order") X(to_string, "to_string") X(get, "get") X(apply, "apply")
MORVANE_NAMES(Names, PREFIX_NAMES)

struct State {
    Names names;
    PyObject *symbol_cls = nullptr, *constant_cls = nullptr, *variable_cls = nullptr;
    records::Maker prefix, subst, constant, variable;
    PyObject *eps = nullptr, *dot = nullptr, *empty_tuple = nullptr;
} S;

nb::object new_prefix(PyObject *symbols) { return S.prefix({symbols}); }
nb::object new_subst(PyObject *mapping) { return S.subst({mapping}); }

// Loops over symbols and bindings tick once an item: now and then other
// threads run and signals are looked for.
morvane::Ticker item_ticker{4096};
void tick() { check(item_ticker.tick()); }

// ---------------------------------------------------------------------------
// Symbols of one call, numbered by equality (the kit's bridge hands out one
// symbol per value), with their kinds.

class Symbols {
  public:
    px::Kinds kinds;

    px::Sym of(PyObject *o) {
        store::Sym s = bridge_.symbol(o);
        if (s == store::kNoSym) throw nb::python_error();
        if (kinds.size() <= s) kinds.resize(std::size_t(s) + 1, px::OTHER);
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

    nb::object tuple(std::span<const px::Sym> w) const {
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t i = 0; i < w.size(); ++i) PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), Py_NewRef(object(w[i])));
        return t;
    }

  private:
    store::Store store_;
    store::Bridge bridge_{nullptr, store_};
    px::Sym seen_ = 0;
};

// (key, value) pairs of a mapping, in its order.
nb::object items_of(PyObject *mapping) {
    if (PyDict_CheckExact(mapping)) return check(PyDict_Items(mapping));
    return as_list(check(PyObject_CallMethodNoArgs(mapping, S.names.items)).ptr());
}

// ---------------------------------------------------------------------------
// PrefixSymbol, Prefix

nb::object symbol_str(nb::handle self) { return getattr(self.ptr(), S.names.name); }

// hash((self.<field>,)): the hash a frozen data class with this one field
// generates, computed without running interpreted code (symbols are hashed
// whenever a tree order or a substitution is built).
Py_hash_t field_hash(nb::handle self, PyObject *field) {
    nb::object value = getattr(self.ptr(), field);
    nb::object one = check(PyTuple_Pack(1, value.ptr()));
    Py_hash_t h = PyObject_Hash(one.ptr());
    if (h == -1) throw nb::python_error();
    return h;
}

void prefix_post_init(nb::handle self) {
    nb::object symbols = getattr(self.ptr(), S.names.symbols);
    if (PyTuple_Check(symbols.ptr())) return;
    nb::object t = check(PySequence_Tuple(symbols.ptr()));
    check(PyObject_GenericSetAttr(self.ptr(), S.names.symbols, t.ptr()) == 0);
}

nb::object prefix_symbols(nb::handle self) { return getattr(self.ptr(), S.names.symbols); }

nb::object prefix_getitem(nb::handle self, nb::handle idx) {
    nb::object symbols = prefix_symbols(self);
    nb::object item = check(PyObject_GetItem(symbols.ptr(), idx.ptr()));
    if (PySlice_Check(idx.ptr())) return new_prefix(item.ptr());
    return item;
}

nb::object prefix_append(nb::handle self, nb::handle symbol) {
    nb::object symbols = prefix_symbols(self);
    nb::object one = check(PyTuple_Pack(1, symbol.ptr()));
    return new_prefix(check(PySequence_Concat(symbols.ptr(), one.ptr())).ptr());
}

nb::object symbols_of_kind(nb::handle self, PyObject *cls) {
    nb::object out = check(PySet_New(nullptr));
    nb::object items = as_list(prefix_symbols(self).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *s = PyList_GET_ITEM(items.ptr(), i);
        if (isinstance(s, cls)) check(PySet_Add(out.ptr(), s) == 0);
    }
    return out;
}

// The names of `symbols` joined by "." (TypeError for a name that is no string).
nb::object joined_names(PyObject *symbols) {
    nb::object items = as_list(symbols);
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    nb::object names = check(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyList_SET_ITEM(names.ptr(), i, getattr(PyList_GET_ITEM(items.ptr(), i), S.names.name).release().ptr());
    return check(PyUnicode_Join(S.dot, names.ptr()));
}

nb::object prefix_to_string(nb::handle self) {
    nb::object symbols = prefix_symbols(self);
    Py_ssize_t n = PyObject_Length(symbols.ptr());
    if (n < 0) throw nb::python_error();
    if (n == 0) return nb::borrow(S.eps);
    return joined_names(symbols.ptr());
}

// ---------------------------------------------------------------------------
// PrefixSubstitution

nb::object mapping_of(nb::handle self) { return getattr(self.ptr(), S.names.mapping); }

nb::object subst_copy(nb::handle self) {
    nb::object m = mapping_of(self);
    return new_subst(check(PyObject_CallMethodNoArgs(m.ptr(), S.names.copy)).ptr());
}

nb::object subst_bind(nb::handle self, nb::handle var, nb::handle term) {
    check(morvane::check_tuple(term.ptr(), "term"));
    nb::object items = items_of(mapping_of(self).ptr());
    nb::object out = check(PyDict_New());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, word] = pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object value = as_list(word.ptr());
        nb::object built = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(value.ptr()); ++j) {
            tick();
            PyObject *s = PyList_GET_ITEM(value.ptr(), j);
            int eq = PyObject_RichCompareBool(s, var.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq) {
                for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(term.ptr()); ++k)
                    check(PyList_Append(built.ptr(), PyTuple_GET_ITEM(term.ptr(), k)) == 0);
            } else {
                check(PyList_Append(built.ptr(), s) == 0);
            }
        }
        nb::object t = check(PyList_AsTuple(built.ptr()));
        check(PyDict_SetItem(out.ptr(), key.ptr(), t.ptr()) == 0);
    }
    check(PyDict_SetItem(out.ptr(), var.ptr(), term.ptr()) == 0);
    return new_subst(out.ptr());
}

nb::object subst_get(nb::handle self, nb::handle var) {
    nb::object m = mapping_of(self);
    nb::object v = check(PyObject_CallMethodOneArg(m.ptr(), S.names.get, var.ptr()));
    check(morvane::expect_exact(v.ptr(), &PyTuple_Type, "tuple"));
    return v;
}

nb::object subst_apply(nb::handle self, nb::handle prefix) {
    nb::object m = mapping_of(self);
    nb::object items = as_list(getattr(prefix.ptr(), S.names.symbols).ptr());
    nb::object out = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *s = PyList_GET_ITEM(items.ptr(), i);
        if (isinstance(s, S.variable_cls)) {
            int has = PySequence_Contains(m.ptr(), s);
            if (has < 0) throw nb::python_error();
            if (has) {
                nb::object value = check(PyObject_GetItem(m.ptr(), s));
                nb::object vs = as_list(value.ptr());
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(vs.ptr()); ++j)
                    check(PyList_Append(out.ptr(), PyList_GET_ITEM(vs.ptr(), j)) == 0);
                continue;
            }
        }
        check(PyList_Append(out.ptr(), s) == 0);
    }
    return new_prefix(check(PyList_AsTuple(out.ptr())).ptr());
}

nb::object subst_to_dict(nb::handle self) {
    nb::object items = items_of(mapping_of(self).ptr());
    nb::object out = check(PyDict_New());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        auto [var, word] = pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object key = getattr(var.ptr(), S.names.name);
        check(PyDict_SetItem(out.ptr(), key.ptr(), joined_names(word.ptr()).ptr()) == 0);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Unification and admissibility on Python objects

// The bindings of a substitution object, read into `out`.
void read_subst(Symbols &syms, PyObject *subst, px::Subst &out, bool values_are_tuples) {
    nb::object items = items_of(mapping_of(subst).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, value] = pair(PyList_GET_ITEM(items.ptr(), i));
        // Values that are no tuples are refused as `get` refuses them.
        if (values_are_tuples) check(morvane::expect_exact(value.ptr(), &PyTuple_Type, "tuple"));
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

PyObject *unify_py(PyObject *p1, PyObject *p2, PyObject *subst) {
    return morvane::c_entry([&]() -> PyObject * {
        nb::object start = subst == Py_None ? new_subst(check(PyDict_New()).ptr())
                                            : check(PyObject_CallMethodNoArgs(subst, S.names.copy));
        Symbols syms;
        px::Subst native;
        nb::object w1 = getattr(p1, S.names.symbols), w2 = getattr(p2, S.names.symbols);
        read_subst(syms, start.ptr(), native, true);
        px::Word a = syms.word(w1.ptr()), b = syms.word(w2.ptr());
        morvane::Budget budget(morvane::signal_poll(), 4096);
        px::Unifier u(syms.kinds, &budget);
        u.reset(a, b, native);
        nb::object out = check(PyList_New(0));
        for (;;) {
            px::Step step = u.next();
            if (step == px::Step::Done) break;
            if (step == px::Step::Stopped) return morvane::raise_for(budget.outcome());
            if (step == px::Step::TooDeep)
                return morvane::raise_for(morvane::Outcome::TooDeep,
                                          " in prefix unification (a variable is bound to a word that holds it)");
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
        ordering.reset(syms.kinds.size());
        for (auto &[a, b] : edges) ordering.add_edge(a, b);
        return ordering.admissible(s) ? 1 : 0;
    }, -1, " in the admissibility test");
}

// ---------------------------------------------------------------------------
// The C API

PyObject *api_new_symbol(bool variable, std::uint32_t number) {
    return morvane::c_entry([&] {
        nb::object name = check(PyUnicode_FromFormat("%c%u", variable ? 'V' : 'c', unsigned(number)));
        return (variable ? S.variable : S.constant)({name.ptr()}).release().ptr();
    }, (PyObject *)nullptr, " while making a prefix symbol");
}

template <class F>
PyObject *guarded(F &&f) {
    return morvane::c_entry([&] { return f().release().ptr(); }, (PyObject *)nullptr, " while making a prefix object");
}

px::Api api = {
    px::API_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr,
    &api_new_symbol,
    [](PyObject *symbols) { return guarded([&] { return new_prefix(symbols); }); },
    [](PyObject *mapping) { return guarded([&] { return new_subst(mapping); }); },
    &unify_py,
    &admissible_py,
    [](const px::Subst &s, px::Sym var, std::span<const px::Sym> term, px::Subst &out) { s.bind(var, term, out); },
    [](const px::Subst &s, const px::Kinds &kinds, std::span<const px::Sym> word, px::Word &out) {
        s.instantiate(kinds, word, out);
    },
    [](const px::Kinds &kinds, morvane::Budget *budget) { return new px::Unifier(kinds, budget); },
    [](px::Unifier *u) { delete u; },
    [](px::Unifier *u, std::span<const px::Sym> a, std::span<const px::Sym> b, const px::Subst &start) {
        u->reset(a, b, start);
    },
    [](px::Unifier *u) { return u->next(); },
    [](const px::Unifier *u) -> const px::Subst & { return u->current(); },
    [](std::size_t n) {
        auto *o = new px::Ordering();
        o->reset(n);
        return o;
    },
    [](px::Ordering *o) { delete o; },
    [](px::Ordering *o, px::Sym a, px::Sym b) { o->add_edge(a, b); },
    [](px::Ordering *o, bool acyclic) { o->set_acyclic(acyclic); },
    [](px::Ordering *o, const px::Subst &s) { return o->admissible(s); },
};

}  // namespace

NB_MODULE(prefix, m) {
    morvane::translate_memory_errors();
    m.doc() = "Prefix symbols, prefix words and prefix substitutions of the prefixed matrix method, prefix "
              "unification and the admissibility test.";
    S.names.intern_all();
    S.eps = morvane::intern("eps");
    S.dot = morvane::intern(".");
    nb::object str_type = nb::borrow((PyObject *)&PyUnicode_Type);
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object dict_type = nb::borrow((PyObject *)&PyDict_Type);
    records::DataclassOptions frozen_slots;
    frozen_slots.frozen = true;
    frozen_slots.slots = true;
    records::DataclassOptions frozen;
    frozen.frozen = true;

    auto name_hash = [](const char *owner) {
        return native_method(owner, "__hash__", [](nb::handle self) { return field_hash(self, S.names.name); }, "self"_a);
    };
    nb::dict ns;
    ns["__str__"] = native_method("PrefixSymbol", "__str__", &symbol_str, "self"_a);
    ns["__hash__"] = name_hash("PrefixSymbol");
    nb::object symbol = records::make_dataclass(kModuleName, "PrefixSymbol",
                                                "A prefix symbol: a world constant or a world variable, by name.",
                                                {{"name", str_type}}, ns, frozen_slots);
    ns = nb::dict();
    ns["__hash__"] = name_hash("PrefixConstant");
    nb::object constant = records::make_dataclass(kModuleName, "PrefixConstant", "A world constant.", {}, ns,
                                                  frozen_slots, nb::make_tuple(symbol));
    ns = nb::dict();
    ns["__hash__"] = name_hash("PrefixVariable");
    nb::object variable = records::make_dataclass(
        kModuleName, "PrefixVariable", "A world variable: a prefix substitution may replace it by any word.", {}, ns,
        frozen_slots, nb::make_tuple(symbol));
    S.symbol_cls = morvane::keep(symbol);
    S.constant_cls = morvane::keep(constant);
    S.variable_cls = morvane::keep(variable);
    S.constant.init(constant, {"name"});
    S.variable.init(variable, {"name"});

    const char *P = "Prefix";
    ns = nb::dict();
    ns["__post_init__"] = native_method(P, "__post_init__", &prefix_post_init, "self"_a);
    ns["__len__"] = native_method(P, "__len__", [](nb::handle self) {
        Py_ssize_t n = PyObject_Length(prefix_symbols(self).ptr());
        if (n < 0) throw nb::python_error();
        return n;
    }, "self"_a);
    ns["__getitem__"] = native_method(P, "__getitem__", &prefix_getitem, "self"_a, nb::arg("idx").none());
    ns["append"] = documented_method(P, "append", "A new word: this word's symbols followed by `symbol`; this word is unchanged.", &prefix_append, "self"_a, nb::arg("symbol").none());
    ns["variables"] = documented_method(P, "variables", "The set of the word's symbols that are world variables.", [](nb::handle self) { return symbols_of_kind(self, S.variable_cls); },
                             "self"_a);
    ns["constants"] = documented_method(P, "constants", "The set of the word's symbols that are world constants.", [](nb::handle self) { return symbols_of_kind(self, S.constant_cls); },
                             "self"_a);
    ns["to_string"] = documented_method(P, "to_string", "The symbols' names joined by \".\" (c0.c1.V2), or \"eps\" for the empty word; TypeError for a name that is no str.", &prefix_to_string, "self"_a);
    ns["__str__"] = native_method(P, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    ns["__hash__"] = native_method(P, "__hash__", [](nb::handle self) { return field_hash(self, S.names.symbols); },
                            "self"_a);
    nb::object prefix = records::make_dataclass(
        kModuleName, P, "A prefix word: the symbols of a path of worlds from the root.",
        {{"symbols", tuple_type, nb::tuple()}}, ns, frozen);
    S.prefix.init(prefix, {"symbols"});

    const char *PS = "PrefixSubstitution";
    ns = nb::dict();
    ns["copy"] = documented_method(PS, "copy", "A new substitution over a copy of the mapping (same order, same value tuples).", &subst_copy, "self"_a);
    ns["bind"] = documented_method(PS, "bind", "A new substitution: `var` replaced by the symbols of `term` in every value, then `var` bound to `term` (in place when already bound, else last).  TypeError when `term` is not exactly a tuple.", &subst_bind, "self"_a, nb::arg("var").none(), nb::arg("term").none());
    ns["get"] = documented_method(PS, "get", "The tuple bound to `var`, or None; TypeError when the stored value is neither.", &subst_get, "self"_a, nb::arg("var").none());
    ns["apply"] = documented_method(PS, "apply", "A new Prefix: each bound variable of `prefix` replaced by the symbols of its value, once, left to right.", &subst_apply, "self"_a, nb::arg("prefix").none());
    ns["to_dict"] = documented_method(PS, "to_dict", "A new dict in binding order: each variable's name to its value's symbol names joined by \".\".", &subst_to_dict, "self"_a);
    nb::object subst = records::make_dataclass(
        kModuleName, PS, "Words of prefix symbols bound to world variables, in the order they were bound.",
        {{"mapping", dict_type, nb::module_::import_("dataclasses").attr("field")("default_factory"_a = dict_type)}}, ns);
    S.subst.init(subst, {"mapping"});

    m.attr("PrefixSymbol") = symbol;
    m.attr("PrefixConstant") = constant;
    m.attr("PrefixVariable") = variable;
    m.attr("Prefix") = prefix;
    m.attr("PrefixSubstitution") = subst;
    records::def(m, "unify_prefixes",
                 "Every unifier of the prefix words `p1` and `p2` that extends `subst` (None: the empty substitution), "
                 "as a new list of PrefixSubstitution in the fixed order of the search, duplicates included; empty when "
                 "they do not unify.  `subst` is not changed.  RecursionError when a variable would be bound to a word "
                 "that holds it.",
                 [](nb::handle p1, nb::handle p2, nb::handle subst) { return check(unify_py(p1.ptr(), p2.ptr(), subst.ptr())); },
                 nb::arg("p1").none(), nb::arg("p2").none(), nb::arg("subst").none() = nb::none());
    records::def(m, "is_admissible",
                 "Whether the tree order of `tree` (its `tree_order`: each symbol to the symbols made right below it) "
                 "joined with the order `subst` induces (each symbol of a bound value before the variable) has no cycle.",
                 [](nb::handle tree, nb::handle subst) {
                     int r = admissible_py(tree.ptr(), subst.ptr());
                     if (r < 0) throw nb::python_error();
                     return r == 1;
                 },
                 nb::arg("tree").none(), nb::arg("subst").none());

    api.symbol_cls = S.symbol_cls;
    api.constant_cls = S.constant_cls;
    api.variable_cls = S.variable_cls;
    api.prefix_cls = morvane::keep(prefix);
    api.subst_cls = morvane::keep(subst);
    check(morvane::export_api(m.ptr(), px::kCapsule, &api));

    nb::list all;
    for (const char *n : {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution",
                          "unify_prefixes", "is_admissible"})
        all.append(n);
    m.attr("__all__") = all;
}
