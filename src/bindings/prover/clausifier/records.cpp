/*
 * Builds the two frozen record classes, Literal and Clause, and carries out their operations
 * through the Python C API. A record comes into being either through its class's generated
 * `__init__`, whose construction hook fills the caches, or through the `new_*` functions, which
 * compute the cache values first and hand all the fields to a maker. Both ways share the helpers
 * that derive hash, free variables and tautology flag, so equal records agree however they were
 * made. Records are not changed afterwards: negation and substitution make new ones or return the
 * record itself. The makers, classes and attribute names live in the shared state `S`, whose names
 * must be filled before `define_records` runs and whose makers are set by it.
 */
#include "bindings/prover/clausifier/records.hpp"

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <vector>

#include "kit/node.hpp"
#include "kit/nothrow.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "bindings/prover/clausifier/state.hpp"
#include "prover/clausifier/options.hpp"

namespace morvane::clausifier {

namespace nb = nanobind;
using namespace nb::literals;
using records::documented_method;
using records::native_method;

namespace {

// Both classes are made under this module name. Pickle refers to a class by module and name, so it
// has to be a name under which the classes can be imported.
constexpr const char *kModuleName = "morvane.prover.clausifier";

// hash((cls, *values))
bool hash_of(PyObject *cls, std::initializer_list<PyObject *> values, Ref &out) {
    // One slot more than there are values, for the class in front. With the class in the tuple, a
    // record of a subclass normally hashes apart from one of the base class with equal fields.
    Ref t(PyTuple_New(Py_ssize_t(values.size() + 1)));
    if (!t) return false;
    PyTuple_SET_ITEM(t.get(), 0, Py_NewRef(cls));
    Py_ssize_t i = 1;
    // PyTuple_SET_ITEM takes over a reference, while the values are borrowed from the caller,
    // hence the new reference for each.
    for (PyObject *v : values) PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(v));
    Py_hash_t h = PyObject_Hash(t.get());
    if (h == -1 && PyErr_Occurred()) return false;
    out.reset(PyLong_FromSsize_t(h));
    return bool(out);
}

// frozenset(free_variables(atom)); an atom of the formula model's own layout
// carries that set already.
PyObject *atom_free_variables(PyObject *atom) {
    int k = ast::kind_of(S.ast, atom);
    // The cast to a node below is valid only for the model's own atom layouts, so the kind is
    // tested first. An empty slot, or one that holds something other than an exact frozenset,
    // falls through to the general computation.
    if (k == ast::PREDICATE_APP || k == ast::EQUALITY) {
        PyObject *fv = ast::as_node(atom)->fv;
        if (fv && PyFrozenSet_CheckExact(fv)) return Py_NewRef(fv);
    }
    Ref set(S.ast->free_variables(atom));
    return set ? PyFrozenSet_New(set.get()) : nullptr;
}

// Stores through the generic setter, as `object.__setattr__` does, because the `__setattr__` of a
// frozen data class raises. Meant for the construction hooks, before anyone else relies on the
// record.
bool set_field(PyObject *self, PyObject *name, PyObject *value) {
    return PyObject_GenericSetAttr(self, name, value) == 0;
}

// The caches of Literal(atom, positive) of class `cls`.
bool literal_caches(PyObject *cls, PyObject *atom, PyObject *positive, Ref &hash, Ref &fv) {
    // The hash covers `atom` and `positive`, the fields that equality compares. Free variables
    // follow from the atom and need no part in it.
    if (!hash_of(cls, {atom, positive}, hash)) return false;
    fv.reset(atom_free_variables(atom));
    return bool(fv);
}

// The caches of Clause(literals) of class `cls`: the positive and the
// negative atoms are gathered in two passes, as the record's definition
// reads them, then the free variables of every literal.  Every loop ticks:
// a clause may hold millions of literals.
bool clause_caches(PyObject *cls, PyObject *literals, Ref &hash, bool &tautology, Ref &fv) {
    // Hashing the frozenset of literals uses the hash of each literal, so the literals must have
    // their own caches filled before a clause is built from them.
    if (!hash_of(cls, {literals}, hash)) return false;
    Ticker ticker(options::kLiteralsPerTick);
    Ref sides[2] = {Ref(PySet_New(nullptr)), Ref(PySet_New(nullptr))};  // positive, negative atoms
    if (!sides[0] || !sides[1]) return false;
    for (int pass = 0; pass < 2; ++pass) {
        Ref it(PyObject_GetIter(literals));
        if (!it) return false;
        while (Ref lit{PyIter_Next(it.get())}) {
            if (!ticker.tick()) return false;
            Ref positive(PyObject_GetAttr(lit.get(), S.names.positive));
            int t = positive ? PyObject_IsTrue(positive.get()) : -1;
            if (t < 0) return false;
            // `t` is 0 or 1, so pass 0 keeps the positive literals and pass 1 the negative ones.
            // For {P, ¬P, Q} the first pass gathers {P, Q} and the second {P}.
            if (t != (pass == 0)) continue;
            Ref atom(PyObject_GetAttr(lit.get(), S.names.atom));
            if (!atom || PySet_Add(sides[pass].get(), atom.get()) < 0) return false;
        }
        // PyIter_Next returns NULL both at the end and on an error, so each loop is followed by
        // this test. Without it a failed iteration would pass for a shorter clause.
        if (PyErr_Occurred()) return false;
    }
    tautology = false;
    Ref it(PyObject_GetIter(sides[0].get()));
    if (!it) return false;
    // Looks for a positive atom among the negative ones, by equality and not by identity. In {P,
    // ¬P, Q} the atom P is found in both sets and the search stops; an empty clause has nothing to
    // look up and stays false.
    while (Ref atom{PyIter_Next(it.get())}) {
        if (!ticker.tick()) return false;
        int in = PySet_Contains(sides[1].get(), atom.get());
        if (in < 0) return false;
        if (in) {
            tautology = true;
            break;
        }
    }
    if (PyErr_Occurred()) return false;
    // A tautology still gets its free variables: the search above leaves its loop early, not the
    // function.
    Ref all(PySet_New(nullptr));
    Ref lits(all ? PyObject_GetIter(literals) : nullptr);
    if (!lits) return false;
    while (Ref lit{PyIter_Next(lits.get())}) {
        if (!ticker.tick()) return false;
        Ref part(PyObject_GetAttr(lit.get(), S.names.free_vars));
        // The in-place union changes `all` itself and returns another reference to it; `merged` is
        // there to release that reference and to show a failure.
        Ref merged(part ? PyNumber_InPlaceOr(all.get(), part.get()) : nullptr);
        if (!merged) return false;
    }
    if (PyErr_Occurred()) return false;
    fv.reset(PyFrozenSet_New(all.get()));
    return bool(fv);
}

// The values must come in the order of the field names given to the maker's `init` in
// `define_literal` and `define_clause`. The maker reports a Python error by a C++ exception; it is
// put back as the current Python error here, so that callers see the usual NULL.
PyObject *make(const records::Maker &maker, std::initializer_list<PyObject *> values) {
    try {
        return maker(values).release().ptr();
    } catch (nb::python_error &e) {
        e.restore();
        return nullptr;
    }
}

// "{a}{sep}{b}" with a and b as text (str()).
// Whether the text of a literal or clause made of these strings fits in
// memory (each fits alone, their sum may not); MemoryError otherwise.
bool texts_fit(std::initializer_list<PyObject *> parts, double more = 0) {
    // Summed as a double, so that adding lengths cannot overflow an integer. The parts must be
    // string objects, since their length is read without a type check; `more` adds characters
    // counted elsewhere.
    double n = more;
    for (PyObject *p : parts) n += double(PyUnicode_GET_LENGTH(p));
    return text_fits(n, "the text of this clause");
}

// Each step runs only if the one before gave a result, so the first error is the one reported. The
// total length is tested before the first concatenation, not after half the work.
PyObject *joined(PyObject *a, const char *sep, PyObject *b) {
    Ref ta(PyObject_Str(a));
    Ref ts(ta ? PyUnicode_FromString(sep) : nullptr);
    Ref tb(ts ? PyObject_Str(b) : nullptr);
    if (tb && !texts_fit({ta.get(), ts.get(), tb.get()})) return nullptr;
    Ref head(tb ? PyUnicode_Concat(ta.get(), ts.get()) : nullptr);
    return head ? PyUnicode_Concat(head.get(), tb.get()) : nullptr;
}

// Borrowed pointers, read from the state at each call; callers do not release them.
PyObject *literal_class() { return S.literal.cls().ptr(); }
PyObject *clause_class() { return S.clause.cls().ptr(); }

// Returns its argument, still borrowed, or NULL; callers use the result as a truth value.
PyObject *check_subst(PyObject *subst) { return check_dict(subst, "subst") ? subst : nullptr; }

}  // namespace

