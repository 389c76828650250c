#include "bindings/constructive/common/normal.hpp"

#include <unordered_map>

#include "bindings/constructive/common/options.hpp"
#include "kit/guard.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::common {

State S;

namespace {

PyObject *cls(int kind) { return reinterpret_cast<PyObject *>(S.ast->classes[kind]); }

PyObject *field(PyObject *o, int kind, int slot, PyObject *name) {
    if (ast::kind_of(S.ast, o) == kind) return Py_NewRef(ast::as_node(o)->f[slot]);
    return PyObject_GetAttr(o, name);
}
PyObject *left_of(PyObject *o, int k) { return field(o, k, ast::LEFT, S.names.left); }
PyObject *right_of(PyObject *o, int k) { return field(o, k, ast::RIGHT, S.names.right); }

}  // namespace

int connective(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    if (k >= 0) return k >= ast::NOT && k <= ast::IFF ? k : -1;
    for (int c : {ast::NOT, ast::IFF, ast::AND, ast::OR, ast::IMPLIES}) {
        int r = PyObject_IsInstance(o, cls(c));
        if (r) return r < 0 ? -2 : c;
    }
    return -1;
}

PyObject *is_nullary(PyObject *formula, PyObject *symbol) {
    int k = ast::kind_of(S.ast, formula);
    int inst = k >= 0 ? k == ast::PREDICATE_APP : PyObject_IsInstance(formula, cls(ast::PREDICATE_APP));
    if (inst < 0) return nullptr;
    if (!inst) Py_RETURN_FALSE;
    Ref pred(field(formula, ast::PREDICATE_APP, ast::PRED_SYM, S.names.pred));
    if (!pred) return nullptr;
    Ref same(PyObject_RichCompare(pred.get(), symbol, Py_EQ));
    if (!same) return nullptr;
    int t = PyObject_IsTrue(same.get());
    if (t <= 0) return t < 0 ? nullptr : same.release();
    Ref arity(field(formula, ast::PREDICATE_APP, ast::PRED_ARITY, S.names.arity));
    return arity ? PyObject_RichCompare(arity.get(), S.zero, Py_EQ) : nullptr;
}

namespace {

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
        if (!guard || !ticker_.tick()) return nullptr;
        int k = connective(f);
        if (k == -2) return nullptr;
        if (k < 0) return Py_NewRef(f);
        bool shared = Py_REFCNT(f) > 1 + held;
        if (shared) {
            auto it = memo_.find(f);
            if (it != memo_.end()) return Py_NewRef(it->second.get());
        }
        Ref result(build(f, k));
        if (result && shared) memo_.emplace(f, Ref::borrow(result.get()));
        return result.release();
    }

  private:
    PyObject *build(PyObject *f, int k) {
        if (k == ast::NOT) {
            Ref operand(field(f, ast::NOT, ast::OPERAND, S.names.operand));
            Ref a(operand ? run(operand.get(), 1) : nullptr);
            return a ? S.ast->new_binary(ast::IMPLIES, a.get(), S.falsum) : nullptr;
        }
        Ref left(left_of(f, k));
        Ref a(left ? run(left.get(), 1) : nullptr);
        if (!a) return nullptr;
        Ref right(right_of(f, k));
        Ref b(right ? run(right.get(), 1) : nullptr);
        if (!b) return nullptr;
        if (k != ast::IFF) return S.ast->new_binary(k, a.get(), b.get());
        Ref there(S.ast->new_binary(ast::IMPLIES, a.get(), b.get()));
        Ref back(there ? S.ast->new_binary(ast::IMPLIES, b.get(), a.get()) : nullptr);
        return back ? S.ast->new_binary(ast::AND, there.get(), back.get()) : nullptr;
    }

    std::unordered_map<PyObject *, Ref> memo_;
    morvane::Ticker ticker_{options::kWalkTick};  // long walks look for signals as they go
};

// Weight; shared subformulas are weighed once.
class Weigher {
  public:
    bool run(PyObject *f, Count &out, Py_ssize_t held = 0) {
        morvane::StackGuard guard;
        if (!guard || !ticker_.tick()) return false;
        int k = connective(f);
        if (k == -2) return false;
        if (k < 0 || k == ast::NOT || k == ast::IFF) {  // atomic, or outside the normal form
            out = Count(1);
            return true;
        }
        bool shared = Py_REFCNT(f) > 1 + held;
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
    morvane::Ticker ticker_{options::kWalkTick};
};

}  // namespace

PyObject *normalize(PyObject *formula) { return Normalizer().run(formula); }

bool weight(PyObject *formula, Count &out) { return Weigher().run(formula, out); }

}  // namespace morvane::common
