// morvane.constructive.matrix: positions, position types, connections, the
// polarised formula tree and its paths.
//
// `PositionType` is a string enumeration, `Position` and `Connection` data
// classes with methods written here, `FormulaTree` a plain class.  A tree
// is measured before it is made (MemoryError when it would not fit).  The
// tree of the class as defined is built natively (constructive/matrix/) and
// then turned into its Python objects; a subclass, or a tree whose methods
// were replaced, is built through its own methods (`_decompose`,
// `_next_variable`, ...), so it sees every step.  `get_paths` reads the
// positions into a native DAG, counts the paths before it makes any
// (MemoryError when they would not fit) and builds them natively.  The
// capsule offers the native tree and its Python objects to the provers
// (constructive/matrix/api.hpp).
#include <nanobind/nanobind.h>

#include <algorithm>
#include <new>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings/constructive/matrix/api.hpp"
#include "constructive/matrix/paths.hpp"
#include "bindings/constructive/prefix/api.hpp"
#include "kit/node.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/capsule.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/names.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"
#include "kit/thread_slot.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace store = morvane::store;
namespace px = morvane::prefix;
namespace mx = morvane::matrix;
using morvane::check;
using morvane::py::as_list;
using morvane::py::equal;
using morvane::py::getattr;
using morvane::py::isinstance;
using morvane::py::truth;
using morvane::Ref;

using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.constructive.matrix";

#define MATRIX_NAMES(X)                                                                                       \
    X(id, "id") X(formula, "formula") X(polarity, "polarity") X(pos_type, "pos_type") X(prefix, "prefix")      \
    X(parent, "parent") X(children, "children") X(symbol, "symbol") X(symbols, "symbols") X(left, "left")     \
    X(right, "right") X(is_leaf, "is_leaf") X(to_string, "to_string") X(target, "target")                    \
    X(premises, "premises") X(multiplicity, "multiplicity") X(positions, "positions") X(leaves, "leaves")     \
    X(tree_order, "tree_order") X(root, "root") X(counter, "_counter") X(const_counter, "_const_counter")    \
    X(var_counter, "_var_counter") X(next_id, "_next_id") X(next_constant, "_next_constant")                 \
    X(next_variable, "_next_variable") X(add_tree_symbol, "_add_tree_symbol")                                \
    X(add_order_edge, "_add_order_edge") X(decompose, "_decompose") X(append, "append")                      \
    X(positive, "positive") X(negative, "negative") X(add, "add") X(get_paths, "get_paths") X(init, "__init__")
MORVANE_NAMES(Names, MATRIX_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    const px::Api *px = nullptr;
    Names names;
    PyObject *printer = nullptr, *normalize = nullptr, *is_atomic = nullptr, *is_falsum = nullptr,
             *is_verum = nullptr;
    PyObject *and_cls = nullptr, *or_cls = nullptr, *implies_cls = nullptr;
    PyObject *types[5] = {};
    PyObject *position_cls = nullptr, *tree_cls = nullptr;
    records::Maker position;
    PyObject *kw_decompose = nullptr;  // polarity, prefix, parent
    PyObject *bot = nullptr, *caret = nullptr, *colon = nullptr, *c0 = nullptr;
    // FormulaTree's own methods: the steps of its construction, then
    // get_paths and __init__.
    static constexpr int kProtocol = 8;
    PyObject *protocol[kProtocol] = {};
    PyObject *protocol_names[kProtocol] = {};
    morvane::Ticker ticker{4096};  // the construction step by step looks for signals
} S;
constexpr int kProtocol = State::kProtocol;

void setattr(PyObject *o, PyObject *name, PyObject *v) { check(PyObject_SetAttr(o, name, v) == 0); }

// ---------------------------------------------------------------------------
// Position

nb::object formula_text(PyObject *formula) {
    if (truth(S.is_falsum, formula)) return nb::borrow(S.bot);
    return check(PyObject_CallOneArg(S.printer, formula));
}

nb::object position_to_string(nb::handle self) {
    nb::object f = formula_text(getattr(self.ptr(), S.names.formula).ptr());
    nb::object pol = check(PyObject_Str(getattr(self.ptr(), S.names.polarity).ptr()));
    nb::object pre = check(PyObject_Str(getattr(self.ptr(), S.names.prefix).ptr()));
    nb::object parts = nb::make_tuple(f, nb::handle(S.caret), pol, nb::handle(S.colon), pre);
    return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
}

bool is_atom_type(PyObject *t) { return t == S.types[mx::ATOM] || equal(t, S.types[mx::ATOM]); }

// Equality of positions.  Positions point up to their parents and down to
// their children, so two positions of two trees built apart lead back to
// each other: a pair met again while it is being compared is taken as
// equal (the fields compared so far agree), which makes the comparison end;
// a difference anywhere still makes the whole comparison false.
struct PairHash {
    std::size_t operator()(const std::pair<PyObject *, PyObject *> &p) const {
        return std::hash<void *>()(p.first) * 31 + std::hash<void *>()(p.second);
    }
};
using Assumed = std::unordered_set<std::pair<PyObject *, PyObject *>, PairHash>;
// The pairs assumed by the comparison running on this thread (a
// thread-specific slot made when the module loads: kit/thread_slot.hpp).
morvane::ThreadSlot t_assumed;

bool same_value(PyObject *a, PyObject *b);