// Hashes with the registered class, since that is the class the maker builds. `positive` is stored
// as the object given, not turned into a bool.
PyObject *new_literal(PyObject *atom, PyObject *positive) {
    Ref hash, fv;
    if (!literal_caches(literal_class(), atom, positive, hash, fv)) return nullptr;
    return make(S.literal, {atom, positive, hash.get(), fv.get()});
}

// `*tautology` is written once the caches are computed, before the record is made; when computing
// them fails it keeps its old value.
PyObject *new_clause(PyObject *literals, bool *tautology) {
    Ref hash, fv;
    bool taut = false;
    if (!clause_caches(clause_class(), literals, hash, taut, fv)) return nullptr;
    if (tautology) *tautology = taut;
    return make(S.clause, {literals, hash.get(), taut ? Py_True : Py_False, fv.get()});
}

// Skips the passes over the literals and stores `free_vars` as given. Nothing here verifies the
// caller's promise: a clause with P and ¬P would be recorded as no tautology, and a wrong variable
// set would stay in the cache.
PyObject *new_clause_known(PyObject *literals, PyObject *free_vars) {
    Ref hash;
    if (!hash_of(clause_class(), {literals}, hash)) return nullptr;
    return make(S.clause, {literals, hash.get(), Py_False, free_vars});
}

