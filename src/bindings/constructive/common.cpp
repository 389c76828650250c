// morvane.constructive.common: falsum and verum, the atom tests, the
// normal form of negation and equivalence the intuitionistic provers start
// from, and the formula weight.
#include <nanobind/nanobind.h>

#include <unordered_map>

#include "core/ast/api.hpp"
#include "kit/count.hpp"
#include "kit/guard.hpp"
#include "kit/pyutil.hpp"

namespace nb = nanobind;
namespace ast = morvane::ast;
using morvane::Count;
using morvane::Ref;

namespace {

// Rewrites formulas so that negation and equivalence disappear, recognises two fixed nullary
// atoms, and computes formula weights, all exposed as one Python module. Loading the module fills
// the globals below, and the tests and walks read them unchecked, so none of them may run earlier.
// The normaliser and the weigher classify a node with `connective`, fetch its sides with `field`
// and recurse, each with a memo that lives for one call. Errors travel as NULL, false or -2 with a
// Python exception pending, until `checked` or a binding throws it.
const ast::Api *g_api = nullptr;
PyObject *g_falsum = nullptr, *g_verum = nullptr;
PyObject *g_bot = nullptr, *g_top = nullptr, *g_zero = nullptr;
PyObject *g_s_pred = nullptr, *g_s_arity = nullptr, *g_s_operand = nullptr, *g_s_left = nullptr,
         *g_s_right = nullptr;

PyObject *cls(int kind) { return reinterpret_cast<PyObject *>(g_api->classes[kind]); }

// Which of Not, Iff, And, Or, Implies `o` is an instance of (tested in that
// order, subclasses and registered classes included); -1 for none, -2 on error.
int connective(PyObject *o) {
    // A non-negative kind settles the answer from the number alone, which relies on NOT to IFF
    // being one unbroken range that holds just the five connectives. Other objects go on to the
    // isinstance tests.
    int k = ast::kind_of(g_api, o);
    if (k >= 0) return k >= ast::NOT && k <= ast::IFF ? k : -1;
    for (int c : {ast::NOT, ast::IFF, ast::AND, ast::OR, ast::IMPLIES}) {
        int r = PyObject_IsInstance(o, cls(c));
        // A non-zero result ends the loop: 1 returns the matching kind, while -1 means that
        // isinstance raised and becomes -2, to stay apart from the -1 for no match.
        if (r) return r < 0 ? -2 : c;
    }
    return -1;
}

// Reads the slot directly when `o` is exactly of `kind`, and otherwise looks the attribute up by
// name, as for an instance of a derived class. Both ways give a new reference, so callers wrap the
// result in a Ref; the lookup may fail and give NULL.
PyObject *field(PyObject *o, int kind, int slot, PyObject *name) {
    if (ast::kind_of(g_api, o) == kind) return Py_NewRef(ast::as_node(o)->f[slot]);
    return PyObject_GetAttr(o, name);
}
PyObject *left_of(PyObject *o, int k) { return field(o, k, ast::LEFT, g_s_left); }
PyObject *right_of(PyObject *o, int k) { return field(o, k, ast::RIGHT, g_s_right); }

// isinstance(f, PredicateApp) and f.pred == symbol and f.arity == 0, with
// the value of `and`.
PyObject *is_nullary(PyObject *formula, PyObject *symbol) {
    int k = ast::kind_of(g_api, formula);
    int inst = k >= 0 ? k == ast::PREDICATE_APP : PyObject_IsInstance(formula, cls(ast::PREDICATE_APP));
    if (inst < 0) return nullptr;
    if (!inst) Py_RETURN_FALSE;
    Ref pred(field(formula, ast::PREDICATE_APP, ast::PRED_SYM, g_s_pred));
    if (!pred) return nullptr;
    Ref same(PyObject_RichCompare(pred.get(), symbol, Py_EQ));
    if (!same) return nullptr;
    int t = PyObject_IsTrue(same.get());
    // A false comparison is itself the result, as with Python's `and`, so `arity` is not read when
    // the predicate differs.
    if (t <= 0) return t < 0 ? nullptr : same.release();
    Ref arity(field(formula, ast::PREDICATE_APP, ast::PRED_ARITY, g_s_arity));
    return arity ? PyObject_RichCompare(arity.get(), g_zero, Py_EQ) : nullptr;
}

// Normalisation.  A node object that occurs at several places (the sides of
// an equivalence are shared by its two implications) is normalised once and
// its result shared in turn, so normalising a normal form again builds a DAG
// of the same size rather than its unfolding.
// (Only an object with more than one reference can occur twice; `held`
// counts the references the walk itself holds on `f`.)
class Normalizer {
  public:
    PyObject *run(PyObject *f, Py_ssize_t held = 0) {
        morvane::StackGuard guard;
        if (!guard) return nullptr;
        int k = connective(f);
        if (k == -2) return nullptr;
        if (k < 0) return Py_NewRef(f);
        // The walks over children pass held = 1 for the Ref their caller keeps. A child with a
        // single parent then has 2 references, and 2 > 2 is false; a second parent makes it 3, and
        // the memo is used.
        bool shared = Py_REFCNT(f) > 1 + held;
        if (shared) {
            auto it = memo_.find(f);
            if (it != memo_.end()) return Py_NewRef(it->second.get());
        }
        Ref result(build(f, k));
        // The memo takes a reference of its own, since the one in `result` goes to the caller.
        // Failed builds are not stored.
        if (result && shared) memo_.emplace(f, Ref::borrow(result.get()));
        return result.release();
    }