bool same_position(PyObject *a, PyObject *b) {
    if (a == b) return true;
    if (!static_cast<Assumed *>(t_assumed.get())->insert({a, b}).second) return true;
    morvane::StackGuard guard(" while comparing positions");
    if (!guard) throw nb::python_error();
    static PyObject **fields[] = {&S.names.id, &S.names.formula, &S.names.polarity, &S.names.pos_type,
                                  &S.names.prefix, &S.names.parent, &S.names.children, &S.names.symbol};
    for (PyObject **name : fields) {
        nb::object x = getattr(a, *name), y = getattr(b, *name);
        if (!same_value(x.ptr(), y.ptr())) return false;
    }
    return true;
}

bool same_value(PyObject *a, PyObject *b) {
    if (a == b) return true;
    if (Py_TYPE(a) == Py_TYPE(b) && PyObject_TypeCheck(a, (PyTypeObject *)S.position_cls) &&
        Py_TYPE(a)->tp_richcompare == ((PyTypeObject *)S.position_cls)->tp_richcompare)
        return same_position(a, b);
    if (PyTuple_CheckExact(a) && PyTuple_CheckExact(b)) {
        if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i)
            if (!same_value(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
        return true;
    }
    return equal(a, b);
}

nb::object position_eq(nb::handle self, nb::handle other) {
    if (Py_TYPE(other.ptr()) != Py_TYPE(self.ptr())) return nb::borrow(Py_NotImplemented);
    Assumed assumed;
    bool outer = t_assumed.get() == nullptr;
    if (outer && !t_assumed.set(&assumed)) throw std::bad_alloc();
    struct Reset {
        bool outer;
        ~Reset() {
            if (outer) t_assumed.set(nullptr);
        }
    } reset{outer};
    return nb::bool_(same_position(self.ptr(), other.ptr()));
}

// ---------------------------------------------------------------------------
// Formulas read into a native view

nb::object new_int(long long v) { return check(PyLong_FromLongLong(v)); }

class ViewBuilder {
  public:
    // With `classes` the atoms are numbered by equality (for searches);
    // without, every atom is class 0 (for a tree that is only built).
    ViewBuilder(mx::Formulas &f, bool classes) : f_(f) {
        if (classes) {
            store_ = std::make_unique<store::Store>();
            bridge_ = std::make_unique<store::Bridge>(S.ast, *store_);
        }
    }

    // The view node of `root` and of everything below it (iterative).
    std::uint32_t node(PyObject *root) {
        struct Frame {
            PyObject *o;
            mx::Shape shape;
            PyObject *l, *r;
            int done;
        };
        std::vector<Frame> stack;
        std::vector<std::uint32_t> out;
        auto start = [&](PyObject *o) {
            check(ticker_.tick());
            if (auto it = ids_.find(o); it != ids_.end()) {
                out.push_back(it->second);
                return;
            }
            int k = ast::kind_of(S.ast, o);
            mx::Shape shape;
            PyObject *l = nullptr, *r = nullptr;
            if (k == ast::AND || k == ast::OR || k == ast::IMPLIES) {
                shape = k == ast::AND ? mx::AND : k == ast::OR ? mx::OR : mx::IMPLIES;
                l = ast::as_node(o)->f[ast::LEFT];
                r = ast::as_node(o)->f[ast::RIGHT];
            } else if (k >= 0) {
                // Every other node is atomic but a negation or an equivalence.
                shape = k == ast::NOT || k == ast::IFF ? mx::OTHER : mx::ATOMIC;
            } else if (truth(S.is_atomic, o)) {
                shape = mx::ATOMIC;
            } else if (isinstance(o, S.and_cls) || isinstance(o, S.or_cls) || isinstance(o, S.implies_cls)) {
                shape = isinstance(o, S.and_cls) ? mx::AND : isinstance(o, S.or_cls) ? mx::OR : mx::IMPLIES;
                keep_.push_back(getattr(o, S.names.left));
                l = keep_.back().ptr();
                keep_.push_back(getattr(o, S.names.right));
                r = keep_.back().ptr();
            } else {
                shape = mx::OTHER;
            }
            if (l) {
                stack.push_back({o, shape, l, r, 0});
                return;
            }
            out.push_back(leaf(o, shape, k));
        };
        start(root);
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.done < 2) {
                PyObject *kid = f.done++ == 0 ? f.l : f.r;
                start(kid);
                continue;
            }
            std::uint32_t r = out.back();
            out.pop_back();
            std::uint32_t l = out.back();
            out.pop_back();
            std::uint32_t me = add(f.o, mx::ViewNode{f.shape, 0, l, r, 0});
            out.push_back(me);
            stack.pop_back();
        }
        return out.back();
    }

    // Sides read through attributes (formulas of classes that are not the
    // model's own) are owned here.
    void hand_over(nb::list &keep) {
        for (nb::object &o : keep_) keep.append(o);
    }

  private:
    std::uint32_t add(PyObject *o, mx::ViewNode n) {
        std::uint32_t me = std::uint32_t(f_.view.nodes.size());
        f_.view.nodes.push_back(n);
        f_.formulas.push_back(o);
        ids_.emplace(o, me);
        return me;
    }
    std::uint32_t leaf(PyObject *o, mx::Shape shape, int kind) {
        std::uint32_t atom = 0;
        if (bridge_) {
            store::Id id = bridge_->intern(o);
            if (id == store::kNoId) throw nb::python_error();
            atom = classes_.try_emplace(id, std::uint32_t(classes_.size())).first->second;
        }
        std::uint8_t flags = 0;
        // Only a predicate application (or an object of no node class) can
        // be falsum or verum.
        if (shape == mx::ATOMIC && (kind == ast::PREDICATE_APP || kind < 0)) {
            if (truth(S.is_falsum, o)) flags |= mx::FALSUM;
            if (truth(S.is_verum, o)) flags |= mx::VERUM;
        }
        return add(o, mx::ViewNode{shape, flags, 0, 0, atom});
    }

    mx::Formulas &f_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<store::Bridge> bridge_;
    std::unordered_map<PyObject *, std::uint32_t> ids_;
    std::unordered_map<store::Id, std::uint32_t> classes_;
    std::vector<nb::object> keep_;
    morvane::Ticker ticker_{4096};
};

