// morvane.constructive.tessar: the matrix prover for intuitionistic
// propositional logic.
//
// `prove` reads the normalised formulas once, builds the formula tree of
// each multiplicity natively (the matrix module's capsule and engine) and
// runs the mating search in the engine (constructive/tessar/search.hpp)
// without the interpreter lock; Python objects are made only for the proof
// found: the tree of its multiplicity, its connections and its
// substitution.  When a prover's `_search_mating`
// or `_find_connections_in_path` is not the one defined here (a subclass or
// an instance attribute replaced it), `prove` goes step by step instead:
// the native `_search_mating` does one level on the Python objects and hands
// the next level to `self._search_mating`, listing candidates through
// `self._find_connections_in_path`.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "bindings/constructive/matrix/api.hpp"
#include "constructive/matrix/paths.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "constructive/tessar/search.hpp"
#include "kit/binding.hpp"
#include "kit/capsule.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
namespace ts = morvane::tessar;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::is_true;
using morvane::py::isinstance;
using morvane::py::new_int;

using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.constructive.tessar";

#define TESSAR_NAMES(X)                                                                                   \
    X(max_multiplicity, "max_multiplicity") X(search_mating, "_search_mating")                            \
    X(find_connections, "_find_connections_in_path") X(formula, "formula") X(polarity, "polarity")        \
    X(prefix, "prefix") X(positive, "positive") X(negative, "negative") X(tree_order, "tree_order")      \
    X(positions, "positions") X(leaves, "leaves") X(get_paths, "get_paths") X(target, "target")          \
    X(premises, "premises") X(mapping, "mapping") X(name, "name") X(to_string, "to_string")              \
    X(to_dict, "to_dict") X(is_valid, "is_valid") X(tree, "tree") X(connections, "connections")          \
    X(substitution, "substitution") X(multiplicity, "multiplicity") X(prove, "prove")
MORVANE_NAMES(Names, TESSAR_NAMES)

struct State {
    const px::Api *px = nullptr;
    const mx::Api *mx = nullptr;
    Names names;
    PyObject *printer = nullptr, *normalize = nullptr, *is_falsum = nullptr, *falsum = nullptr;
    PyObject *native_search = nullptr, *native_find = nullptr;
    records::Maker connection, position, result;
    PyObject *kw_tree = nullptr, *kw_search = nullptr, *kw_prove = nullptr;
} S;


// Loops over paths, positions, connections and formulas tick once an item:
// now and then other threads run and signals are looked for.
morvane::Ticker item_ticker{1024};
void tick() { check(item_ticker.tick()); }

nb::object dummy_falsum(PyObject *prefix) {
    nb::object zero = new_int(0), empty = check(PyTuple_New(0));
    return S.position({zero.ptr(), S.falsum, zero.ptr(), S.mx->types[mx::ATOM], prefix, Py_None, empty.ptr(), Py_None});
}

// ---------------------------------------------------------------------------
// TessarProofResult

nb::object text_of(PyObject *formula) { return check(PyObject_CallOneArg(S.printer, formula)); }

nb::object result_to_dict(nb::handle self) {
    nb::object tree = getattr(self.ptr(), S.names.tree);
    nb::dict d;
    d["is_valid"] = getattr(self.ptr(), S.names.is_valid);
    d["target"] = text_of(getattr(tree.ptr(), S.names.target).ptr());
    nb::list premises;
    nb::object ps = as_list(getattr(tree.ptr(), S.names.premises).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ps.ptr()); ++i) {
        tick();
        premises.append(text_of(PyList_GET_ITEM(ps.ptr(), i)));
    }
    d["premises"] = premises;
    d["multiplicity"] = getattr(self.ptr(), S.names.multiplicity);
    nb::list conns;
    nb::object cs = as_list(getattr(self.ptr(), S.names.connections).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cs.ptr()); ++i) {
        tick();
        conns.append(check(PyObject_CallMethodNoArgs(PyList_GET_ITEM(cs.ptr(), i), S.names.to_string)));
    }
    d["connections"] = conns;
    d["substitution"] = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.substitution).ptr(), S.names.to_dict));
    return d;
}