namespace {

// The construction hooks: fill the caches of a record made by its
// generated __init__.  Return None.
PyObject *literal_post_init(PyObject *self) {
    Ref atom(PyObject_GetAttr(self, S.names.atom));
    Ref positive(atom ? PyObject_GetAttr(self, S.names.positive) : nullptr);
    Ref hash, fv;
    // Uses the type of `self`, not the registered class, so an instance of a subclass hashes with
    // its own class.
    if (!positive || !literal_caches(reinterpret_cast<PyObject *>(Py_TYPE(self)), atom.get(), positive.get(), hash, fv))
        return nullptr;
    if (!set_field(self, S.names.hash_cache, hash.get()) || !set_field(self, S.names.free_vars, fv.get()))
        return nullptr;
    Py_RETURN_NONE;
}

// The flag is stored as one of the two bool singletons. All caches are computed before the first
// is stored, so a failure in the computation leaves every cache field unset.
PyObject *clause_post_init(PyObject *self) {
    Ref literals(PyObject_GetAttr(self, S.names.literals));
    Ref hash, fv;
    bool taut = false;
    if (!literals || !clause_caches(reinterpret_cast<PyObject *>(Py_TYPE(self)), literals.get(), hash, taut, fv))
        return nullptr;
    if (!set_field(self, S.names.hash_cache, hash.get()) ||
        !set_field(self, S.names.is_tautology, taut ? Py_True : Py_False) || !set_field(self, S.names.free_vars, fv.get()))
        return nullptr;
    Py_RETURN_NONE;
}

// The new polarity is a real bool whatever truth value `positive` held. The result is of the
// registered Literal class even when `self` is of a subclass, and its hash is computed afresh
// because the polarity is part of it.
PyObject *literal_negate(PyObject *self) {
    Ref atom(PyObject_GetAttr(self, S.names.atom));
    Ref positive(atom ? PyObject_GetAttr(self, S.names.positive) : nullptr);
    int t = positive ? PyObject_IsTrue(positive.get()) : -1;
    if (t < 0) return nullptr;
    return new_literal(atom.get(), t ? Py_False : Py_True);
}

PyObject *literal_substitute(PyObject *self, PyObject *subst) {
    if (!check_subst(subst)) return nullptr;
    // An empty substitution changes nothing, so the record itself comes back with a new reference
    // and no cache is recomputed.
    if (PyDict_GET_SIZE(subst) == 0) return Py_NewRef(self);
    Ref atom(PyObject_GetAttr(self, S.names.atom));
    Ref replaced(atom ? substitute(atom.get(), subst) : nullptr);
    if (!replaced) return nullptr;
    // A literal must hold an atom. With assertions on, a replacement of another kind is refused
    // here, before a record is made from it.
    if (S.assertions) {
        int k = kind_of(replaced.get());
        if (k == FAILED) return nullptr;
        if (!is_atom(k)) return assertion_failed();
    }
    Ref positive(PyObject_GetAttr(self, S.names.positive));
    return positive ? new_literal(replaced.get(), positive.get()) : nullptr;
}

PyObject *literal_to_string(PyObject *self) {
    Ref atom(PyObject_GetAttr(self, S.names.atom));
    Ref positive(atom ? PyObject_GetAttr(self, S.names.positive) : nullptr);
    if (!positive) return nullptr;
    int k = kind_of(atom.get());
    if (k == FAILED) return nullptr;
    int t = PyObject_IsTrue(positive.get());
    if (t < 0) return nullptr;
    // An equality shows its polarity in the sign between its sides, so a negative one reads "a ≠
    // b" and not "¬" before the whole equation.
    if (k == EQUALITY) {
        Ref left(left_of(atom.get()));
        Ref right(left ? right_of(atom.get()) : nullptr);
        if (!right) return nullptr;
        return joined(left.get(), t ? " = " : " \u2260 ", right.get());
    }
    if (t) return PyObject_Str(atom.get());
    Ref sign(PyUnicode_FromString("\u00ac"));
    Ref text(sign ? PyObject_Str(atom.get()) : nullptr);
    if (text && !texts_fit({sign.get(), text.get()})) return nullptr;
    return text ? PyUnicode_Concat(sign.get(), text.get()) : nullptr;
}

PyObject *clause_substitute(PyObject *self, PyObject *subst) {
    if (!check_subst(subst)) return nullptr;
    if (PyDict_GET_SIZE(subst) == 0) return Py_NewRef(self);
    Ref literals(PyObject_GetAttr(self, S.names.literals));
    Ref it(literals ? PyObject_GetIter(literals.get()) : nullptr);
    // Equal results merge in this set: {P(x), P(y)} under x → a, y → a becomes the single literal
    // P(a).
    Ref out(it ? PySet_New(nullptr) : nullptr);
    if (!out) return nullptr;
    Ticker ticker(options::kLiteralsPerTick);
    while (Ref lit{PyIter_Next(it.get())}) {
        if (!ticker.tick()) return nullptr;
        // Called by method name, so a literal of a subclass applies its own `substitute`.
        Ref replaced(PyObject_CallMethodOneArg(lit.get(), S.names.substitute, subst));
        if (!replaced || PySet_Add(out.get(), replaced.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Ref frozen(PyFrozenSet_New(out.get()));
    // The caches are computed anew because substitution can change the flag: {P(x), ¬P(a)} is no
    // tautology, but x → a makes it {P(a), ¬P(a)}, which is one.
    return frozen ? new_clause(frozen.get()) : nullptr;
}

PyObject *clause_to_string(PyObject *self) {
    Ref literals(PyObject_GetAttr(self, S.names.literals));
    int nonempty = literals ? PyObject_IsTrue(literals.get()) : -1;
    if (nonempty < 0) return nullptr;
    if (!nonempty) return PyUnicode_FromString("\u25a1");
    Ref texts(PyList_New(0));
    Ref it(texts ? PyObject_GetIter(literals.get()) : nullptr);
    if (!it) return nullptr;
    double length = 0;
    while (Ref lit{PyIter_Next(it.get())}) {
        Ref text(PyObject_CallMethodNoArgs(lit.get(), S.names.to_string));
        if (!text || PyList_Append(texts.get(), text.get()) < 0) return nullptr;
        // The 3 stands for the separator " ∨ ". It is counted once per text, one more than the
        // join needs: texts of 4 and 5 characters count as 15 and give 12. A text that is not a
        // string is not measured; the join rejects it.
        if (PyUnicode_Check(text.get())) length += double(PyUnicode_GET_LENGTH(text.get())) + 3;
    }
    // A set's iteration order depends on hashes, which can differ between processes; sorting makes
    // the text the same for equal sets of texts.
    if (PyErr_Occurred() || PyList_Sort(texts.get()) < 0) return nullptr;
    if (!texts_fit({}, length)) return nullptr;
    Ref sep(PyUnicode_FromString(" \u2228 "));
    return sep ? PyUnicode_Join(sep.get(), texts.get()) : nullptr;
}

// Serves both classes, as both name the cache field alike. The copy is a mutable set, so a caller
// may change it without touching the record's cache.
PyObject *free_variables_of(PyObject *self) {
    Ref fv(PyObject_GetAttr(self, S.names.free_vars));
    return fv ? PySet_New(fv.get()) : nullptr;
}

// A method of one argument besides `self`, on a function of this file.
nb::object unary(const char *owner, const char *name, PyObject *(*fn)(PyObject *), const char *doc = nullptr) {
    // `fn` is captured by value and stays valid as a plain function pointer. `check` turns a NULL
    // result into the C++ exception the binding layer expects.
    return documented_method(owner, name, doc, [fn](nb::handle self) { return check(fn(self.ptr())); }, "self"_a);
}

nb::object hash_method(const char *owner) {
    return documented_method(
        owner, "__hash__", "The hash computed when the record was made.",
        [](nb::handle self) { return check(PyObject_GetAttr(self.ptr(), S.names.hash_cache)); }, "self"_a);
}

// Records pickle and copy by their fields alone: the caches are made
// anew, since hashes of texts differ from one process to the next.
nb::object reduce_method(const char *owner, std::initializer_list<PyObject *> fields) {
    // Copied because the array behind an initializer list ends with the call, while the method
    // lives on. The vector holds bare pointers without references, so the name objects must be
    // kept alive by the state.
    std::vector<PyObject *> names(fields);
    return native_method(
        owner, "__reduce__",
        [names](nb::handle self) {
            // If reading a field throws halfway, the tuple is released with its remaining slots
            // still NULL, which tuple deallocation accepts.
            nb::object args = check(PyTuple_New(Py_ssize_t(names.size())));
            for (std::size_t i = 0; i < names.size(); ++i)
                PyTuple_SET_ITEM(args.ptr(), Py_ssize_t(i), check(PyObject_GetAttr(self.ptr(), names[i])).release().ptr());
            // Unpickling calls the class with these arguments, which runs `__init__` and with it
            // the construction hook. Using the type of `self` keeps a subclass a subclass.
            return nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))), args);
        },
        "self"_a);
}

