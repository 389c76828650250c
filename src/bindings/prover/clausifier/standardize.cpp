#include "bindings/prover/clausifier/standardize.hpp"

#include <utility>
#include <vector>

#include "kit/node.hpp"
#include "kit/walk.hpp"
#include "bindings/prover/clausifier/memo.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "bindings/prover/clausifier/state.hpp"

namespace morvane::clausifier {

namespace {

// The largest id among the free and the bound variables of a formula (0
// when there is none), by one walk that takes a shared subtree once: the
// variables of an atom are its free variables, read from the atom; a
// quantifier adds its variable.  What the walk does not take apart (objects
// of other classes, second-order quantifiers) goes to the formula model's
// free_variables and bound_variables, which raise for what they do not know.
class LargestId {
  public:
    using Value = PyObject *;  // borrowed: ids live as long as their variables

    // ctx 1: the variable of a quantifier.
    int enter(PyObject *node, int ctx, Value &leaf) {
        leaf = nullptr;
        int k = ast::kind_of(S.ast, node);
        if (ctx == 1 && k != ast::VARIABLE) {
            odd_.push_back(Ref::borrow(node));  // bound all the same; its id is read at the end
            return walk::kLeaf;
        }
        switch (k) {
            case ast::VARIABLE: leaf = ast::as_node(node)->f[ast::VAR_ID]; return walk::kLeaf;
            case ast::CONSTANT: return walk::kLeaf;
            case ast::FUNCTION_APP:
            case ast::PREDICATE_APP:
            case ast::EQUALITY: {
                PyObject *fv = ast::as_node(node)->fv;
                if (fv) return members(fv, leaf) ? walk::kLeaf : walk::kError;
                break;
            }
            case ast::NOT: case ast::AND: case ast::OR: case ast::IMPLIES: case ast::IFF: case ast::FORALL:
            case ast::EXISTS:
                return k;
            default: break;
        }
        Ref fv(S.ast->free_variables(node));
        Ref bv(fv ? S.ast->bound_variables(node) : nullptr);
        if (!bv || !members(fv.get(), leaf) || !members(bv.get(), leaf)) return walk::kError;
        return walk::kLeaf;
    }
    bool kids(PyObject *node, int kind, walk::Kids &k) {
        return walk::kids_of(node, kind, walk::Order::SIZE, nullptr, k);
    }
    int child_ctx(int kind, Py_ssize_t i) { return (kind == ast::FORALL || kind == ast::EXISTS) && i == 0; }
    Value start(int) { return nullptr; }
    bool combine(Value &acc, const Value &child) { return larger(acc, child); }
    bool finish(int, Value &) { return true; }

    // The ids of the odd quantifier variables, read last.
    bool odd(Value &acc) {
        for (const Ref &o : odd_) {
            Ref id(var_id_of(o.get()));
            if (!id || !larger(acc, id.get())) return false;
            held_.push_back(std::move(id));
        }
        return true;
    }

  private:
    bool members(PyObject *vars, Value &acc) {
        Ref it(PyObject_GetIter(vars));
        if (!it) return false;
        while (Ref v{PyIter_Next(it.get())}) {
            Ref id(var_id_of(v.get()));
            if (!id || !larger(acc, id.get())) return false;
            held_.push_back(std::move(id));
        }
        return !PyErr_Occurred();
    }
    static bool larger(Value &acc, PyObject *id) {
        if (!id) return true;
        int greater = acc ? PyObject_RichCompareBool(id, acc, Py_GT) : 1;
        if (greater < 0) return false;
        if (greater) acc = id;
        return true;
    }

    std::vector<Ref> odd_;
    std::vector<Ref> held_;  // ids read as attributes, kept while compared
};

PyObject *largest_id(PyObject *formula) {
    LargestId policy;
    PyObject *max_id = nullptr;
    if (!walk::fold(formula, policy, max_id) || !policy.odd(max_id)) return nullptr;
    return max_id ? Py_NewRef(max_id) : PyLong_FromLong(0);
}

// The walk holds one renaming environment, a dictionary that each
// quantifier extends for its body and restores afterwards: inside a body it
// holds what a copy extended by every enclosing quantifier would hold, in
// the same order.  A subtree without quantifiers is converted once per
// environment it meets.
//
// An atom under many quantifiers is renamed by the bindings of its own
// variables only, where that gives what the whole environment gives: the
// substitution's sort check of a variable against its own renaming passes
// without running Python code (plain sorts, variables of the formula model's
// own class), and the atom is plain (plain_atom), so only its free variables
// are replaced.  The substitution is still made, with one binding when none
// of its variables is renamed, so the atom comes back as the substitution
// makes it.  The check of every binding would otherwise make the
// conversion of a long chain of quantifiers quadratic.
class Standardizer : Walk {
  public:
    PyObject *run(PyObject *formula) {
        Ref max_id(largest_id(formula));
        if (!max_id) return nullptr;
        Ref one(PyLong_FromLong(1));
        next_.reset(one ? PyNumber_Add(max_id.get(), one.get()) : nullptr);
        env_.reset(PyDict_New());
        if (!next_ || !env_) return nullptr;
        return walk(formula);
    }