nb::object join(nb::handle sep, nb::handle items) { return check(PyUnicode_Join(sep.ptr(), items.ptr())); }

nb::object result_to_string(nb::handle self) {
    nb::object tree = getattr(self.ptr(), S.names.tree);
    nb::list lines;
    lines.append(nb::str("=== Tessar Matrix Proof (IPC) ==="));
    lines.append(nb::str("Target: ") + nb::str(text_of(getattr(tree.ptr(), S.names.target).ptr())));
    nb::object ps = as_list(getattr(tree.ptr(), S.names.premises).ptr());
    if (PyList_GET_SIZE(ps.ptr()) > 0) {
        nb::list texts;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ps.ptr()); ++i) {
            tick();
            texts.append(text_of(PyList_GET_ITEM(ps.ptr(), i)));
        }
        lines.append(nb::str("Premises: ") + nb::str(join(nb::str(", "), texts)));
    }
    bool valid = is_true(getattr(self.ptr(), S.names.is_valid));
    lines.append(nb::str(valid ? "Status: VALID (Intuitionistically Proven)" : "Status: UNPROVABLE"));
    nb::object mult = check(PyObject_Str(getattr(self.ptr(), S.names.multiplicity).ptr()));
    lines.append(nb::str("Multiplicity: ") + nb::str(mult));
    nb::object cs = as_list(getattr(self.ptr(), S.names.connections).ptr());
    if (PyList_GET_SIZE(cs.ptr()) > 0) {
        lines.append(nb::str("Spanning Connections:"));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cs.ptr()); ++i) {
            tick();
            nb::object t = morvane::py::text(
                check(PyObject_CallMethodNoArgs(PyList_GET_ITEM(cs.ptr(), i), S.names.to_string)), "to_string");
            lines.append(check(PyUnicode_FromFormat("  [%zd] %U", i + 1, t.ptr())));
        }
    }
    nb::object mapping = getattr(getattr(self.ptr(), S.names.substitution).ptr(), S.names.mapping);
    if (is_true(mapping)) {
        lines.append(nb::str("Prefix Substitution:"));
        nb::object items = PyDict_CheckExact(mapping.ptr()) ? check(PyDict_Items(mapping.ptr()))
                                                             : as_list(check(PyObject_CallMethod(mapping.ptr(), "items", nullptr)).ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            auto [key, value] = morvane::py::pair(PyList_GET_ITEM(items.ptr(), i));
            nb::object var = check(PyObject_Str(getattr(key.ptr(), S.names.name).ptr()));
            nb::object word = as_list(value.ptr());
            nb::list names;
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(word.ptr()); ++j) {
                tick();
                names.append(getattr(PyList_GET_ITEM(word.ptr(), j), S.names.name));
            }
            nb::object w = join(nb::str("."), names);
            lines.append(check(PyUnicode_FromFormat("  sigma(%U) = %U", var.ptr(), w.ptr())));
        }
    }
    return join(nb::str("\n"), lines);
}

// ---------------------------------------------------------------------------
// The search on Python objects, one level at a time

nb::object find_connections(nb::handle self, nb::handle path) {
    (void)self;
    check(morvane::check_list(path.ptr(), "path"));
    nb::object items = as_list(path.ptr());
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    std::vector<nb::object> formula, polarity;
    formula.resize(std::size_t(n));
    polarity.resize(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        tick();
        formula[std::size_t(i)] = getattr(PyList_GET_ITEM(items.ptr(), i), S.names.formula);
        polarity[std::size_t(i)] = getattr(PyList_GET_ITEM(items.ptr(), i), S.names.polarity);
    }
    nb::object one = new_int(1);
    nb::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *p1 = PyList_GET_ITEM(items.ptr(), i);
        bool positive = equal(polarity[std::size_t(i)].ptr(), one.ptr());
        if (is_true(check(PyObject_CallOneArg(S.is_falsum, formula[std::size_t(i)].ptr()))) && positive) {
            nb::object pre = getattr(p1, S.names.prefix);
            out.append(S.connection({p1, dummy_falsum(pre.ptr()).ptr()}));
        }
        for (Py_ssize_t j = i + 1; j < n; ++j) {
            tick();
            PyObject *p2 = PyList_GET_ITEM(items.ptr(), j);
            if (!equal(formula[std::size_t(i)].ptr(), formula[std::size_t(j)].ptr())) continue;
            int differ = PyObject_RichCompareBool(polarity[std::size_t(i)].ptr(), polarity[std::size_t(j)].ptr(), Py_NE);
            if (differ < 0) throw nb::python_error();
            if (!differ) continue;
            out.append(positive ? S.connection({p1, p2}) : S.connection({p2, p1}));
        }
    }
    return out;
}

