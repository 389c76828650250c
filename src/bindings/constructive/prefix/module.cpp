// morvane.constructive.prefix: prefix symbols, prefix words, prefix
// substitutions, prefix unification and the admissibility test.
//
// The symbols and words are frozen data classes, the substitution a mutable
// one, all made with the standard `dataclasses` facility and given methods
// written here.  Unification and the admissibility test read the Python
// words and substitutions into native ones (symbols numbered by equality)
// and run the engine (constructive/prefix/); only the unifiers are turned
// back into Python objects.  The module imports nothing of the package.
// The methods are in records.cpp, unification and the admissibility test
// in unify.cpp.
#include "bindings/constructive/prefix/records.hpp"
#include "bindings/constructive/prefix/state.hpp"
#include "bindings/constructive/prefix/unify.hpp"
#include "kit/capsule.hpp"

using namespace morvane::prefix_module;
using morvane::records::documented_method;
using morvane::records::native_method;

namespace {

// ---------------------------------------------------------------------------
// The C API

PyObject *api_new_symbol(bool variable, std::uint32_t number) {
    // Other modules call this through a bare function pointer, so no C++ exception may pass out of
    // it. The second argument is what the caller gets on failure: NULL, with the Python exception
    // set.
    return morvane::c_entry([&] {
        // The kind picks the letter and the number follows in decimal: (true, 7) gives "V7" and
        // (false, 7) gives "c7". The cast matches the argument to the %u of a variadic call.
        nb::object name = check(PyUnicode_FromFormat("%c%u", variable ? 'V' : 'c', unsigned(number)));
        // Both constructors are set up by the module's initialisation, so this entry works only
        // once the module has been imported. release() passes the one reference held here to the
        // caller.
        return (variable ? S.variable : S.constant)({name.ptr()}).release().ptr();
    }, (PyObject *)nullptr, " while making a prefix symbol");
}

// Shared wrapper of the two table entries that build a Prefix or a PrefixSubstitution. `f` returns
// an owning nb::object, whose reference goes to the caller; a throw inside `f` ends as NULL
// instead of crossing the C-level boundary.
template <class F>
PyObject *guarded(F &&f) {
    return morvane::c_entry([&] { return f().release().ptr(); }, (PyObject *)nullptr, " while making a prefix object");
}

// The initialiser is positional, so its entries must stay in the field order of px::Api. The five
// class pointers are null here because the classes do not exist before the module is initialised.
// The table has static storage, since the capsule is made from its address and other modules keep
// calling through it. The lambdas capture nothing, which is what lets them convert to plain
// function pointers.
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
        // An ordering is sized for `n` symbols before it is handed out, so the caller need not do
        // so. The caller owns it and gives it back through ordering_free, the entry that follows.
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

// The steps depend on each other: the interned names come first, then the classes, base before
// derived, then the constructors in S that build their objects, then the functions, and last the C
// table, which needs all the classes.
NB_MODULE(prefix, m) {
    morvane::translate_memory_errors();
    m.doc() = "Prefix symbols, prefix words and prefix substitutions of the prefixed matrix method, prefix "
              "unification and the admissibility test.";
    // The methods registered below look these strings up in S each time they run. S.eps is the
    // text of the empty word and S.dot the separator between symbol names.
    S.names.intern_all();
    S.eps = morvane::intern("eps");
    S.dot = morvane::intern(".");
    nb::object str_type = nb::borrow((PyObject *)&PyUnicode_Type);
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object dict_type = nb::borrow((PyObject *)&PyDict_Type);
    // The three symbol classes share these options. The data class machinery refuses to derive a
    // frozen class from one that is not, or the reverse, so the base and its two subclasses must
    // agree on `frozen`.
    records::DataclassOptions frozen_slots;
    frozen_slots.frozen = true;
    frozen_slots.slots = true;
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // Makes a fresh __hash__ for each symbol class, labelled with its owner. A frozen data class
    // with equality gets a generated __hash__ unless its own namespace defines one, and an
    // inherited one does not count, so the subclasses need theirs too. The hash rests on the name
    // alone: a constant and a variable both named "x" hash alike, and equality has to tell them
    // apart.
    auto name_hash = [](const char *owner) {
        return native_method(owner, "__hash__", [](nb::handle self) { return field_hash(self, S.names.name); }, "self"_a);
    };
    nb::dict ns;
    ns["__str__"] = native_method("PrefixSymbol", "__str__", &symbol_str, "self"_a);
    ns["__hash__"] = name_hash("PrefixSymbol");
    nb::object symbol = records::make_dataclass(kModuleName, "PrefixSymbol",
                                                "A prefix symbol: a world constant or a world variable, by name.",
                                                {{"name", str_type}}, ns, frozen_slots);
    // A new dict for each class, so that the methods of the class before, such as __str__ here,
    // are not defined again on the next one.
    ns = nb::dict();
    ns["__hash__"] = name_hash("PrefixConstant");
    // The empty field list adds nothing to the `name` field, which comes from the base class
    // PrefixSymbol, as does __str__.
    nb::object constant = records::make_dataclass(kModuleName, "PrefixConstant", "A world constant.", {}, ns,
                                                  frozen_slots, nb::make_tuple(symbol));
    ns = nb::dict();
    ns["__hash__"] = name_hash("PrefixVariable");
    nb::object variable = records::make_dataclass(
        kModuleName, "PrefixVariable", "A world variable: a prefix substitution may replace it by any word.", {}, ns,
        frozen_slots, nb::make_tuple(symbol));
    // These references back the isinstance tests of the methods, which tell variables from
    // constants by class and not by the first letter of the name.
    S.symbol_cls = morvane::keep(symbol);
    S.constant_cls = morvane::keep(constant);
    S.variable_cls = morvane::keep(variable);
    S.constant.init(constant, {"name"});
    S.variable.init(variable, {"name"});

    const char *P = "Prefix";
    ns = nb::dict();
    // The __init__ that dataclasses generates calls __post_init__ only if the class has it when it
    // is processed, so it must be in the namespace passed to make_dataclass.
    ns["__post_init__"] = native_method(P, "__post_init__", &prefix_post_init, "self"_a);
    ns["__len__"] = native_method(P, "__len__", [](nb::handle self) {
        Py_ssize_t n = PyObject_Length(prefix_symbols(self).ptr());
        if (n < 0) throw nb::python_error();
        return n;
    }, "self"_a);
    // Without .none() the binding layer would reject None itself. With it, prefix[None] reaches
    // the tuple's own indexing and raises the usual TypeError from there.
    ns["__getitem__"] = native_method(P, "__getitem__", &prefix_getitem, "self"_a, nb::arg("idx").none());
    ns["append"] = documented_method(P, "append", "A new word: this word's symbols followed by `symbol`; this word is unchanged.", &prefix_append, "self"_a, nb::arg("symbol").none());
    ns["variables"] = documented_method(P, "variables", "The set of the word's symbols that are world variables.", [](nb::handle self) { return symbols_of_kind(self, S.variable_cls); },
                             "self"_a);
    ns["constants"] = documented_method(P, "constants", "The set of the word's symbols that are world constants.", [](nb::handle self) { return symbols_of_kind(self, S.constant_cls); },
                             "self"_a);
    ns["to_string"] = documented_method(P, "to_string", "The symbols' names joined by \".\" (c0.c1.V2), or \"eps\" for the empty word; TypeError for a name that is no str.", &prefix_to_string, "self"_a);
    // Goes through the attribute rather than calling prefix_to_string directly, so a subclass that
    // overrides to_string changes str() as well.
    ns["__str__"] = native_method(P, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    ns["__hash__"] = native_method(P, "__hash__", [](nb::handle self) { return field_hash(self, S.names.symbols); },
                            "self"_a);
    // The default makes Prefix() the empty word. An empty tuple can be shared by all instances
    // because it cannot change.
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
    // A mutable default would be shared between instances, and dataclasses refuses a plain dict
    // there, so a factory gives each new substitution its own dict. No options are passed, so
    // unlike the other classes this one is not frozen.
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
    // admissible_py answers with three values: 1 for admissible, 0 for not, -1 for an error with
    // the exception set. The error has to be sorted out first, or `r == 1` would report it as a
    // plain False.
    records::def(m, "is_admissible",
                 "Whether the tree order of `tree` (its `tree_order`: each symbol to the symbols made right below it) "
                 "joined with the order `subst` induces (each symbol of a bound value before the variable) has no cycle.",
                 [](nb::handle tree, nb::handle subst) {
                     int r = admissible_py(tree.ptr(), subst.ptr());
                     if (r < 0) throw nb::python_error();
                     return r == 1;
                 },
                 nb::arg("tree").none(), nb::arg("subst").none());

    // The table is completed before the export below, so a module that imports the capsule does
    // not meet a null class. The Prefix and PrefixSubstitution classes get a kept reference here,
    // while the symbol classes already have theirs in S.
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
