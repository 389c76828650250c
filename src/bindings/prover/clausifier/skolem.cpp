#include "bindings/prover/clausifier/skolem.hpp"

#include <unordered_map>
#include <vector>

#include "kit/node.hpp"

#include "kit/pyutil.hpp"
#include "bindings/prover/clausifier/memo.hpp"
#include "bindings/prover/clausifier/nodes.hpp"
#include "bindings/prover/clausifier/state.hpp"

namespace morvane::clausifier {

namespace {

// The next number of the counter the module's namespace holds under `name`
// (looked up now, so a counter put there since is the one used).
PyObject *draw(PyObject *name) {
    PyObject *found = PyDict_GetItemWithError(S.globals, name);
    if (!found) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        return nullptr;
    }
    Ref counter = Ref::borrow(found);
    if (!PyIter_Check(counter.get())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", type_name(counter.get()));
        return nullptr;
    }
    PyObject *n = PyIter_Next(counter.get());
    if (!n && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return n;
}

// "{prefix}{n}", n formatted as an f-string does.
PyObject *symbol_name(PyObject *prefix, PyObject *n) {
    Ref text(PyObject_Format(n, S.names.empty));
    return text ? PyUnicode_Concat(prefix, text.get()) : nullptr;
}

// signature.<method>(*args); an exception of the Exception family is
// dropped.  False only for the others (interrupts, exits).
bool register_symbol(PyObject *signature, PyObject *method, std::initializer_list<PyObject *> args) {
    Ref fn(PyObject_GetAttr(signature, method));
    if (fn) {
        Ref result(PyObject_Vectorcall(fn.get(), args.begin(), args.size(), nullptr));
        if (result) return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

// Whether Skolemization may insert the Skolem terms in one pass, at the
// atoms, instead of substituting into the body of every existential
// quantifier: that gives the same formula when the substitution function is
// the module's own, when every node is of the formula model's own classes
// (the substitution then fails nowhere) and when no quantifier binds a
// variable that a quantifier above it binds (no Skolem term is captured, so
// the substitutions made one after the other are one simultaneous
// substitution).  Standardised formulas always pass.  1 yes, 0 no, -1 error.
class PlainCheck : Walk {
  public:
    int run(PyObject *f) {
        int own = own_substitution();
        if (own <= 0) return own;
        bound_.reset(PyDict_New());
        if (!bound_) return -1;
        int r = formula(f);
        return r < 0 ? -1 : (r & PLAIN) != 0;
    }

  private:
    enum : int { PLAIN = 1, QUANTIFIED = 2 };

    int formula(PyObject *f) {
        if (!enter()) return -1;
        int k = ast::exact_kind_of(S.ast, f);
        if (k == ast::PREDICATE_APP || k == ast::EQUALITY) return atom(f);
        if (k < ast::NOT || k > ast::EXISTS) return 0;
        if (auto it = known_.find(f); it != known_.end()) return it->second;
        ast::Node *n = ast::as_node(f);
        int r;
        if (k == ast::FORALL || k == ast::EXISTS) {
            r = quantifier(n->f[ast::QVAR], n->f[ast::BODY]);
        } else if (k == ast::NOT) {
            r = formula(n->f[ast::OPERAND]);
        } else {
            int a = formula(n->f[ast::LEFT]);
            int b = a > 0 ? formula(n->f[ast::RIGHT]) : a;
            r = b > 0 ? (a | b) : b;
        }
        // Without quantifiers the answer does not depend on the quantifiers
        // above.  (The walk holds no reference of its own on `f`.)
        if (r >= 0 && !(r & QUANTIFIED) && Py_REFCNT(f) > 1) known_.emplace(f, r);
        return r;
    }

    int quantifier(PyObject *var, PyObject *body) {
        if (ast::exact_kind_of(S.ast, var) != ast::VARIABLE) return 0;
        int above = PyDict_Contains(bound_.get(), var);
        if (above) return above < 0 ? -1 : 0;
        if (PyDict_SetItem(bound_.get(), var, Py_None) < 0) return -1;
        int r = formula(body);
        if (r < 0 || PyDict_DelItem(bound_.get(), var) < 0) return -1;
        return r ? (r | QUANTIFIED) : 0;
    }

    int atom(PyObject *a) {
        if (auto it = known_.find(a); it != known_.end()) return it->second;
        int r = plain_atom(a);
        if (r >= 0) known_.emplace(a, r);
        return r;
    }

    Ref bound_;  // the variables of the quantifiers above
    std::unordered_map<PyObject *, int> known_;
};

// The walk keeps the enclosing universal variables in `universals_`, the
// outermost first.  In one pass (`plain_`), the Skolem terms of the
// enclosing existential quantifiers are in `terms_` (by variable) and
// `bindings_` (in order), and each atom below gets them at once; otherwise
// each existential quantifier substitutes its term into its body, as the
// definition reads.  A subtree that drew no Skolem number is the same for
// every list of universals, so a shared one is converted once for each set
// of Skolem terms in force.
class Skolemizer : Walk {
  public:
    explicit Skolemizer(PyObject *signature) : signature_(signature) {}

    PyObject *run(PyObject *f) {
        int plain = PlainCheck().run(f);
        if (plain < 0) return nullptr;
        plain_ = plain == 1;
        if (plain_ && !(terms_ = Ref(PyDict_New()))) return nullptr;
        return walk(f);
    }

  private:
    PyObject *walk(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return bindings_.empty() ? Py_NewRef(f) : instantiate(f);
        if (k != NOT && k != AND && k != OR && k != FORALL && k != EXISTS)
            return raise_class(PyExc_ValueError, "Unsupported formula in skolemization: ", f);
        if (k == EXISTS) return existential(f);
        long draws = draws_;
        return once(f, version_, [&] { return build(f, k); }, [&] { return draws == draws_; });
    }

    // The atom with the Skolem terms in force: those of its variables, or,
    // when it has none of them, the latest one (the atom is made anew all the
    // same, as the substitution into the body would have made it).
    PyObject *instantiate(PyObject *atom) {
        Ref mapping(bindings_for(atom, terms_.get(), bindings_.back().first.get(), bindings_.back().second.get()));
        return mapping ? S.subst->substitute_formula(atom, mapping.get()) : nullptr;
    }

    PyObject *build(PyObject *f, int k) {
        if (k == NOT) {
            Ref op(operand_of(f));
            Ref a(op ? walk(op.get()) : nullptr);
            return a ? new_not(a.get()) : nullptr;
        }
        if (k == FORALL) {
            Ref var(variable_of(f));
            Ref body(var ? body_of(f) : nullptr);
            if (!body) return nullptr;
            universals_.push_back(Ref::borrow(var.get()));
            Ref b(walk(body.get()));
            universals_.pop_back();
            return b ? new_quantifier(FORALL, var.get(), b.get()) : nullptr;
        }
        Ref left(left_of(f));
        Ref a(left ? walk(left.get()) : nullptr);
        Ref right(a ? right_of(f) : nullptr);
        Ref b(right ? walk(right.get()) : nullptr);
        return b ? new_binary(k, a.get(), b.get()) : nullptr;
    }

    PyObject *existential(PyObject *f) {
        ++draws_;
        Ref x(variable_of(f));
        if (!x) return nullptr;
        Ref term = universals_.empty() ? constant(x.get()) : function(x.get());
        if (!term) return nullptr;
        Ref body(body_of(f));
        Ref mapping(body ? PyDict_New() : nullptr);
        if (!mapping || PyDict_SetItem(mapping.get(), x.get(), term.get()) < 0) return nullptr;
        if (!plain_) {
            Ref replaced(substitute(body.get(), mapping.get()));
            return replaced ? walk(replaced.get()) : nullptr;
        }
        // The sort check the substitution makes, made here, where it would be.
        Ref checked(S.subst->substitute_term(x.get(), mapping.get()));
        if (!checked || PyDict_SetItem(terms_.get(), x.get(), term.get()) < 0) return nullptr;
        bindings_.emplace_back(std::move(x), std::move(term));
        long version = version_;
        version_ = ++versions_;
        Ref b(walk(body.get()));
        version_ = version;
        if (!b || PyDict_DelItem(terms_.get(), bindings_.back().first.get()) < 0) return nullptr;
        bindings_.pop_back();
        return b.release();
    }

    Ref constant(PyObject *x) {
        Ref n(draw(S.names.constant_counter));
        Ref name(n ? symbol_name(S.names.sk_c, n.get()) : nullptr);
        Ref sort(name ? sort_of(x) : nullptr);
        Ref term(sort ? S.ast->new_constant(name.get(), sort.get()) : nullptr);
        if (!term || signature_ == Py_None) return term;
        Ref again(sort_of(x));
        if (!again) return PyErr_ExceptionMatches(PyExc_Exception) ? (PyErr_Clear(), std::move(term)) : Ref();
        if (!register_symbol(signature_, S.names.register_constant, {name.get(), again.get()})) return Ref();
        return term;
    }

    Ref function(PyObject *x) {
        Ref n(draw(S.names.function_counter));
        Ref name(n ? symbol_name(S.names.sk_f, n.get()) : nullptr);
        if (!name) return Ref();
        Py_ssize_t count = Py_ssize_t(universals_.size());
        Ref arg_sorts(PyList_New(count));
        Ref args(arg_sorts ? PyTuple_New(count) : nullptr);
        if (!args) return Ref();
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject *u = universals_[std::size_t(i)].get();
            PyObject *sort = sort_of(u);
            if (!sort) return Ref();
            PyList_SET_ITEM(arg_sorts.get(), i, sort);
            PyTuple_SET_ITEM(args.get(), i, Py_NewRef(u));
        }
        Ref arity(PyLong_FromSsize_t(count));
        Ref sort(arity ? sort_of(x) : nullptr);
        Ref term(sort ? S.ast->new_function_app(name.get(), arity.get(), args.get(), sort.get()) : nullptr);
        if (!term || signature_ == Py_None) return term;
        Ref sorts(PyList_AsTuple(arg_sorts.get()));
        Ref again(sorts ? sort_of(x) : nullptr);
        if (!again) return PyErr_ExceptionMatches(PyExc_Exception) ? (PyErr_Clear(), std::move(term)) : Ref();
        if (!register_symbol(signature_, S.names.register_function, {name.get(), arity.get(), sorts.get(), again.get()}))
            return Ref();
        return term;
    }

    PyObject *signature_;
    std::vector<Ref> universals_;
    long draws_ = 0;
    bool plain_ = false;
    Ref terms_;                               // variable -> Skolem term in force
    std::vector<std::pair<Ref, Ref>> bindings_;  // the same, in order
    long version_ = 0, versions_ = 0;         // which set of Skolem terms is in force
};

}  // namespace

PyObject *skolemize(PyObject *formula, PyObject *signature) { return Skolemizer(signature).run(formula); }

bool reset_skolem_counters() {
    for (PyObject *name : {S.names.constant_counter, S.names.function_counter}) {
        Ref counter(PyObject_CallNoArgs(S.count));
        if (!counter || PyDict_SetItem(S.globals, name, counter.get()) < 0) return false;
    }
    return true;
}

}  // namespace morvane::clausifier