bool is_native(nb::handle self, PyObject *name, PyObject *native) { return morvane::py::uses_native(self, name, native); }

nb::object candidates_of(nb::handle self, PyObject *path, bool native_find) {
    if (native_find) return find_connections(self, path);
    return check(PyObject_CallMethodOneArg(self.ptr(), S.names.find_connections, path));
}

bool on_path(PyObject *pos, PyObject *path) {
    int r = PySequence_Contains(path, pos);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::object search_level(nb::handle self, nb::handle tree, nb::handle remaining, nb::handle conns, nb::handle subst) {
    check(morvane::check_list(remaining.ptr(), "remaining_paths"));
    check(morvane::check_list(conns.ptr(), "current_connections"));
    morvane::StackGuard guard(" in the mating search");
    if (!guard) throw nb::python_error();
    bool native_find = is_native(self, S.names.find_connections, S.native_find);
    nb::object paths = as_list(remaining.ptr());
    nb::object cs = as_list(conns.ptr());
    std::vector<nb::object> unclosed;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths.ptr()); ++i) {
        tick();
        PyObject *path = PyList_GET_ITEM(paths.ptr(), i);
        bool closed = false;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(cs.ptr()) && !closed; ++k) {
            tick();
            PyObject *c = PyList_GET_ITEM(cs.ptr(), k);
            closed = on_path(getattr(c, S.names.positive).ptr(), path) && on_path(getattr(c, S.names.negative).ptr(), path);
        }
        if (!closed) unclosed.push_back(nb::borrow(path));
    }
    if (unclosed.empty()) {
        int ok = S.px->is_admissible(tree.ptr(), subst.ptr());
        if (ok < 0) throw nb::python_error();
        return ok ? nb::object(nb::make_tuple(conns, subst)) : nb::none();
    }
    std::vector<std::pair<Py_ssize_t, std::size_t>> keyed;
    for (std::size_t i = 0; i < unclosed.size(); ++i) {
        tick();
        Py_ssize_t n = PyObject_Length(candidates_of(self, unclosed[i].ptr(), native_find).ptr());
        if (n < 0) throw nb::python_error();
        keyed.emplace_back(n, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](auto &a, auto &b) { return a.first < b.first; });
    nb::object rest = check(PyList_New(0));
    for (std::size_t i = 1; i < keyed.size(); ++i) check(PyList_Append(rest.ptr(), unclosed[keyed[i].second].ptr()) == 0);
    nb::object cands = as_list(candidates_of(self, unclosed[keyed[0].second].ptr(), native_find).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cands.ptr()); ++i) {
        tick();
        PyObject *conn = PyList_GET_ITEM(cands.ptr(), i);
        nb::object pp = getattr(getattr(conn, S.names.positive).ptr(), S.names.prefix);
        nb::object np = getattr(getattr(conn, S.names.negative).ptr(), S.names.prefix);
        nb::object unifs = check(S.px->unify_prefixes(pp.ptr(), np.ptr(), subst.ptr()));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(unifs.ptr()); ++j) {
            PyObject *u = PyList_GET_ITEM(unifs.ptr(), j);
            int ok = S.px->is_admissible(tree.ptr(), u);
            if (ok < 0) throw nb::python_error();
            if (!ok) continue;
            nb::object more = check(PySequence_List(conns.ptr()));
            check(PyList_Append(more.ptr(), conn) == 0);
            PyObject *args[] = {self.ptr(), tree.ptr(), rest.ptr(), more.ptr(), u};
            nb::object found = check(PyObject_VectorcallMethod(S.names.search_mating, args,
                                                               1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_search));
            if (!found.is_none()) return found;
        }
    }
    return nb::none();
}