  private:
    PyObject *build(PyObject *f, int k) {
        if (k == ast::NOT) {
            Ref operand(field(f, ast::NOT, ast::OPERAND, g_s_operand));
            Ref a(operand ? run(operand.get(), 1) : nullptr);
            // Every negation points at the same falsum object, so ~A costs one new node on top of
            // the normalised operand.
            return a ? g_api->new_binary(ast::IMPLIES, a.get(), g_falsum) : nullptr;
        }
        Ref left(left_of(f, k));
        Ref a(left ? run(left.get(), 1) : nullptr);
        if (!a) return nullptr;
        Ref right(right_of(f, k));
        Ref b(right ? run(right.get(), 1) : nullptr);
        if (!b) return nullptr;
        // Only the kind is passed on, so an instance of a derived class comes out as a plain node.
        // A new node is made even when neither side changed.
        if (k != ast::IFF) return g_api->new_binary(k, a.get(), b.get());
        // Both implications take the same `a` and `b`, which is what gives a normal form its
        // shared nodes.
        Ref there(g_api->new_binary(ast::IMPLIES, a.get(), b.get()));
        Ref back(there ? g_api->new_binary(ast::IMPLIES, b.get(), a.get()) : nullptr);
        return back ? g_api->new_binary(ast::AND, there.get(), back.get()) : nullptr;
    }

    std::unordered_map<PyObject *, Ref> memo_;
};

// Weight; shared subformulas are weighed once.
class Weigher {
  public:
    bool run(PyObject *f, Count &out, Py_ssize_t held = 0) {
        morvane::StackGuard guard;
        if (!guard) return false;
        int k = connective(f);
        if (k == -2) return false;
        if (k < 0 || k == ast::NOT || k == ast::IFF) {  // atomic, or outside the normal form
            out = Count(1);
            return true;
        }
        bool shared = Py_REFCNT(f) > 1 + held;
        // After normalisation each side of an equivalence hangs below two implications, so without
        // the memo the work would double with every level of nested equivalences.
        if (shared) {
            auto it = memo_.find(f);
            if (it != memo_.end()) {
                out = it->second;
                return true;
            }
        }
        Ref left(left_of(f, k));
        Count a, b;
        if (!left || !run(left.get(), a, 1)) return false;
        Ref right(right_of(f, k));
        if (!right || !run(right.get(), b, 1)) return false;
        static const Count one(1);
        if (k == ast::IMPLIES) {  // 1 + w(A) * (w(B) + 1)
            // `b` becomes w(B) + 1 before the product, and the outer 1 is added further down. For
            // atoms A => B: b = 2, a = 1 * 2 = 2, weight 3. For (A & B) => C: a = 3 * 2 = 6,
            // weight 7.
            if (!b.add(one) || !a.mul(b)) return false;
        } else if (!a.add(b)) {  // 1 + w(A) + w(B)
            return false;
        }
        if (!a.add(one)) return false;
        if (shared) memo_.emplace(f, a);
        out = a;
        return true;
    }