void api_free(mx::Formulas *f) {
    if (!f) return;
    Py_XDECREF(f->keep);
    delete f;
}

struct FormulasRef {
    mx::Formulas *f = nullptr;
    ~FormulasRef() { api_free(f); }
    mx::Formulas *operator->() const { return f; }
};

// The target and the premises (a list or None, checked) as a view; the
// normalised formulas when `normalise` is set; atoms numbered by equality
// when `classes` is set.  keep = [target, premises tuple, ...], the
// formulas of the tree's attributes first.
mx::Formulas *read(PyObject *target, PyObject *premises, bool normalise, bool classes) {
    check(morvane::check_list(premises, "premises", true));
    auto f = std::make_unique<mx::Formulas>();
    nb::list keep;
    keep.append(normalise ? check(PyObject_CallOneArg(S.normalize, target)) : nb::borrow(target));
    nb::object ps = premises == Py_None ? nb::object(nb::tuple()) : check(PyList_AsTuple(premises));
    if (normalise) {
        nb::list norm;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ps.ptr()); ++i) {
            check(S.ticker.tick());
            norm.append(check(PyObject_CallOneArg(S.normalize, PyTuple_GET_ITEM(ps.ptr(), i))));
        }
        ps = check(PyList_AsTuple(norm.ptr()));
    }
    keep.append(ps);
    ViewBuilder vb(*f, classes);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ps.ptr()); ++i) f->premises.push_back(vb.node(PyTuple_GET_ITEM(ps.ptr(), i)));
    f->target = vb.node(PyList_GET_ITEM(keep.ptr(), 0));
    vb.hand_over(keep);
    f->keep = keep.release().ptr();
    return f.release();
}

mx::Formulas *api_read(PyObject *target, PyObject *premises, bool normalise) {
    return morvane::c_entry([&] { return read(target, premises, normalise, true); }, (mx::Formulas *)nullptr,
                            " while reading formulas for the formula tree");
}

PyObject *target_of(const mx::Formulas &f) { return PyList_GET_ITEM(f.keep, 0); }
PyObject *premises_of(const mx::Formulas &f) { return PyList_GET_ITEM(f.keep, 1); }

// ---------------------------------------------------------------------------
// Trees built natively, and their Python objects

// Bytes the Python objects of a tree take: a position (a record with its
// attribute values), a symbol with its name, its prefix word object and its
// set in the tree order, and a pointer per symbol of a word.
double python_tree_bytes(const mx::Size &s) {
    return s.positions * 480 + s.prefixes * 700 + s.prefix_syms * 8;
}

bool tree_fits(const mx::Size &s, double python_bytes) {
    if (morvane::memory_fits(s.bytes() + python_bytes)) return true;
    PyErr_SetString(PyExc_MemoryError, "the formula tree does not fit in memory");
    return false;
}

// `multiplicity` as a number of copies: values beyond what any tree with a
// premise-side implication can hold are all alike (measure says so).
std::uint32_t copies(std::uint64_t multiplicity) {
    return std::uint32_t(std::clamp<std::uint64_t>(multiplicity, 1, UINT32_MAX));
}

bool api_build(const mx::Formulas *f, std::uint64_t multiplicity, mx::Tree &out) {
    return morvane::c_entry([&] {
        mx::Size size = mx::measure(f->view, f->target, f->premises, double(multiplicity));
        if (!tree_fits(size, 0)) return false;
        mx::build(f->view, f->target, f->premises, copies(multiplicity), size, out);
        return true;
    }, false, " while building the formula tree");
}