// ---------------------------------------------------------------------------
// The search in the engine

// The items of the new tree's attribute `name` as a list of `n`, which the
// engine's numbers index (its leaves, its symbols in the tree order).
nb::object numbered(PyObject *tree, PyObject *name, std::size_t n) {
    nb::object items = as_list(getattr(tree, name).ptr());
    if (std::size_t(PyList_GET_SIZE(items.ptr())) != n) {
        PyErr_Format(PyExc_TypeError, "expected %zu items from FormulaTree.%U, got %zd", n, name,
                     PyList_GET_SIZE(items.ptr()));
        throw nb::python_error();
    }
    return items;
}

// The proof at multiplicity `mult`, or None.
nb::object engine_prove(const mx::Formulas &f, long long mult) {
    mx::Tree tree;
    if (!S.mx->build(&f, std::uint64_t(mult), tree)) throw nb::python_error();
    std::vector<mx::Node> nodes = mx::nodes_of(tree);
    double count, entries;
    mx::measure(nodes, tree.children, tree.root, count, entries);
    // The paths (twice while they are made) and what the search keeps of
    // them.
    if (!morvane::memory_fits(2 * (count * 8 + entries * 4) + ts::Search::memory_bytes(count, double(tree.leaves.size()), entries))) {
        PyErr_SetString(PyExc_MemoryError, "the paths of this formula tree do not fit in memory");
        throw nb::python_error();
    }
    mx::Paths paths;
    ts::Problem problem;
    problem.kinds = &tree.kinds;
    px::Ordering ordering;
    ordering.reset(tree.kinds.size());
    for (auto &[a, b] : tree.edges) ordering.add_edge(a, b);
    ordering.set_acyclic(true);
    problem.ordering = &ordering;
    problem.atom = f.leaf_atoms(tree);
    problem.falsum = f.leaf_falsum(tree);
    problem.polarity.reserve(tree.leaves.size());
    problem.prefix.reserve(tree.leaves.size());
    for (std::uint32_t leaf : tree.leaves) {
        problem.polarity.push_back(tree.positions[leaf].polarity);
        problem.prefix.push_back(tree.prefix(tree.positions[leaf].prefix));
    }
    problem.paths = &paths;
    morvane::Budget budget(morvane::signal_poll());
    morvane::Outcome outcome;
    std::unique_ptr<ts::Search> search;
    const char *what = "the paths of this formula tree";
    {
        morvane::Unlocked unlocked;
        try {
            if (!mx::build(nodes, tree.children, tree.root, budget, paths)) {
                outcome = budget.outcome();
            } else {
                what = "the branch of the mating search";
                search = std::make_unique<ts::Search>(problem, budget);
                outcome = search->run();
            }
        } catch (const std::bad_alloc &) {
            outcome = morvane::Outcome::OutOfMemory;
        }
    }
    if (outcome == morvane::Outcome::Failed) return nb::none();
    if (outcome == morvane::Outcome::OutOfMemory) {
        morvane::raise_does_not_fit(what);
        throw nb::python_error();
    }
    if (outcome != morvane::Outcome::Proved) {
        morvane::raise_for(outcome, " in the mating search");
        throw nb::python_error();
    }
    // The Python tree of this multiplicity, as FormulaTree would build it
    // from the same normalised formulas: its leaves and symbols stand in the
    // engine's order.
    nb::object mult_obj = new_int(mult);
    nb::object py_tree = check(S.mx->python_tree(&f, tree, mult_obj.ptr()));
    nb::object leaves = numbered(py_tree.ptr(), S.names.leaves, tree.leaves.size());
    nb::object symbols = numbered(py_tree.ptr(), S.names.tree_order, tree.kinds.size());
    const auto &mating = search->mating();
    nb::object conns = check(PyList_New(0));  // a tuple at the end: the ticks may let other threads run
    for (std::size_t i = 0; i < mating.size(); ++i) {
        tick();
        const ts::Conn &c = mating[i];
        PyObject *pos = PyList_GET_ITEM(leaves.ptr(), Py_ssize_t(c.positive));
        nb::object conn;
        if (c.negative == ts::kFalsumEnd) {
            nb::object pre = getattr(pos, S.names.prefix);
            conn = S.connection({pos, dummy_falsum(pre.ptr()).ptr()});
        } else {
            conn = S.connection({pos, PyList_GET_ITEM(leaves.ptr(), Py_ssize_t(c.negative))});
        }
        check(PyList_Append(conns.ptr(), conn.ptr()) == 0);
    }
    const px::Subst &s = search->substitution();
    nb::object mapping = check(PyDict_New());
    for (std::size_t i = 0; i < s.size(); ++i) {
        tick();
        auto w = s.value(i);
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), Py_NewRef(PyList_GET_ITEM(symbols.ptr(), Py_ssize_t(w[j]))));
        check(PyDict_SetItem(mapping.ptr(), PyList_GET_ITEM(symbols.ptr(), Py_ssize_t(s.var(i))), t.ptr()) == 0);
    }
    nb::object subst = check(S.px->new_subst(mapping.ptr()));
    nb::object conn_tuple = check(PyList_AsTuple(conns.ptr()));
    return S.result({Py_True, py_tree.ptr(), conn_tuple.ptr(), subst.ptr(), mult_obj.ptr()});
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check(morvane::check_list(premises.ptr(), "premises", true));
    bool native = is_native(self, S.names.search_mating, S.native_search) &&
                  is_native(self, S.names.find_connections, S.native_find) && S.mx->own_protocol();
    if (native) {
        // The formulas are normalised once: the trees of all multiplicities
        // are built from the same view, and normalising them again would
        // give equal formulas.
        mx::FormulasOwner f{S.mx, S.mx->read(target.ptr(), premises.ptr(), true)};
        if (!f.f) throw nb::python_error();
        long long bound;
        check(morvane::int_param(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity", LLONG_MIN,
                                 &bound));
        for (long long mult = 1; mult <= bound; ++mult) {
            // The bound may be far beyond what a search can reach.
            check(morvane::pause_ok());
            nb::object r = engine_prove(*f.f, mult);
            if (!r.is_none()) return r;
        }
        return nb::none();
    }
    nb::object goal = check(PyObject_CallOneArg(S.normalize, target.ptr()));
    nb::list ants;
    if (!premises.is_none()) {
        nb::object items = as_list(premises.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            ants.append(check(PyObject_CallOneArg(S.normalize, PyList_GET_ITEM(items.ptr(), i))));
        }
    }
    long long bound;
    check(morvane::int_param(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity", LLONG_MIN, &bound));
    for (long long mult = 1; mult <= bound; ++mult) {
        check(morvane::pause_ok());
        nb::object m = new_int(mult);
        PyObject *args[] = {goal.ptr(), ants.ptr(), m.ptr()};
        nb::object tree = check(PyObject_Vectorcall(S.mx->tree_cls, args, 0, S.kw_tree));
        nb::object paths = check(PyObject_CallMethodNoArgs(tree.ptr(), S.names.get_paths));
        if (!is_true(paths)) continue;
        nb::object empty = check(PyList_New(0));
        nb::object start = check(S.px->new_subst(check(PyDict_New()).ptr()));
        PyObject *sargs[] = {self.ptr(), tree.ptr(), paths.ptr(), empty.ptr(), start.ptr()};
        nb::object mating = check(PyObject_VectorcallMethod(S.names.search_mating, sargs,
                                                            1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_search));
        if (mating.is_none()) continue;
        auto [found, subst] = morvane::py::pair(mating.ptr());  // connections, substitution = mating
        nb::object conns = check(PySequence_Tuple(found.ptr()));
        return S.result({Py_True, tree.ptr(), conns.ptr(), subst.ptr(), m.ptr()});
    }
    return nb::none();
}

void prover_init(nb::handle self, nb::handle bound) {
    nb::object m = check(morvane::int_number(bound.ptr(), "max_multiplicity", 1));
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, m.ptr()) == 0);
}

}  // namespace