  private:
    PyObject *walk(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return PyDict_GET_SIZE(env_.get()) == 0 ? Py_NewRef(f) : rename(f);
        if (k == OTHER) return raise_class(PyExc_ValueError, "Unsupported formula: ", f);
        if (k == FORALL || k == EXISTS) return quantifier(f, k);
        long draws = draws_;
        return once(f, scope_, [&] { return connective(f, k); }, [&] { return draws == draws_; });
    }

    PyObject *rename(PyObject *atom) {
        int own = S.plain_sorts && odd_keys_ == 0 ? own_substitution() : 0;
        if (own > 0) own = plain_atom(atom);
        if (own < 0) return nullptr;
        PyObject *fv = own ? ast::as_node(atom)->fv : nullptr;
        if (!fv || !PyFrozenSet_CheckExact(fv)) return substitute(atom, env_.get());
        const auto &[var, fresh] = renamed_.back();
        Ref mapping(bindings_for(atom, env_.get(), var.get(), fresh.get()));
        return mapping ? S.subst->substitute_formula(atom, mapping.get()) : nullptr;
    }

    PyObject *connective(PyObject *f, int k) {
        if (k == NOT) {
            Ref op(operand_of(f));
            Ref a(op ? walk(op.get()) : nullptr);
            return a ? new_not(a.get()) : nullptr;
        }
        Ref left(left_of(f));
        Ref a(left ? walk(left.get()) : nullptr);
        Ref right(a ? right_of(f) : nullptr);
        Ref b(right ? walk(right.get()) : nullptr);
        return b ? new_binary(k, a.get(), b.get()) : nullptr;
    }

    PyObject *quantifier(PyObject *f, int k) {
        Ref id = std::move(next_);
        Ref one(PyLong_FromLong(1));
        next_.reset(one ? PyNumber_Add(id.get(), one.get()) : nullptr);
        if (!next_) return nullptr;
        ++draws_;
        Ref var(variable_of(f));
        Ref sort(var ? sort_of(var.get()) : nullptr);
        Ref vkind(sort ? var_kind_of(var.get()) : nullptr);
        Ref fresh(vkind ? S.ast->new_variable(id.get(), vkind.get(), sort.get()) : nullptr);
        if (!fresh) return nullptr;
        // The body sees the environment with this quantifier's entry.
        Ref outer = Ref::borrow(PyDict_GetItemWithError(env_.get(), var.get()));
        if (!outer && PyErr_Occurred()) return nullptr;
        if (PyDict_SetItem(env_.get(), var.get(), fresh.get()) < 0) return nullptr;
        long scope = scope_;
        scope_ = ++scopes_;
        bool odd = ast::exact_kind_of(S.ast, var.get()) != ast::VARIABLE;
        odd_keys_ += odd;
        renamed_.emplace_back(Ref::borrow(var.get()), Ref::borrow(fresh.get()));
        Ref body(body_of(f));
        Ref b(body ? walk(body.get()) : nullptr);
        if (!b) return nullptr;
        renamed_.pop_back();
        odd_keys_ -= odd;
        scope_ = scope;
        int rc = outer ? PyDict_SetItem(env_.get(), var.get(), outer.get()) : PyDict_DelItem(env_.get(), var.get());
        if (rc < 0) return nullptr;
        return new_quantifier(k, fresh.get(), b.get());
    }

    Ref next_;  // the next fresh id
    Ref env_;
    std::vector<std::pair<Ref, Ref>> renamed_;  // the quantifiers above, innermost last: variable, renaming
    long odd_keys_ = 0;  // how many of their variables are not of the formula model's own class
    long draws_ = 0;   // fresh ids drawn so far
    long scope_ = 0;   // the environment the walk is in
    long scopes_ = 0;  // environments made so far
};

}  // namespace

PyObject *standardize_variables(PyObject *formula) { return Standardizer().run(formula); }

}  // namespace morvane::clausifier