// Sets the attributes of `self` (a FormulaTree) to those of `t`, as its
// constructor would: the same objects, made in the same order and shared
// in the same way (a word is one object for all positions that receive it).
void fill_tree(PyObject *self, const mx::Formulas &f, const mx::Tree &t, PyObject *multiplicity) {
    morvane::Ticker ticker(4096);
    const std::size_t nsyms = t.kinds.size();
    std::vector<nb::object> syms(nsyms), words(t.prefix_count());
    for (std::size_t s = 0; s < nsyms; ++s) {
        check(ticker.tick());
        syms[s] = check(S.px->new_symbol(t.kinds[s] == px::VARIABLE, t.number[s]));
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        auto word = t.prefix(std::uint32_t(w));
        check(ticker.tick(std::uint32_t(word.size())));
        nb::object tuple = check(PyTuple_New(Py_ssize_t(word.size())));
        for (std::size_t i = 0; i < word.size(); ++i)
            PyTuple_SET_ITEM(tuple.ptr(), Py_ssize_t(i), Py_NewRef(syms[word[i]].ptr()));
        words[w] = check(S.px->new_prefix(tuple.ptr()));
    }
    nb::object polarity[2] = {new_int(0), new_int(1)};
    nb::object empty = check(PyTuple_New(0));
    const std::size_t n = t.positions.size();
    std::vector<nb::object> pos(n);
    // Parents stand before their children.
    for (std::size_t i = 0; i < n; ++i) {
        check(ticker.tick());
        const mx::Position &p = t.positions[i];
        nb::object id = new_int(p.id);
        pos[i] = S.position({id.ptr(), f.formulas[p.node], polarity[p.polarity].ptr(), S.types[p.type],
                             words[p.prefix].ptr(), p.parent == mx::kNone ? Py_None : pos[p.parent].ptr(),
                             empty.ptr(), p.symbol == px::kNoSym ? Py_None : syms[p.symbol].ptr()});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const mx::Position &p = t.positions[i];
        if (p.child_count == 0) continue;
        nb::object kids = check(PyTuple_New(Py_ssize_t(p.child_count)));
        auto ks = t.kids(p);
        for (std::size_t k = 0; k < ks.size(); ++k) PyTuple_SET_ITEM(kids.ptr(), Py_ssize_t(k), Py_NewRef(pos[ks[k]].ptr()));
        check(PyObject_GenericSetAttr(pos[i].ptr(), S.names.children, kids.ptr()) == 0);
    }
    nb::object positions = check(PyList_New(Py_ssize_t(n)));
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(positions.ptr(), Py_ssize_t(i), Py_NewRef(pos[t.completed[i]].ptr()));
    nb::object leaves = check(PyList_New(Py_ssize_t(t.leaves.size())));
    for (std::size_t i = 0; i < t.leaves.size(); ++i)
        PyList_SET_ITEM(leaves.ptr(), Py_ssize_t(i), Py_NewRef(pos[t.leaves[i]].ptr()));
    nb::object order = check(PyDict_New());
    std::vector<nb::object> below(nsyms);
    for (std::size_t s = 0; s < nsyms; ++s) {
        below[s] = check(PySet_New(nullptr));
        check(PyDict_SetItem(order.ptr(), syms[s].ptr(), below[s].ptr()) == 0);
    }
    for (auto &[a, b] : t.edges) check(PySet_Add(below[a].ptr(), syms[b].ptr()) == 0);
    nb::object counter = new_int(static_cast<long long>(n)), constants = new_int(t.constants),
               variables = new_int(t.variables);
    PyObject *values[] = {target_of(f), premises_of(f), multiplicity, positions.ptr(), leaves.ptr(), order.ptr(),
                          counter.ptr(), constants.ptr(), variables.ptr()};
    PyObject *names[] = {S.names.target, S.names.premises, S.names.multiplicity, S.names.positions, S.names.leaves,
                         S.names.tree_order, S.names.counter, S.names.const_counter, S.names.var_counter};
    for (std::size_t i = 0; i < std::size(names); ++i) setattr(self, names[i], values[i]);
    setattr(self, S.names.root, pos[t.root].ptr());
}

PyObject *api_python_tree(const mx::Formulas *f, const mx::Tree &t, PyObject *multiplicity) {
    return morvane::c_entry([&]() -> PyObject * {
        mx::Size size;
        size.positions = double(t.positions.size());
        size.prefixes = double(t.prefix_count());
        size.prefix_syms = double(t.prefix_syms.size());
        if (!morvane::memory_fits(python_tree_bytes(size))) {
            PyErr_SetString(PyExc_MemoryError, "the formula tree does not fit in memory");
            return nullptr;
        }
        auto *tp = reinterpret_cast<PyTypeObject *>(S.tree_cls);
        nb::object no_args = check(PyTuple_New(0));
        nb::object tree = check(tp->tp_new(tp, no_args.ptr(), nullptr));
        fill_tree(tree.ptr(), *f, t, multiplicity);
        return tree.release().ptr();
    }, (PyObject *)nullptr, " while making the objects of the formula tree");
}

// ---------------------------------------------------------------------------
// FormulaTree: construction through its own methods

long long int_attr(PyObject *o, PyObject *name) {
    nb::object v = getattr(o, name);
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

nb::object next_counter(PyObject *self, PyObject *name) {
    nb::object v = getattr(self, name);
    nb::object one = new_int(1);
    nb::object n = check(PyNumber_Add(v.ptr(), one.ptr()));
    setattr(self, name, n.ptr());
    return n;
}

nb::object tree_next_id(nb::handle self) { return next_counter(self.ptr(), S.names.counter); }

nb::object new_symbol(nb::handle self, PyObject *counter, bool variable) {
    nb::object n = next_counter(self.ptr(), counter);
    nb::object name = check(PyUnicode_FromFormat("%s%S", variable ? "V" : "c", n.ptr()));
    nb::object sym = check(PyObject_CallOneArg(variable ? S.px->variable_cls : S.px->constant_cls, name.ptr()));
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, sym.ptr()));
    return sym;
}

void tree_add_tree_symbol(nb::handle self, nb::handle sym) {
    nb::object order = getattr(self.ptr(), S.names.tree_order);
    int has = PySequence_Contains(order.ptr(), sym.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) check(PyObject_SetItem(order.ptr(), sym.ptr(), check(PySet_New(nullptr)).ptr()) == 0);
}