NB_MODULE(tessar, m) {
    morvane::translate_memory_errors();
    m.doc() = "The matrix prover for intuitionistic propositional logic: spanning matings whose prefixes unify "
              "admissibly, at increasing multiplicity.";
    S.names.intern_all();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    S.mx = morvane::import_api<mx::Api>("morvane.constructive.matrix", mx::kCapsule, mx::API_VERSION);
    if (!S.mx) throw nb::python_error();
    morvane::import_names(m, "morvane.constructive.common", {"FALSUM", "_is_falsum", "normalize_formula"});
    static const char *const prefix_names[] = {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix",
                                               "PrefixSubstitution", "unify_prefixes", "is_admissible"};
    static const char *const matrix_names[] = {"PositionType", "Position", "FormulaTree", "Connection"};
    for (const char *n : prefix_names) m.attr(n) = nb::module_::import_("morvane.constructive.prefix").attr(n);
    for (const char *n : matrix_names) m.attr(n) = nb::module_::import_("morvane.constructive.matrix").attr(n);
    morvane::import_names(m, "morvane.core.ast", {"Formula"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    S.printer = morvane::keep(m.attr("to_string"));
    S.normalize = morvane::keep(m.attr("normalize_formula"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.connection.init(nb::handle(S.mx->connection_cls), {"positive", "negative"});
    S.position.init(nb::handle(S.mx->position_cls),
                    {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"});
    S.kw_tree = morvane::keyword_names({"target", "premises", "multiplicity"});
    S.kw_search = morvane::keyword_names({"tree", "remaining_paths", "current_connections", "current_subst"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});

    nb::object object_type = nb::borrow((PyObject *)&PyBaseObject_Type);
    const char *R = "TessarProofResult";
    nb::dict ns;
    ns["to_dict"] = native_method(R, "to_dict", &result_to_dict, "self"_a);
    ns["to_string"] = native_method(R, "to_string", &result_to_string, "self"_a);
    ns["__str__"] = native_method(R, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    nb::object result = records::make_dataclass(
        kModuleName, R, "A matrix proof: the formula tree, the spanning mating, the substitution, the multiplicity.",
        {{"is_valid", nb::borrow((PyObject *)&PyBool_Type)}, {"tree", m.attr("FormulaTree")},
         {"connections", nb::borrow((PyObject *)&PyTuple_Type)}, {"substitution", m.attr("PrefixSubstitution")},
         {"multiplicity", nb::borrow((PyObject *)&PyLong_Type)}},
        ns);
    S.result.init(result, {"is_valid", "tree", "connections", "substitution", "multiplicity"});
    m.attr("TessarProofResult") = result;

    const char *P = "TessarProver";
    ns = nb::dict();
    nb::dict annotations;
    annotations["max_multiplicity"] = nb::borrow((PyObject *)&PyLong_Type);
    ns["__annotations__"] = annotations;
    ns["__init__"] = native_method(P, "__init__", &prover_init, "self"_a, nb::arg("max_multiplicity").none() = 3);
    ns["prove"] = native_method(P, "prove", &prove, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
    nb::object find = native_method(P, "_find_connections_in_path", &find_connections, "self"_a, nb::arg("path").none());
    nb::object search = native_method(P, "_search_mating", &search_level, "self"_a, nb::arg("tree").none(),
                               nb::arg("remaining_paths").none(), nb::arg("current_connections").none(),
                               nb::arg("current_subst").none());
    S.native_find = morvane::keep(find);
    S.native_search = morvane::keep(search);
    ns["_find_connections_in_path"] = find;
    ns["_search_mating"] = search;
    nb::object prover = records::make_class(kModuleName, P, "The prefixed matrix (connection) prover.", nb::tuple(), ns);
    m.attr("TessarProver") = prover;

    m.def("prove_tessar", [prover](nb::handle formula, nb::handle premises, nb::handle bound) {
        nb::object p = prover(bound);
        PyObject *args[] = {p.ptr(), formula.ptr(), premises.ptr()};
        return check(PyObject_VectorcallMethod(S.names.prove, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_prove));
    }, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(), nb::arg("max_multiplicity").none() = 3,
          "Proves `formula` from `premises` by the matrix method, or returns None.");

    nb::list all;
    for (const char *n : prefix_names) all.append(n);
    for (const char *n : matrix_names) all.append(n);
    for (const char *n : {"TessarProofResult", "TessarProver", "prove_tessar"}) all.append(n);
    m.attr("__all__") = all;
}