  private:
    std::unordered_map<PyObject *, Count> memo_;
};

// Takes over the new reference in `o`, or throws the Python exception that a NULL left pending.
nb::object checked(PyObject *o) {
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

// The caller owns the returned reference; the globals filled from it are kept for the rest of the
// process.
PyObject *intern(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

}  // namespace

NB_MODULE(common, m) {
    m.doc() = "Falsum, verum, atom tests, normalisation of negation and equivalence into implication, "
              "and the formula weight shared by the intuitionistic provers.";
    // The capsule is found only once its module is imported.
    nb::module_::import_("morvane.core.ast");
    g_api = ast::import_ast_api();
    if (!g_api) throw nb::python_error();
    nb::module_ ast_mod = nb::module_::import_("morvane.core.ast");
    for (const char *n : {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"})
        m.attr(n) = ast_mod.attr(n);

    g_bot = intern("_bot");
    g_top = intern("_top");
    g_s_pred = intern("pred");
    g_s_arity = intern("arity");
    g_s_operand = intern("operand");
    g_s_left = intern("left");
    g_s_right = intern("right");
    g_zero = PyLong_FromLong(0);
    Ref empty(PyTuple_New(0));
    if (!g_zero || !empty) throw nb::python_error();
    g_falsum = g_api->new_predicate_app(g_bot, g_zero, empty.get());
    // Verum is tried only if falsum was made, so the single NULL test below covers both.
    g_verum = g_falsum ? g_api->new_predicate_app(g_top, g_zero, empty.get()) : nullptr;
    if (!g_verum) throw nb::python_error();
    m.attr("FALSUM") = nb::handle(g_falsum);
    m.attr("VERUM") = nb::handle(g_verum);

    m.def("_is_falsum", [](nb::handle formula) { return checked(is_nullary(formula.ptr(), g_bot)); },
          nb::arg("formula").none(), "Whether `formula` is the falsum atom (a nullary predicate `_bot`).");
    m.def("_is_verum", [](nb::handle formula) { return checked(is_nullary(formula.ptr(), g_top)); },
          nb::arg("formula").none(), "Whether `formula` is the verum atom (a nullary predicate `_top`).");
    m.def(
        "_is_atomic",
        [](nb::handle formula) {
            int k = connective(formula.ptr());
            // The error code is negative too, so it has to be ruled out before `k < 0` can be read
            // as atomic.
            if (k == -2) throw nb::python_error();
            return k < 0;
        },
        nb::arg("formula").none(), "False for negations, conjunctions, disjunctions, implications and "
                                   "equivalences; true for everything else.");
    // Each call needs its own Normalizer, because the memo is keyed by object addresses, and these
    // identify a node only while the formula is alive.
    m.def(
        "normalize_formula", [](nb::handle formula) { return checked(Normalizer().run(formula.ptr())); },
        nb::arg("formula").none(),
        "Rewrites ~A as A => _bot and A <=> B as (A => B) & (B => A) through the connectives; atoms, "
        "quantifiers and anything else stay as they are.");
    m.def(
        "_formula_weight",
        [](nb::handle formula) {
            Count w;
            if (!Weigher().run(formula.ptr(), w)) throw nb::python_error();
            return checked(w.to_py());
        },
        nb::arg("formula").none(),
        "Weight of a normalised formula: atoms 1, A & B and A | B 1 + w(A) + w(B), A => B 1 + w(A) * (w(B) + 1).");

    nb::list all;
    for (const char *n : {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula",
                          "_formula_weight"})
        all.append(n);
    m.attr("__all__") = all;
}