// dataclasses.field(...) of a cache: left out of construction, the record
// form, comparison and hashing.
nb::object cache_field() {
    // The function is looked up once and its reference deliberately given up, so no destructor
    // touches a Python object while the process shuts down. Each call still makes a new field
    // object, as a data class writes the attribute's name and type into it.
    static nb::handle field = nb::object(nb::module_::import_("dataclasses").attr("field")).release();
    return field("init"_a = false, "repr"_a = false, "compare"_a = false, "hash"_a = false);
}

// The methods are gathered in `ns` first because the class is created from it. The cache fields
// have no default, so a record made by `__init__` lacks them until `__post_init__` has run.
void define_literal(nb::module_ &m, nb::handle formula, nb::handle frozenset_of_variables) {
    const char *owner = "Literal";
    nb::dict ns;
    ns["__post_init__"] = unary(owner, "__post_init__", &literal_post_init, "Fill the caches (hash, free variables).");
    ns["__hash__"] = hash_method(owner);
    ns["negate"] = unary(owner, "negate", &literal_negate,
                         "The complementary literal: the same atom object with the opposite polarity.");
    ns["free_variables"] = unary(owner, "free_variables", &free_variables_of,
                                 "A new set of the free variables of the atom.");
    // `none()` lets None through the binding, so that `literal_substitute` itself refuses it like
    // any other value that is not a dict.
    ns["substitute"] = documented_method(
        owner, "substitute",
        "The literal with `subst` (a dict from Variable to term) applied to its atom; the literal itself for an "
        "empty dict.  TypeError when `subst` is not exactly a dict; the substitution's errors (SortMismatchError) "
        "propagate.",
        [](nb::handle self, nb::handle subst) { return check(literal_substitute(self.ptr(), subst.ptr())); },
        "self"_a, "subst"_a.none());
    ns["to_string"] = unary(owner, "to_string", &literal_to_string,
                            "The literal's text: the atom's record form, after \"\u00ac\" when negative; an "
                            "equality as its sides around \" = \" or \" \u2260 \".");
    ns["__str__"] = unary(owner, "__str__", &literal_to_string, "The literal's text (to_string()).");
    // Lists the fields that `__init__` accepts, in its order; a cache named here would be passed
    // as an extra argument when unpickling.
    ns["__reduce__"] = reduce_method(owner, {S.names.atom, S.names.positive});
    records::DataclassOptions options;
    options.frozen = true;
    options.slots = true;
    nb::handle boolean((PyObject *)&PyBool_Type), integer((PyObject *)&PyLong_Type);
    nb::object cls = records::make_dataclass(
        kModuleName, owner,
        "An atomic formula with a polarity: true stands for the atom, false for its negation.\n\n"
        "A frozen record: equal when of one class with equal `atom` and `positive`; its hash and free "
        "variables are computed once, when it is made.",
        {{"atom", nb::borrow(formula)},
         {"positive", nb::borrow(boolean), nb::bool_(true)},
         {"_hash_cache", nb::borrow(integer), cache_field()},
         {"_free_vars", nb::borrow(frozenset_of_variables), cache_field()}},
        ns, options);
    m.attr(owner) = cls;
    // Prepares the maker behind `new_literal`. This order must match the values passed there:
    // atom, positive, hash, free variables.
    S.literal.init(cls, {"atom", "positive", "_hash_cache", "_free_vars"});
}