void tree_add_order_edge(nb::handle self, nb::handle parent, nb::handle child) {
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, parent.ptr()));
    check(PyObject_CallMethodOneArg(self.ptr(), S.names.add_tree_symbol, child.ptr()));
    nb::object order = getattr(self.ptr(), S.names.tree_order);
    nb::object set = check(PyObject_GetItem(order.ptr(), parent.ptr()));
    check(PyObject_CallMethodOneArg(set.ptr(), S.names.add, child.ptr()));
}

nb::object call_decompose(PyObject *self, PyObject *f, int polarity, PyObject *prefix, PyObject *parent) {
    nb::object pol = new_int(polarity);
    PyObject *args[] = {self, f, pol.ptr(), prefix, parent};
    return check(PyObject_VectorcallMethod(S.names.decompose, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           S.kw_decompose));
}

// The prefix extended by a new symbol, with its order edge.
nb::object extend_prefix(PyObject *self, PyObject *prefix, PyObject *sym) {
    nb::object symbols = getattr(prefix, S.names.symbols);
    Py_ssize_t n = PyObject_Length(symbols.ptr());
    if (n < 0) throw nb::python_error();
    if (n > 0) {
        nb::object last = check(PySequence_GetItem(symbols.ptr(), n - 1));
        PyObject *args[] = {self, last.ptr(), sym};
        check(PyObject_VectorcallMethod(S.names.add_order_edge, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    return check(PyObject_CallMethodOneArg(prefix, S.names.append, sym));
}

nb::object make_position(PyObject *id, PyObject *f, PyObject *polarity, int type, PyObject *prefix,
                         PyObject *parent, PyObject *symbol) {
    nb::object empty = check(PyTuple_New(0));
    return S.position({id, f, polarity, S.types[type], prefix, parent, empty.ptr(), symbol});
}

void append_to(PyObject *self, PyObject *list_name, PyObject *item) {
    nb::object list = getattr(self, list_name);
    check(PyObject_CallMethodOneArg(list.ptr(), S.names.append, item));
}

nb::object tree_decompose(nb::handle self_h, nb::handle f_h, nb::handle polarity_h, nb::handle prefix_h,
                          nb::handle parent_h) {
    morvane::StackGuard guard(" while building the formula tree");
    if (!guard) throw nb::python_error();
    check(S.ticker.tick());
    PyObject *self = self_h.ptr(), *f = f_h.ptr(), *prefix = prefix_h.ptr(), *parent = parent_h.ptr();
    nb::object id = check(PyObject_CallMethodNoArgs(self, S.names.next_id));
    nb::object zero = new_int(0), one = new_int(1);
    bool pol0 = equal(polarity_h.ptr(), zero.ptr());
    if (truth(S.is_atomic, f)) {
        nb::object symbol = nb::none(), pre = nb::borrow(prefix);
        if (equal(polarity_h.ptr(), one.ptr()) && !truth(S.is_falsum, f) && !truth(S.is_verum, f)) {
            symbol = check(PyObject_CallMethodNoArgs(self, S.names.next_variable));
            pre = extend_prefix(self, prefix, symbol.ptr());
        }
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::ATOM, pre.ptr(), parent, symbol.ptr());
        append_to(self, S.names.positions, pos.ptr());
        append_to(self, S.names.leaves, pos.ptr());
        return pos;
    }
    bool is_and = isinstance(f, S.and_cls), is_or = !is_and && isinstance(f, S.or_cls);
    if (is_and || is_or) {
        int type = is_and == pol0 ? mx::ALPHA : mx::BETA;
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), type, prefix, parent, Py_None);
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        nb::object left = call_decompose(self, l.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        nb::object right = call_decompose(self, r.ptr(), pol0 ? 0 : 1, prefix, pos.ptr());
        setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
        append_to(self, S.names.positions, pos.ptr());
        return pos;
    }
    if (isinstance(f, S.implies_cls)) {
        nb::object l = getattr(f, S.names.left), r = getattr(f, S.names.right);
        if (pol0) {
            nb::object c = check(PyObject_CallMethodNoArgs(self, S.names.next_constant));
            nb::object pre = extend_prefix(self, prefix, c.ptr());
            nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PSI, pre.ptr(), parent, c.ptr());
            nb::object left = call_decompose(self, l.ptr(), 1, pre.ptr(), pos.ptr());
            nb::object right = call_decompose(self, r.ptr(), 0, pre.ptr(), pos.ptr());
            setattr(pos.ptr(), S.names.children, nb::make_tuple(left, right).ptr());
            append_to(self, S.names.positions, pos.ptr());
            return pos;
        }
        nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::PHI, prefix, parent, Py_None);
        long long m = int_attr(self, S.names.multiplicity);
        nb::list kids;
        for (long long k = 0; k < m; ++k) {
            nb::object v = check(PyObject_CallMethodNoArgs(self, S.names.next_variable));
            nb::object pre = extend_prefix(self, prefix, v.ptr());
            kids.append(call_decompose(self, l.ptr(), 0, pre.ptr(), pos.ptr()));
            kids.append(call_decompose(self, r.ptr(), 1, pre.ptr(), pos.ptr()));
        }
        setattr(pos.ptr(), S.names.children, check(PyList_AsTuple(kids.ptr())).ptr());
        append_to(self, S.names.positions, pos.ptr());
        return pos;
    }
    nb::object pos = make_position(id.ptr(), f, polarity_h.ptr(), mx::ATOM, prefix, parent, Py_None);
    append_to(self, S.names.positions, pos.ptr());
    append_to(self, S.names.leaves, pos.ptr());
    return pos;
}