void define_clause(nb::module_ &m, nb::handle frozenset_of_literals, nb::handle frozenset_of_variables) {
    const char *owner = "Clause";
    nb::dict ns;
    ns["__post_init__"] = unary(owner, "__post_init__", &clause_post_init,
                                "Fill the caches (hash, tautology flag, free variables).");
    ns["__hash__"] = hash_method(owner);
    // Makes the getter for a fixed size: 0 for `is_empty`, 1 for `is_unit`. The size is read from
    // `literals` at each access and has no cache; a negative size means that an error is set.
    auto size_is = [](Py_ssize_t n) {
        return [n](nb::handle self) {
            nb::object literals = check(PyObject_GetAttr(self.ptr(), S.names.literals));
            Py_ssize_t size = PyObject_Size(literals.ptr());
            if (size < 0) throw nb::python_error();
            return size == n;
        };
    };
    ns["is_empty"] = records::property(nb::cpp_function(size_is(0), nb::name("is_empty"), "self"_a),
                                       "Whether the clause has no literal (the contradiction).");
    ns["is_tautology"] = records::property(
        nb::cpp_function([](nb::handle self) { return check(PyObject_GetAttr(self.ptr(), S.names.is_tautology)); },
                         nb::name("is_tautology"), "self"_a),
        "Whether some atom stands in the clause both positively and negatively.");
    ns["is_unit"] = records::property(nb::cpp_function(size_is(1), nb::name("is_unit"), "self"_a),
                                      "Whether the clause has exactly one literal.");
    ns["free_variables"] = unary(owner, "free_variables", &free_variables_of,
                                 "A new set of the free variables of the clause's literals.");
    ns["substitute"] = documented_method(
        owner, "substitute",
        "The clause with `subst` (a dict from Variable to term) applied to every literal (equal results merge); "
        "the clause itself for an empty dict.  TypeError when `subst` is not exactly a dict; the substitution's "
        "errors (SortMismatchError) propagate.",
        [](nb::handle self, nb::handle subst) { return check(clause_substitute(self.ptr(), subst.ptr())); },
        "self"_a, "subst"_a.none());
    ns["to_string"] = unary(owner, "to_string", &clause_to_string,
                            "The clause's text: its literals' texts in string order joined by \" \u2228 \"; "
                            "\"\u25a1\" for the empty clause.");
    ns["__str__"] = unary(owner, "__str__", &clause_to_string, "The clause's text (to_string()).");
    ns["__reduce__"] = reduce_method(owner, {S.names.literals});
    records::DataclassOptions options;
    options.frozen = true;
    options.slots = true;
    nb::handle boolean((PyObject *)&PyBool_Type), integer((PyObject *)&PyLong_Type),
        frozenset((PyObject *)&PyFrozenSet_Type);
    // With `frozenset` as default factory, `Clause()` is the empty clause: no literals, no free
    // variables, not a tautology.
    nb::object cls = records::make_dataclass(
        kModuleName, owner,
        "A set of literals read as their disjunction; the empty clause is the contradiction.\n\n"
        "A frozen record over a frozenset of Literal: equal when of one class with equal `literals`; its "
        "hash, tautology flag and free variables are computed once, when it is made.",
        {{"literals", nb::borrow(frozenset_of_literals), nb::module_::import_("dataclasses").attr("field")("default_factory"_a = frozenset)},
         {"_hash_cache", nb::borrow(integer), cache_field()},
         {"_is_tautology", nb::borrow(boolean), cache_field()},
         {"_free_vars", nb::borrow(frozenset_of_variables), cache_field()}},
        ns, options);
    m.attr(owner) = cls;
    // Four fields here against three values in `new_clause_known`'s promise: the flag sits between
    // hash and free variables, and both clause constructors must pass it there.
    S.clause.init(cls, {"literals", "_hash_cache", "_is_tautology", "_free_vars"});
}

}  // namespace

void define_records(nb::module_ &m, nb::handle formula, nb::handle variable) {
    nb::object typing = nb::module_::import_("typing");
    nb::object frozen_vars = typing.attr("FrozenSet")[variable];
    // Literal comes first: the annotation of `Clause.literals` reads that class back from the
    // module. Both classes share one annotation for their sets of variables.
    define_literal(m, formula, frozen_vars);
    define_clause(m, typing.attr("FrozenSet")[m.attr("Literal")], frozen_vars);
}

}  // namespace morvane::clausifier