// The methods a tree's construction calls on itself, in the order of
// S.protocol; get_paths and __init__ complete the set a prover relies on.
constexpr int kSteps = 6, kDecompose = 5;

// Whether `self` is a FormulaTree whose construction steps are the
// module's own: then the tree can be built natively, with the same result.
// Whether `self`'s method number `i` (of S.protocol) is the module's own.
bool is_step(PyObject *self, int i) {
    return morvane::py::uses_native(self, S.protocol_names[i], S.protocol[i]);
}

bool own_steps(PyObject *self) {
    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject *>(S.tree_cls)) return false;
    for (int i = 0; i < kSteps; ++i)
        if (!is_step(self, i)) return false;
    return true;
}

bool api_own_protocol() {
    for (int i = 0; i < kProtocol; ++i) {
        PyObject *fn = PyObject_GetAttr(S.tree_cls, S.protocol_names[i]);
        if (!fn) {
            PyErr_Clear();
            return false;
        }
        bool same = fn == S.protocol[i];
        Py_DECREF(fn);
        if (!same) return false;
    }
    return true;
}

void tree_init(nb::handle self_h, nb::handle target, nb::handle premises, nb::handle multiplicity) {
    PyObject *self = self_h.ptr();
    // The multiplicity is converted before the premises are checked.
    nb::object given = check(morvane::int_number(multiplicity.ptr(), "multiplicity", LLONG_MIN));
    FormulasRef f{read(target.ptr(), premises.ptr(), true, false)};
    nb::object one = new_int(1);
    int above = PyObject_RichCompareBool(given.ptr(), one.ptr(), Py_GT);
    if (above < 0) throw nb::python_error();
    nb::object mult = above ? given : one;
    std::uint64_t m = PyLong_AsUnsignedLongLong(mult.ptr());
    if (m == std::uint64_t(-1) && PyErr_Occurred()) {
        // Beyond 64 bits: as many copies as no tree can hold.
        PyErr_Clear();
        m = UINT64_MAX;
    }
    mx::Size size = mx::measure(f->view, f->target, f->premises, double(m));
    if (own_steps(self)) {
        check(tree_fits(size, python_tree_bytes(size)));
        mx::Tree tree;
        mx::build(f->view, f->target, f->premises, copies(m), size, tree);
        fill_tree(self, *f.f, tree, mult.ptr());
        return;
    }
    // Step by step through the methods of `self`.  When the decomposition
    // is the module's own, the tree has the size measured, and a tree that
    // does not fit is refused before the first step.
    if (is_step(self, kDecompose)) check(tree_fits(mx::Size(), python_tree_bytes(size)));
    PyObject *norm_target = target_of(*f.f), *norm_premises = premises_of(*f.f);
    setattr(self, S.names.target, norm_target);
    setattr(self, S.names.premises, norm_premises);
    setattr(self, S.names.multiplicity, mult.ptr());
    setattr(self, S.names.positions, check(PyList_New(0)).ptr());
    setattr(self, S.names.leaves, check(PyList_New(0)).ptr());
    setattr(self, S.names.tree_order, check(PyDict_New()).ptr());
    nb::object zero = new_int(0);
    setattr(self, S.names.counter, zero.ptr());
    setattr(self, S.names.const_counter, zero.ptr());
    setattr(self, S.names.var_counter, zero.ptr());
    nb::object c0 = check(PyObject_CallOneArg(S.px->constant_cls, S.c0));
    check(PyObject_CallMethodOneArg(self, S.names.add_tree_symbol, c0.ptr()));
    nb::object initial = check(S.px->new_prefix(nb::make_tuple(c0).ptr()));
    Py_ssize_t np = PyTuple_GET_SIZE(norm_premises);
    if (np > 0) {
        nb::object tops = check(PyTuple_New(np + 1));
        for (Py_ssize_t i = 0; i < np; ++i)
            PyTuple_SET_ITEM(tops.ptr(), i,
                             call_decompose(self, PyTuple_GET_ITEM(norm_premises, i), 1, initial.ptr(), Py_None).release().ptr());
        PyTuple_SET_ITEM(tops.ptr(), np, call_decompose(self, norm_target, 0, initial.ptr(), Py_None).release().ptr());
        nb::object id = next_counter(self, S.names.counter);
        nb::object pol = new_int(0);
        nb::object root = S.position({id.ptr(), norm_target, pol.ptr(), S.types[mx::BETA], initial.ptr(), Py_None,
                                      tops.ptr(), Py_None});
        setattr(self, S.names.root, root.ptr());
        append_to(self, S.names.positions, root.ptr());
    } else {
        setattr(self, S.names.root, call_decompose(self, norm_target, 0, initial.ptr(), Py_None).ptr());
    }
}

// ---------------------------------------------------------------------------
// Paths of a tree of Python positions

nb::object tree_get_paths(nb::handle self) {
    nb::object root = getattr(self.ptr(), S.names.root);
    // The positions below the root as a native DAG (children first).
    std::vector<mx::Node> nodes;
    std::vector<std::uint32_t> children;
    std::vector<PyObject *> leaves;
    std::vector<nb::object> keep;
    std::unordered_map<PyObject *, std::uint32_t> index;
    struct Frame {
        PyObject *pos;
        nb::object kids;  // a list, or None for a position without children to walk
        Py_ssize_t i = 0;
        int type;
    };
    std::vector<Frame> stack;
    std::vector<std::vector<std::uint32_t>> pending;  // child indices of open frames
    morvane::Ticker ticker(1024);
    auto leaf_test = [&](PyObject *pos) -> bool {
        if (Py_TYPE(pos) == (PyTypeObject *)S.position_cls) return is_atom_type(getattr(pos, S.names.pos_type).ptr());
        nb::object r = check(PyObject_CallMethodNoArgs(pos, S.names.is_leaf));
        int t = PyObject_IsTrue(r.ptr());
        if (t < 0) throw nb::python_error();
        return t != 0;
    };
    auto open = [&](PyObject *pos) -> std::uint32_t {
        if (auto it = index.find(pos); it != index.end()) return it->second;
        check(ticker.tick());
        keep.push_back(nb::borrow(pos));
        std::uint32_t me = std::uint32_t(nodes.size());
        index.emplace(pos, me);
        if (leaf_test(pos)) {
            nodes.push_back(mx::Node{mx::ATOM, std::uint32_t(leaves.size()), 0, 0});
            leaves.push_back(pos);
            return me;
        }
        nb::object t = getattr(pos, S.names.pos_type);
        int type = mx::OTHER_TYPE;
        for (int k : {mx::ALPHA, mx::BETA, mx::PSI, mx::PHI})
            if (t.ptr() == S.types[k] || equal(t.ptr(), S.types[k])) {
                type = k;
                break;
            }
        nodes.push_back(mx::Node{mx::Type(type), mx::kNone, 0, 0});
        nb::object kids = type == mx::OTHER_TYPE ? nb::object(check(PyList_New(0)))
                                                 : as_list(getattr(pos, S.names.children).ptr());
        stack.push_back({pos, kids, 0, type});
        pending.emplace_back();
        return me;
    };
    std::uint32_t top = open(root.ptr());
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.i < PyList_GET_SIZE(f.kids.ptr())) {
            PyObject *kid = PyList_GET_ITEM(f.kids.ptr(), f.i++);
            bool fresh = index.find(kid) == index.end();
            std::uint32_t k = open(kid);
            pending[pending.size() - (fresh && nodes[k].type != mx::ATOM ? 2 : 1)].push_back(k);
            continue;
        }
        std::uint32_t me = index[f.pos];
        nodes[me].first_child = std::uint32_t(children.size());
        nodes[me].child_count = std::uint32_t(pending.back().size());
        children.insert(children.end(), pending.back().begin(), pending.back().end());
        pending.pop_back();
        stack.pop_back();
    }
    double count, entries;
    mx::measure(nodes, children, top, count, entries);
    // Python lists: one per path (header and slots) and the outer list,
    // with the native paths (twice, while they are made) beside them.
    if (!morvane::memory_fits(count * 96 + entries * 16)) {
        PyErr_SetString(PyExc_MemoryError, "the paths of this formula tree do not fit in memory");
        throw nb::python_error();
    }
    mx::Paths paths;
    morvane::Budget budget(morvane::signal_poll());
    bool built;
    try {
        built = mx::build(nodes, children, top, budget, paths);
    } catch (const std::bad_alloc &) {
        budget.stop(morvane::Outcome::OutOfMemory);
        built = false;
    }
    if (!built) {
        if (budget.outcome() == morvane::Outcome::OutOfMemory)
            morvane::raise_does_not_fit("the paths of this formula tree");
        else morvane::raise_for(budget.outcome(), " while listing the paths");
        throw nb::python_error();
    }
    // Appended, not set: the ticks may let other threads run, and they
    // must never meet a list with empty slots.
    nb::object out = check(PyList_New(0));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto path = paths[i];
        check(ticker.tick(std::uint32_t(path.size() + 1)));
        nb::object l = check(PyList_New(Py_ssize_t(path.size())));
        for (std::size_t j = 0; j < path.size(); ++j) PyList_SET_ITEM(l.ptr(), Py_ssize_t(j), Py_NewRef(leaves[path[j]]));
        check(PyList_Append(out.ptr(), l.ptr()) == 0);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The capsule

mx::Api api = {mx::API_VERSION, nullptr, nullptr, nullptr, nullptr, {}, &api_read, &api_free, &api_build,
               &api_python_tree, &api_own_protocol};

}  // namespace

NB_MODULE(matrix, m) {
    morvane::translate_memory_errors();
    m.doc() = "Positions, position types, connections, the polarised formula tree and its paths.";
    if (!t_assumed.ready()) throw std::bad_alloc();
    S.names.intern_all();
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"normalize_formula", "_is_atomic", "_is_falsum", "_is_verum", "FALSUM"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix"});
    S.printer = morvane::keep(m.attr("to_string"));
    S.normalize = morvane::keep(m.attr("normalize_formula"));
    S.is_atomic = morvane::keep(m.attr("_is_atomic"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.is_verum = morvane::keep(m.attr("_is_verum"));
    S.and_cls = morvane::keep(m.attr("And"));
    S.or_cls = morvane::keep(m.attr("Or"));
    S.implies_cls = morvane::keep(m.attr("Implies"));
    S.bot = morvane::intern("_bot");
    S.caret = morvane::intern("^");
    S.colon = morvane::intern(":");
    S.c0 = morvane::intern("c0");
    S.kw_decompose = morvane::keyword_names({"polarity", "prefix", "parent"});

    nb::module_ enum_mod = nb::module_::import_("enum");
    nb::list members;
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) members.append(nb::make_tuple(n, n));
    nb::object ptype = enum_mod.attr("Enum")("PositionType", members, "module"_a = kModuleName,
                                             "qualname"_a = "PositionType",
                                             "type"_a = nb::borrow((PyObject *)&PyUnicode_Type));
    nb::setattr(ptype, "__doc__", nb::str("The kind of a position of the polarised formula tree."));
    int k = 0;
    for (const char *n : {"ALPHA", "BETA", "PHI", "PSI", "ATOM"}) S.types[k++] = morvane::keep(ptype.attr(n));
    m.attr("PositionType") = ptype;

    nb::object object_type = nb::borrow((PyObject *)&PyBaseObject_Type);
    nb::object int_type = nb::borrow((PyObject *)&PyLong_Type);
    const char *PO = "Position";
    nb::dict ns;
    ns["is_leaf"] = native_method(PO, "is_leaf", [](nb::handle self) {
        return is_atom_type(getattr(self.ptr(), S.names.pos_type).ptr());
    }, "self"_a);
    ns["to_string"] = native_method(PO, "to_string", &position_to_string, "self"_a);
    ns["__str__"] = native_method(PO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    ns["__eq__"] = native_method(PO, "__eq__", &position_eq, "self"_a, nb::arg("other").none());
    nb::object position = records::make_dataclass(
        kModuleName, PO, "A node of the polarised formula tree: formula, polarity, type and prefix word.",
        {{"id", int_type}, {"formula", m.attr("Formula")}, {"polarity", int_type}, {"pos_type", ptype},
         {"prefix", m.attr("Prefix")}, {"parent", object_type, nb::none()}, {"children", nb::borrow((PyObject *)&PyTuple_Type), nb::tuple()},
         {"symbol", object_type, nb::none()}},
        ns);
    S.position_cls = morvane::keep(position);
    S.position.init(position, {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"});
    m.attr("Position") = position;

    const char *FT = "FormulaTree";
    ns = nb::dict();
    ns["__init__"] = native_method(FT, "__init__", &tree_init, "self"_a, nb::arg("target").none(),
                            nb::arg("premises").none() = nb::none(), nb::arg("multiplicity").none() = 1);
    ns["_next_id"] = native_method(FT, "_next_id", &tree_next_id, "self"_a);
    ns["_next_constant"] = native_method(FT, "_next_constant", [](nb::handle self) {
        return new_symbol(self, S.names.const_counter, false);
    }, "self"_a);
    ns["_next_variable"] = native_method(FT, "_next_variable", [](nb::handle self) {
        return new_symbol(self, S.names.var_counter, true);
    }, "self"_a);
    ns["_add_tree_symbol"] = native_method(FT, "_add_tree_symbol", &tree_add_tree_symbol, "self"_a, nb::arg("sym").none());
    ns["_add_order_edge"] = native_method(FT, "_add_order_edge", &tree_add_order_edge, "self"_a, nb::arg("parent").none(),
                                   nb::arg("child").none());
    ns["_decompose"] = native_method(FT, "_decompose", &tree_decompose, "self"_a, nb::arg("f").none(),
                              nb::arg("polarity").none(), nb::arg("prefix").none(), nb::arg("parent").none());
    ns["get_paths"] = native_method(FT, "get_paths", &tree_get_paths, "self"_a);
    PyObject *protocol_names[kProtocol] = {S.names.next_id,        S.names.next_constant, S.names.next_variable,
                                           S.names.add_tree_symbol, S.names.add_order_edge, S.names.decompose,
                                           S.names.get_paths,       S.names.init};
    for (int i = 0; i < kProtocol; ++i) {
        S.protocol_names[i] = protocol_names[i];
        S.protocol[i] = morvane::keep(ns[nb::handle(protocol_names[i])]);
    }
    nb::object tree = records::make_class(kModuleName, FT,
                                          "The polarised formula tree of a goal and its premises at a multiplicity.",
                                          nb::tuple(), ns);
    S.tree_cls = morvane::keep(tree);
    m.attr("FormulaTree") = tree;

    const char *CO = "Connection";
    ns = nb::dict();
    ns["to_string"] = native_method(CO, "to_string", [](nb::handle self) {
        nb::object p = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.positive).ptr(), S.names.to_string));
        nb::object n = check(PyObject_CallMethodNoArgs(getattr(self.ptr(), S.names.negative).ptr(), S.names.to_string));
        nb::object parts = nb::make_tuple("{", p, " <-> ", n, "}");
        return check(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
    }, "self"_a);
    ns["__str__"] = native_method(CO, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    records::DataclassOptions frozen;
    frozen.frozen = true;
    nb::object connection = records::make_dataclass(
        kModuleName, CO, "Two leaves with equal formulas and opposite polarities: the positive, then the negative.",
        {{"positive", position}, {"negative", position}}, ns, frozen);
    m.attr("Connection") = connection;

    api.position_type_cls = morvane::keep(ptype);
    api.position_cls = S.position_cls;
    api.tree_cls = S.tree_cls;
    api.connection_cls = morvane::keep(connection);
    for (int i = 0; i < 5; ++i) api.types[i] = S.types[i];
    check(morvane::export_api(m.ptr(), mx::kCapsule, &api));

    nb::list all;
    for (const char *n : {"PositionType", "Position", "FormulaTree", "Connection"}) all.append(n);
    m.attr("__all__") = all;
}
