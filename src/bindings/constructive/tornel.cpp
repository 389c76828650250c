// morvane.constructive.tornel: the sequent prover for intuitionistic
// propositional logic (the contraction-free calculus G4ip).
//
// `Sequent` and `TornelProofNode` are frozen data classes made with the
// standard `dataclasses` facility, with their methods written here.
// `TornelProofTree` and `TornelProver` are plain classes made with `type`,
// their methods native functions too.
//
// The search itself runs in the engine (morvane/tornel.hpp) on interned
// formulas; Python objects are made only for the proof it returns.  When a
// prover object's `_search` is not the one defined here (a subclass or an
// instance attribute replaced it), each call of the native `_search` does a
// single step and hands every premise to `self._search`, so the override sees
// every sequent of the search.
#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ast/api.hpp"
#include "kit/guard.hpp"
#include "kit/pyutil.hpp"
#include "constructive/tornel/engine.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace tn = morvane::tornel;

namespace {

constexpr const char *kModuleName = "morvane.constructive.tornel";

// What the module binds at load time (strong references, kept for the life
// of the process) and the strings it uses as attribute names and keywords.
struct Globals {
    const ast::Api *api = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    PyObject *is_falsum = nullptr, *is_verum = nullptr, *is_atomic = nullptr, *normalize = nullptr;
    PyObject *sequent_cls = nullptr, *node_cls = nullptr, *tree_cls = nullptr;
    PyObject *native_search = nullptr;  // the function behind TornelProver._search
    // Indexed by tn::Rule. N_RULES is one past the last label and serves as the answer "no rule"
    // in search_step, so it must not be used as an index.
    PyObject *labels[tn::N_RULES] = {};
    PyObject *s_antecedents, *s_succedent, *s_sequent, *s_rule, *s_premises, *s_to_string, *s_to_dict,
        *s_to_ascii, *s_search, *s_prove, *s_latex, *s_root;
    PyObject *kw_notation, *kw_sequent, *kw_node, *kw_tree, *kw_prove;  // keyword-name tuples
} G;

// Returns a new reference, which the caller must either keep for good, as G does, or hand to an
// owner, as keywords does.
PyObject *intern(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

// Takes over a new reference, or throws the pending Python exception when the call returned null.
// A borrowed pointer must not be passed, because the returned object gives up one count when it
// dies.
nb::object check(PyObject *o) {
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

// Asks a Python predicate. The truth test can itself fail with -1, which would read as true if it
// were not checked.
bool truth(PyObject *fn, PyObject *arg) {
    nb::object r = check(PyObject_CallOneArg(fn, arg));
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0) throw nb::python_error();
    return t != 0;
}

nb::object getattr(nb::handle o, PyObject *name) { return check(PyObject_GetAttr(o.ptr(), name)); }

// Calls `callable` with positional `args` followed by the keyword arguments
// named in `kwnames` (whose values end `args`).
template <std::size_t N>
nb::object call(PyObject *callable, PyObject *const (&args)[N], PyObject *kwnames = nullptr) {
    // The keyword values are part of N, so they are subtracted to get the positional count:
    // {formula, notation} with one keyword name has N = 2 and nkw = 1, hence one positional
    // argument.
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_Vectorcall(callable, args, N - nkw, kwnames));
}

nb::object call_method(nb::handle self, PyObject *name) {
    return check(PyObject_CallMethodNoArgs(self.ptr(), name));
}

// The recursive walks below call this first, so that a very deep tree ends in a Python exception
// and not in a stack overflow.
void stack_check() {
    if (!morvane::check_stack()) throw nb::python_error();
}

// A record made the way its generated __init__ makes it (each field set
// with object.__setattr__), without running the interpreted __init__: the
// search passes values that need no conversion.
template <std::size_t N>
nb::object new_record(PyObject *cls, PyObject *kwnames, PyObject *const (&values)[N]) {
    // The names in kwnames pair up with the values by index, so both must have the same order and
    // length. The generic setter is used because the __setattr__ of a frozen data class refuses
    // every assignment. Each field takes its own reference, and the caller keeps its own.
    PyTypeObject *tp = (PyTypeObject *)cls;
    nb::object o = check(tp->tp_alloc(tp, 0));
    for (std::size_t i = 0; i < N; ++i)
        if (PyObject_GenericSetAttr(o.ptr(), PyTuple_GET_ITEM(kwnames, Py_ssize_t(i)), values[i]) < 0)
            throw nb::python_error();
    return o;
}

// The antecedents must already be a tuple: this way of making a record skips __post_init__, which
// would otherwise convert them.
nb::object new_sequent(PyObject *ants, PyObject *goal) { return new_record(G.sequent_cls, G.kw_sequent, {ants, goal}); }

nb::object new_node(PyObject *seq, PyObject *rule, PyObject *premises) {
    return new_record(G.node_cls, G.kw_node, {seq, rule, premises});
}

// ---------------------------------------------------------------------------
// Sequent

void sequent_post_init(nb::handle self) {
    // Runs after the generated __init__ and turns any other iterable into a tuple. A list left in
    // place would make the frozen record unhashable, and unequal to the same sequent written with
    // a tuple.
    nb::object ants = getattr(self, G.s_antecedents);
    if (PyTuple_Check(ants.ptr())) return;
    nb::object t = check(PySequence_Tuple(ants.ptr()));
    // Plain assignment would raise on a frozen instance, so the generic setter writes past the
    // class's own __setattr__.
    if (PyObject_GenericSetAttr(self.ptr(), G.s_antecedents, t.ptr()) < 0) throw nb::python_error();
}

// Text of one formula of a sequent: falsum and verum are spelt here, every
// other formula by the printer in the caller's notation.
nb::object formula_text(PyObject *formula, PyObject *notation, bool latex) {
    if (truth(G.is_falsum, formula)) return nb::str(latex ? "\\bot" : "_bot");
    if (truth(G.is_verum, formula)) return nb::str(latex ? "\\top" : "_top");
    return call(G.printer, {formula, notation}, G.kw_notation);
}

nb::object sequent_to_string(nb::handle self, nb::handle notation) {
    if (!morvane::check_str(notation.ptr(), "notation")) throw nb::python_error();
    // Only the exact text "latex" switches the spelling of falsum, verum and the turnstile. The
    // notation itself is still passed on to the printer for all other formulas.
    bool latex = PyUnicode_CompareWithASCIIString(notation.ptr(), "latex") == 0;
    nb::list texts;
    nb::object ants = getattr(self, G.s_antecedents);
    nb::object it = check(PyObject_GetIter(ants.ptr()));
    while (PyObject *a = PyIter_Next(it.ptr())) {
        // PyIter_Next hands over a new reference; item owns it while the borrowed pointer is in
        // use, and releases it even if formatting throws.
        nb::object item = nb::steal(a);
        texts.append(formula_text(a, notation.ptr(), latex));
    }
    // PyIter_Next returns null both at the end and on failure, so only the error indicator tells a
    // finished loop from a broken one.
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object succ = formula_text(getattr(self, G.s_succedent).ptr(), notation.ptr(), latex);
    nb::object ant_str = check(PyUnicode_Join(nb::str(", ").ptr(), texts.ptr()));
    // Antecedents p and q with goal r give "p, q ==> r". Without antecedents the joined part is
    // empty and the text starts with the space before the arrow.
    nb::object left = check(PyUnicode_Concat(ant_str.ptr(), nb::str(latex ? " \\vdash " : " ==> ").ptr()));
    return check(PyUnicode_Concat(left.ptr(), succ.ptr()));
}

// Goes through the attribute, so a to_string replaced in a subclass also changes str(), and the
// default notation applies.
nb::object sequent_str(nb::handle self) { return call_method(self, G.s_to_string); }

// ---------------------------------------------------------------------------
// TornelProofNode

std::vector<nb::object> premises_of(nb::handle node) {
    // Takes a snapshot with strong references, so callers can recurse and run Python code even if
    // the node's own container changes meanwhile.
    nb::object premises = getattr(node, G.s_premises);
    std::vector<nb::object> out;
    nb::object it = check(PyObject_GetIter(premises.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) out.push_back(nb::steal(p));
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::object node_to_dict(nb::handle self) {
    // The recursion passes through each premise's Python to_dict, so a subclass may render its own
    // nodes. A node shared by several parents is written out again under each of them.
    stack_check();
    nb::dict d;
    d["sequent"] = call_method(getattr(self, G.s_sequent), G.s_to_string);
    d["rule"] = getattr(self, G.s_rule);
    nb::list premises;
    for (auto &p : premises_of(self)) premises.append(call_method(p, G.s_to_dict));
    d["premises"] = premises;
    return d;
}

// ---------------------------------------------------------------------------
// TornelProofTree

// TornelProofTree is a plain class: its one attribute, `root`, lives in the
// instance dictionary; every measure and rendering walks the nodes afresh.
nb::object tree_root(nb::handle tree) { return getattr(tree, G.s_root); }

long long tree_depth(nb::handle node) {
    stack_check();
    // A node without premises leaves best at 0 and gets depth 1. A root over a leaf and over a
    // node that has one leaf below it gets max(1, 2) + 1 = 3.
    long long best = 0;
    for (auto &p : premises_of(node)) best = std::max(best, tree_depth(p));
    return best + 1;
}

long long tree_size(nb::handle node) {
    stack_check();
    // Counts occurrences, not distinct objects: a root whose two premises are the same leaf object
    // has size 3.
    long long n = 1;
    for (auto &p : premises_of(node)) n += tree_size(p);
    return n;
}

bool is_axiom_label(PyObject *rule) {
    // Labels are compared by value, so a node made by hand with an equal string counts just like
    // one from the search.
    for (tn::Rule r : {tn::AX, tn::L_BOT, tn::R_TOP}) {
        int eq = PyObject_RichCompareBool(rule, G.labels[r], Py_EQ);
        if (eq < 0) throw nb::python_error();
        if (eq) return true;
    }
    return false;
}

bool tree_valid(nb::handle node) {
    stack_check();
    auto premises = premises_of(node);
    // Validity is settled at the leaves: a node without premises needs an axiom label, and an
    // inner node is valid when all its premises are. The walk stops at the first one that is not.
    if (premises.empty()) return is_axiom_label(getattr(node, G.s_rule).ptr());
    for (auto &p : premises)
        if (!tree_valid(p)) return false;
    return true;
}

// Copies the bytes, so the result may outlive the string object. The length is taken from Python,
// which keeps embedded null characters, and text that cannot be encoded, such as a lone surrogate,
// raises.
std::string utf8(nb::handle o) {
    Py_ssize_t n = 0;
    const char *s = PyUnicode_AsUTF8AndSize(o.ptr(), &n);
    if (!s) throw nb::python_error();
    return std::string(s, std::size_t(n));
}

std::string text_of(nb::handle o) { return utf8(check(PyObject_Str(o.ptr()))); }

// Writes the node before its premises. The prefix holds the columns of the ancestors, and last
// says whether a further sibling follows, which decides the corner and the column passed down.
void ascii_lines(nb::handle node, const std::string &prefix, bool last, std::vector<std::string> &lines) {
    stack_check();
    lines.push_back(prefix + (last ? "`-- [" : "|-- [") + text_of(getattr(node, G.s_rule)) + "] " +
                    text_of(getattr(node, G.s_sequent)));
    // Below a node with later siblings the vertical bar continues, so prefix "" becomes "|   ";
    // below the last one it becomes four spaces. Both are as wide as the branch marks, which keeps
    // the levels aligned.
    std::string inner = prefix + (last ? "    " : "|   ");
    auto premises = premises_of(node);
    for (std::size_t i = 0; i < premises.size(); ++i)
        ascii_lines(premises[i], inner, i + 1 == premises.size(), lines);
}

nb::object join_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return nb::str(out.data(), out.size());
}

nb::object tree_to_ascii(nb::handle tree) {
    std::vector<std::string> lines;
    nb::object root = tree_root(tree);
    // The root has no branch mark, and its premises start from an empty prefix, so the first level
    // of branches stands at the left margin.
    lines.push_back("[" + text_of(getattr(root, G.s_rule)) + "] " + text_of(getattr(root, G.s_sequent)));
    auto premises = premises_of(root);
    for (std::size_t i = 0; i < premises.size(); ++i) ascii_lines(premises[i], "", i + 1 == premises.size(), lines);
    return join_lines(lines);
}

// Rule labels stand in text mode: LaTeX's special characters are escaped.
std::string latex_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            // A backslash cannot be escaped by doubling it, because that is a line break in LaTeX;
            // the tilde and the caret would become accents after a backslash. These three
            // therefore get named commands, while p_1 simply becomes p\_1.
            case '\\': out += "\\textbackslash{}"; break;
            case '~': out += "\\textasciitilde{}"; break;
            case '^': out += "\\textasciicircum{}"; break;
            case '_': case '%': case '&': case '#': case '$': case '{': case '}':
                out += '\\';
                out += c;
                break;
            // Bytes of multi-byte UTF-8 characters end up here unchanged, since none of them
            // equals an ASCII character.
            default: out += c;
        }
    }
    return out;
}

void latex_lines(nb::handle node, std::vector<std::string> &lines) {
    stack_check();
    auto premises = premises_of(node);
    // The inference commands take their premises from a stack, so the premises must be written
    // first and in order. In any other order the steps would be attached to the wrong subproofs.
    for (auto &p : premises) latex_lines(p, lines);
    // A leaf still needs something for its inference line to stand on, so an empty axiom goes
    // first and the unary command takes it.
    if (premises.empty()) lines.push_back("  \\AxiomC{}");
    lines.push_back("  \\RightLabel{" + latex_escape(text_of(getattr(node, G.s_rule))) + "}");
    static const char *const infer[] = {"UnaryInfC", "UnaryInfC", "BinaryInfC", "TrinaryInfC", "QuaternaryInfC"};
    // Indexed by the number of premises: 0 and 1 both give the unary command, 2 the binary one.
    // The min keeps the index inside the table.
    const char *cmd = infer[std::min<std::size_t>(premises.size(), 4)];
    nb::object seq = getattr(node, G.s_sequent);
    nb::object text = call(getattr(seq, G.s_to_string).ptr(), {G.s_latex}, G.kw_notation);
    // The sequent text is a formula: it goes into math mode.
    lines.push_back(std::string("  \\") + cmd + "{$" + utf8(text) + "$}");
}

nb::object tree_to_latex(nb::handle tree) {
    std::vector<std::string> lines{"\\begin{prooftree}"};
    latex_lines(tree_root(tree), lines);
    lines.push_back("\\end{prooftree}");
    return join_lines(lines);
}

nb::object tree_to_dict(nb::handle tree) {
    nb::object root = tree_root(tree);
    nb::dict d;
    d["root"] = call_method(root, G.s_to_dict);
    d["depth"] = tree_depth(root);
    d["size"] = tree_size(root);
    d["is_valid"] = tree_valid(root);
    return d;
}

// ---------------------------------------------------------------------------
// Interning: formulas of one call to engine ids and back.

class Interner {
  public:
    // Filled by intern and then passed to the search, which can add implications of its own;
    // object makes Python nodes for those when a proof mentions them.
    tn::FormulaTable table;

    Interner() : leaves_(check(PyDict_New())) {}
    Interner(const Interner &) = delete;
    Interner &operator=(const Interner &) = delete;

    // The id of `formula`; conjunctions, disjunctions and implications (also
    // of derived classes) are taken apart, everything else is a leaf.
    // Iterative: formulas may nest deeper than the stack allows.
    tn::Id intern(PyObject *formula) {
        // state counts the children already pushed: 0 means none, 1 the left one, 2 both. The
        // object is borrowed from its parent formula or from the caller.
        struct Frame {
            PyObject *o;
            tn::Shape shape;
            int state;
        };
        std::vector<Frame> stack{{formula, shape_of(formula), 0}};
        // Ids of finished subformulas, with the latest on top. For p -> (p -> q) it holds p; p, p;
        // p, p, q; then p and the inner implication; and at last the id of the whole.
        std::vector<tn::Id> done;
        while (!stack.empty()) {
            Frame &f = stack.back();
            // An object met before is answered from the map without another descent. Formulas that
            // share subformulas would otherwise be walked once for each path to them, which can
            // grow exponentially.
            if (auto it = by_object_.find(f.o); it != by_object_.end()) {
                done.push_back(it->second);
                stack.pop_back();
                continue;
            }
            if (f.shape == tn::Shape::Leaf) {
                tn::Id id = leaf(f.o);
                by_object_.emplace(f.o, id);
                done.push_back(id);
                stack.pop_back();
                continue;
            }
            if (f.state < 2) {
                PyObject *child = ast::as_node(f.o)->f[f.state == 0 ? ast::LEFT : ast::RIGHT];
                ++f.state;
                stack.push_back({child, shape_of(child), 0});  // invalidates f
                continue;
            }
            // The right child was finished last, so it comes off first. Taking them the other way
            // round would turn p -> q into q -> p.
            tn::Id right = done.back();
            done.pop_back();
            tn::Id left = done.back();
            done.pop_back();
            tn::Id id = table.compound(f.shape, tag_of(f.o), left, right);
            remember(id, f.o);
            by_object_.emplace(f.o, id);
            done.push_back(id);
            stack.pop_back();
        }
        return done.back();
    }

    // The formula of `id` (borrowed); implications made by the search get
    // their node on first use.
    PyObject *object(tn::Id id) {
        // Everything that went through intern already has its object, so an id without one belongs
        // to an implication added by the search. That is why IMPLIES is the only kind built here.
        if (id < objects_.size() && objects_[id]) return objects_[id].get();
        stack_check();
        const auto &e = table[id];
        PyObject *left = object(e.left), *right = object(e.right);
        PyObject *o = G.api->new_binary(ast::IMPLIES, left, right);
        if (!o) throw nb::python_error();
        remember(id, o);
        // objects_ now holds its own reference, so the one from new_binary can go and the borrowed
        // result stays valid as long as the interner lives.
        Py_DECREF(o);
        return o;
    }

  private:
    static tn::Shape shape_of(PyObject *o) {
        switch (ast::kind_of(G.api, o)) {
            case ast::AND: return tn::Shape::And;
            case ast::OR: return tn::Shape::Or;
            case ast::IMPLIES: return tn::Shape::Imp;
            default: return tn::Shape::Leaf;
        }
    }

    // Nodes of different classes are never equal: derived classes get tags
    // of their own.
    std::uint32_t tag_of(PyObject *o) {
        // Compares exact types, not kinds: a class derived from And still has the shape And but
        // gets its own tag. The first such class met gets 3, the next one 4.
        PyTypeObject *tp = Py_TYPE(o);
        if (tp == G.api->classes[ast::AND]) return 0;
        if (tp == G.api->classes[ast::OR]) return 1;
        if (tp == G.api->classes[ast::IMPLIES]) return tn::kPlainImpTag;
        auto [it, fresh] = tags_.try_emplace(tp, std::uint32_t(3 + tags_.size()));
        return it->second;
    }

    void remember(tn::Id id, PyObject *o) {
        if (objects_.size() <= id) objects_.resize(std::size_t(id) + 1);
        // The first object seen for an id stays its representative, so an equal formula interned
        // later appears in the proof as the earlier object.
        if (!objects_[id]) objects_[id] = morvane::Ref::borrow(o);
    }

    // Leaves are told apart by equality: a dictionary keyed by the leaves
    // themselves, and a list for the few that cannot be hashed.
    tn::Id leaf(PyObject *o) {
        // A null result may mean that the leaf is new or that hashing or comparing it failed, so
        // the error indicator has to be looked at as well.
        PyObject *found = PyDict_GetItemWithError(leaves_.ptr(), o);
        bool hashable = true;
        if (!found && PyErr_Occurred()) {
            // Only a TypeError from a type that declares itself unhashable leads to the slow path.
            // An exception raised inside a real __hash__ is passed on, not hidden.
            if (!PyErr_ExceptionMatches(PyExc_TypeError) || Py_TYPE(o)->tp_hash != PyObject_HashNotImplemented)
                throw nb::python_error();
            PyErr_Clear();
            hashable = false;
            for (tn::Id id : leaf_ids_) {
                // Goes through all known leaves, hashable ones included, so each lookup of an
                // unhashable leaf costs time in proportion to their number.
                int eq = PyObject_RichCompareBool(objects_[id].get(), o, Py_EQ);
                if (eq < 0) throw nb::python_error();
                if (eq) return id;
            }
        }
        if (found) return tn::Id(PyLong_AsUnsignedLong(found));
        // The predicates are asked once, when a leaf is new. The search runs without touching
        // Python objects, so what it needs to know about a leaf has to be in these flags.
        std::uint8_t flags = 0;
        if (truth(G.is_falsum, o)) flags |= tn::FALSUM;
        if (truth(G.is_verum, o)) flags |= tn::VERUM;
        if (truth(G.is_atomic, o)) flags |= tn::ATOMIC;
        tn::Id id = table.add_leaf(flags);
        remember(id, o);
        leaf_ids_.push_back(id);
        // An unhashable leaf cannot be a dictionary key; it is recorded in leaf_ids_ alone and
        // found again by the scan above.
        if (hashable) {
            nb::object key = check(PyLong_FromUnsignedLong(id));
            if (PyDict_SetItem(leaves_.ptr(), o, key.ptr()) < 0) throw nb::python_error();
        }
        return id;
    }

    // Maps each hashable leaf to its id, held as a Python int.
    nb::object leaves_;
    std::vector<tn::Id> leaf_ids_;
    // Indexed by id, with strong references. An empty slot marks a formula whose Python node has
    // not been made yet.
    std::vector<morvane::Ref> objects_;
    std::unordered_map<PyObject *, tn::Id> by_object_;  // objects kept alive by `objects_` or the caller
    std::unordered_map<PyTypeObject *, std::uint32_t> tags_;
};

// A sequent's antecedents and goal, interned.
struct Interned {
    std::vector<tn::Id> ants;
    tn::Id goal;
    std::vector<nb::object> keep;  // the formulas, kept alive while their ids are in use
};

// All formulas are collected before the first is interned. The interner remembers objects by
// address, so one freed in between could have its address reused by another formula, which would
// then get the wrong id. The result must therefore live as long as the interner is in use.
Interned intern_sequent(Interner &in, nb::handle seq) {
    Interned s;
    nb::object ants = getattr(seq, G.s_antecedents);
    nb::object it = check(PyObject_GetIter(ants.ptr()));
    while (PyObject *a = PyIter_Next(it.ptr())) s.keep.push_back(nb::steal(a));
    if (PyErr_Occurred()) throw nb::python_error();
    s.keep.push_back(getattr(seq, G.s_succedent));
    // The goal is the last entry of keep, so the loop stops one short of it.
    for (std::size_t i = 0; i + 1 < s.keep.size(); ++i) s.ants.push_back(in.intern(s.keep[i].ptr()));
    s.goal = in.intern(s.keep.back().ptr());
    return s;
}

nb::object ids_tuple(Interner &in, const std::vector<tn::Id> &ids, std::size_t from = 0) {
    nb::object t = check(PyTuple_New(Py_ssize_t(ids.size() - from)));
    for (std::size_t i = from; i < ids.size(); ++i) {
        PyObject *o = in.object(ids[i]);
        // PyTuple_SET_ITEM takes over a reference while object only lends one, so the count is
        // raised first. Without this the tuple's release would free formulas the interner still
        // holds.
        Py_INCREF(o);
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i - from), o);
    }
    return t;
}

// The premise sequent `k` of `rule` at `pos` of ants => goal, as a `Sequent`.
nb::object premise_sequent(Interner &in, std::span<const tn::Id> ants, tn::Id goal, tn::Rule rule,
                           std::uint32_t pos, int k, std::vector<tn::Id> &scratch) {
    // scratch is the caller's buffer, reused between premises. It receives the antecedents of the
    // new sequent, while the goal comes back as the return value.
    scratch.clear();
    tn::Id g = tn::premise_of(in.table, ants, goal, rule, pos, k, scratch);
    nb::object t = ids_tuple(in, scratch);
    return new_sequent(t.ptr(), in.object(g));
}

// ---------------------------------------------------------------------------
// Search

// Turns the steps of a proof into proof nodes.  A step that stands for
// several equal subproofs becomes one node object, shared by its parents.
class ProofBuilder {
  public:
    // One slot per step of the search, empty until that step's node is built. The vector is never
    // resized afterwards, which keeps references to its slots valid during the recursion in build.
    ProofBuilder(Interner &in, const tn::Search &search) : in_(in), search_(search), nodes_(search.steps().size()) {}

    // The node of step `index`, which derives `seq` (ants => goal).
    nb::object build(std::int32_t index, nb::handle seq, std::span<const tn::Id> ants, tn::Id goal) {
        auto &cached = nodes_[std::size_t(index)];
        if (cached) return nb::borrow(cached.get());
        stack_check();
        // A large proof can take a while to turn into objects, so signals are looked for at every
        // 1024th node built; a node taken from the cache does not count.
        if (++made_ % 1024 == 0 && PyErr_CheckSignals() < 0) throw nb::python_error();
        const tn::Step &step = search_.steps()[std::size_t(index)];
        const int count = tn::rule_premise_count(step.rule);
        nb::object premises = check(PyTuple_New(count));
        std::vector<tn::Id> sub;
        for (int k = 0; k < count; ++k) {
            sub.clear();
            // A step holds its rule, a position and the indices of its premises' steps, but no
            // sequents. Each premise is worked out again from the conclusion, so ants and goal
            // must belong to this step and ants must be in the order that pos refers to.
            tn::Id g = tn::premise_of(in_.table, ants, goal, step.rule, step.pos, k, sub);
            nb::object node;
            // Looking here before the call saves making a premise sequent that build would drop in
            // favour of the cached node.
            if (auto &known = nodes_[std::size_t(step.premise[k])]) {
                node = nb::borrow(known.get());
            } else {
                nb::object sub_seq = new_sequent(ids_tuple(in_, sub).ptr(), in_.object(g));
                node = build(step.premise[k], sub_seq, sub, g);
            }
            // The tuple takes over the reference given up by release, so no extra count is needed.
            PyTuple_SET_ITEM(premises.ptr(), k, node.release().ptr());
        }
        nb::object node = new_node(seq.ptr(), G.labels[step.rule], premises.ptr());
        // The cache keeps a reference of its own until the builder goes away, so later parents can
        // share this node.
        cached = morvane::Ref::borrow(node.ptr());
        return node;
    }

  private:
    Interner &in_;
    const tn::Search &search_;
    std::vector<morvane::Ref> nodes_;
    std::size_t made_ = 0;
};

// Keeps the cyclic garbage collector off for the life of the object.
struct GcPause {
    // PyGC_Disable returns the previous state. Turning the collector back on only if it was on
    // respects a program that runs with it off, and the destructor does this also when building
    // the proof throws.
    int was_enabled = PyGC_Disable();
    ~GcPause() {
        if (was_enabled) PyGC_Enable();
    }
};

// The whole search of `seq` in the engine.
nb::object engine_search(nb::handle seq) {
    Interner in;
    Interned s = intern_sequent(in, seq);
    tn::SearchOptions options;
    // The engine touches no Python object: other threads may run meanwhile.
    // The lock is taken back only to look for signals (Ctrl-C).
    options.poll = [] {
        // A handler that raises leaves its exception pending and makes this return false. The
        // exception is then thrown in the Interrupted case below, so nothing may clear it in
        // between.
        nb::gil_scoped_acquire locked;
        return PyErr_CheckSignals() == 0;
    };
    tn::Search search(in.table, std::move(options));
    tn::Outcome outcome;
    {
        // Interning is finished before the lock is released, and nodes are built only after this
        // scope has taken it back, since both work on Python objects.
        nb::gil_scoped_release unlocked;
        outcome = search.run(s.ants, s.goal);
    }
    switch (outcome) {
        case tn::Outcome::Proved: {
            // The proof's objects form no cycles: a collection pass over
            // them while they are made would only cost time.
            GcPause pause;
            return ProofBuilder(in, search).build(search.root(), seq, s.ants, s.goal);
        }
        case tn::Outcome::Failed: return nb::none();
        case tn::Outcome::Interrupted: throw nb::python_error();  // the signal handler's exception
        case tn::Outcome::TooDeep:
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in the sequent search");
            throw nb::python_error();
    }
    return nb::none();
}

// True when `self._search` is the native `_search` of TornelProver bound to
// `self`, that is when neither a subclass nor an instance attribute replaced it.
bool uses_native_search(nb::handle self) {
    // Attribute access on the instance yields a bound method around the function stored in
    // G.native_search. Comparing self as well rejects an instance attribute that holds the bound
    // _search of another prover.
    nb::object fn = getattr(self, G.s_search);
    return PyMethod_Check(fn.ptr()) && PyMethod_GET_FUNCTION(fn.ptr()) == G.native_search &&
           PyMethod_GET_SELF(fn.ptr()) == self.ptr();
}

nb::object call_search(nb::handle self, nb::handle seq) {
    return check(PyObject_CallMethodOneArg(self.ptr(), G.s_search, seq.ptr()));
}

// One step of the search of `seq`, the premises searched by `self._search`.
nb::object search_step(nb::handle self, nb::handle seq) {
    // Ids are good for this step only: each nested call interns its own sequent anew, and Python
    // sequents are what passes between the steps.
    Interner in;
    Interned s = intern_sequent(in, seq);
    std::vector<tn::Id> scratch;
    auto sub = [&](tn::Rule rule, std::uint32_t pos, int k) {
        return call_search(self, premise_sequent(in, s.ants, s.goal, rule, pos, k, scratch));
    };
    auto node = [&](tn::Rule rule, std::initializer_list<nb::handle> premises) {
        nb::object t = check(PyTuple_New(Py_ssize_t(premises.size())));
        Py_ssize_t i = 0;
        // The handles are only borrowed from the caller, so each gets a new reference for the
        // tuple to own.
        for (nb::handle p : premises) PyTuple_SET_ITEM(t.ptr(), i++, p.inc_ref().ptr());
        return new_node(seq.ptr(), G.labels[rule], t.ptr());
    };

    const tn::Decision d = tn::choose_rule(in.table, s.ants, s.goal);
    // When choose_rule names a rule, its outcome is final: a failed premise returns None without
    // trying anything else. The rules that need a choice, and so backtracking, come after this
    // block.
    if (d.rule != tn::N_RULES) {
        switch (tn::rule_premise_count(d.rule)) {
            case 0: return node(d.rule, {});
            case 1: {
                nb::object p = sub(d.rule, d.pos, 0);
                return p.is_none() ? p : node(d.rule, {p});
            }
            default: {
                nb::object p0 = sub(d.rule, d.pos, 0);
                // A failed first premise settles the step, so the second is not searched and an
                // override does not see it.
                if (p0.is_none()) return p0;
                nb::object p1 = sub(d.rule, d.pos, 1);
                return p1.is_none() ? p1 : node(d.rule, {p0, p1});
            }
        }
    }
    if (in.table[s.goal].shape == tn::Shape::Or) {
        // Either disjunct is enough, so the second is tried only after the first has failed.
        // Failure of both does not end the step, because an implication among the antecedents may
        // still help.
        for (tn::Rule r : {tn::R_OR1, tn::R_OR2}) {
            nb::object p = sub(r, 0, 0);
            if (!p.is_none()) return node(r, {p});
        }
    }
    // Each nested implication is a separate attempt needing both its premises; if either fails,
    // the next antecedent is tried. The first success in antecedent order is returned.
    for (std::size_t i = 0; i < s.ants.size(); ++i) {
        if (!tn::is_imp_imp(in.table, s.ants[i])) continue;
        nb::object p0 = sub(tn::L_IMP_IMP, std::uint32_t(i), 0);
        if (p0.is_none()) continue;
        nb::object p1 = sub(tn::L_IMP_IMP, std::uint32_t(i), 1);
        if (!p1.is_none()) return node(tn::L_IMP_IMP, {p0, p1});
    }
    return nb::none();
}

void check_premises(nb::handle premises) {
    if (!morvane::check_list(premises.ptr(), "premises", true)) throw nb::python_error();
}

// prove() of a prover object; `self` is null for a plain TornelProver.
nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    nb::object goal = check(PyObject_CallOneArg(G.normalize, target.ptr()));
    nb::list ants;
    if (!premises.is_none()) {
        // Iterate over a copy: normalisation runs no caller code, but a
        // premise list never changes under us either way.
        nb::object items = check(PySequence_List(premises.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
            ants.append(check(PyObject_CallOneArg(G.normalize, PyList_GET_ITEM(items.ptr(), i))));
    }
    // The sequent owns the normalised formulas and is reused as the sequent of the root node, so
    // the proof shows them in normalised form.
    nb::object seq = new_sequent(check(PyList_AsTuple(ants.ptr())).ptr(), goal.ptr());
    // The null test must come first, because uses_native_search looks up an attribute on self. An
    // override gets the first sequent here and the later ones through search_step.
    nb::object node = (!self.ptr() || uses_native_search(self)) ? engine_search(seq) : call_search(self, seq);
    if (node.is_none()) return node;
    return call(G.tree_cls, {node.ptr()}, G.kw_tree);
}

// Records are data classes; their methods are native functions bound as
// instance methods.
nb::object method(nb::object fn) { return check(PyInstanceMethod_New(fn.ptr())); }

// A plain class with the given namespace.
nb::object make_class(const char *name, const char *doc, nb::dict ns) {
    ns["__doc__"] = doc;
    // type() would otherwise take the module name from whatever Python frame is running at import
    // time.
    ns["__module__"] = kModuleName;
    nb::object type = nb::borrow((PyObject *)&PyType_Type);
    return type(name, nb::make_tuple(), ns);
}

nb::object make_record(const char *name, const char *doc, nb::list fields, nb::dict ns) {
    nb::module_ dc = nb::module_::import_("dataclasses");
    ns["__doc__"] = doc;
    ns["__module__"] = kModuleName;
    nb::object cls = dc.attr("make_dataclass")(name, fields, "namespace"_a = ns, "frozen"_a = true);
    cls.attr("__module__") = kModuleName;  // make_dataclass sets it from the caller's frame
    return cls;
}

nb::object keywords(std::initializer_list<const char *> names) {
    nb::list l;
    // intern returns a new reference and the list adds its own, so steal makes sure the first one
    // is released.
    for (const char *n : names) l.append(nb::steal(intern(n)));
    return nb::tuple(l);
}

}  // namespace

NB_MODULE(tornel, m) {
    m.doc() = "Sequent prover for intuitionistic propositional logic (the contraction-free calculus G4ip).";

    nb::module_ ast_mod = nb::module_::import_("morvane.core.ast");
    G.api = ast::import_ast_api();
    if (!G.api) throw nb::python_error();
    nb::module_ parser = nb::module_::import_("morvane.core.parser");
    nb::module_ common = nb::module_::import_("morvane.constructive.common");
    nb::object formula = ast_mod.attr("Formula");
    for (const char *name : {"Formula", "And", "Or", "Implies"}) m.attr(name) = ast_mod.attr(name);
    m.attr("to_string") = parser.attr("to_string");
    // Borrowed for now: the module attribute keeps the function alive until the reference is added
    // below.
    G.printer = m.attr("to_string").ptr();
    // These names are re-exported from the common module, and the same list supplies the first
    // part of __all__ at the end.
    static const char *const shared[] = {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                                         "normalize_formula", "_formula_weight"};
    for (const char *name : shared) m.attr(name) = common.attr(name);
    // release gives up ownership without dropping the count, so G holds a reference for good.
    // Rebinding the name in the common module later does not change what is called here.
    G.is_falsum = nb::object(common.attr("_is_falsum")).release().ptr();
    G.is_verum = nb::object(common.attr("_is_verum")).release().ptr();
    G.is_atomic = nb::object(common.attr("_is_atomic")).release().ptr();
    G.normalize = nb::object(common.attr("normalize_formula")).release().ptr();
    // With a reference of its own, G.printer stays valid even if the module's to_string is rebound
    // or deleted.
    Py_INCREF(G.printer);

    for (int r = 0; r < tn::N_RULES; ++r) G.labels[r] = intern(tn::kRuleLabels[r]);
    G.s_antecedents = intern("antecedents");
    G.s_succedent = intern("succedent");
    G.s_sequent = intern("sequent");
    G.s_rule = intern("rule");
    G.s_premises = intern("premises");
    G.s_to_string = intern("to_string");
    G.s_to_dict = intern("to_dict");
    G.s_to_ascii = intern("to_ascii");
    G.s_search = intern("_search");
    G.s_prove = intern("prove");
    G.s_latex = intern("latex");
    G.s_root = intern("root");
    // The names must stand in the order in which the values are passed: new_record pairs them by
    // index, and a vectorcall matches them with the last arguments.
    G.kw_notation = keywords({"notation"}).release().ptr();
    G.kw_sequent = keywords({"antecedents", "succedent"}).release().ptr();
    G.kw_node = keywords({"sequent", "rule", "premises"}).release().ptr();
    G.kw_tree = keywords({"root"}).release().ptr();
    G.kw_prove = keywords({"target", "premises"}).release().ptr();

    nb::module_ dc = nb::module_::import_("dataclasses");
    nb::object field = dc.attr("field");
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object ellipsis = nb::borrow(Py_Ellipsis);

    // Sequent
    {
        nb::list fields;
        fields.append(nb::make_tuple("antecedents", nb::object(tuple_type[nb::make_tuple(formula, ellipsis)]),
                                     field("default"_a = nb::tuple())));
        // Falsum as the default goal makes a sequent given only antecedents state that they are
        // contradictory.
        fields.append(nb::make_tuple("succedent", formula, field("default"_a = common.attr("FALSUM"))));
        nb::dict ns;
        ns["__post_init__"] = method(nb::cpp_function(&sequent_post_init, nb::name("__post_init__"), "self"_a));
        ns["to_string"] = method(nb::cpp_function(&sequent_to_string, nb::name("to_string"), "self"_a,
                                                  nb::arg("notation").none() = "infix"));
        ns["__str__"] = method(nb::cpp_function(&sequent_str, nb::name("__str__"), "self"_a));
        nb::object cls = make_record("Sequent",
                                     "An intuitionistic sequent: antecedent formulas and one succedent formula.",
                                     fields, ns);
        m.attr("Sequent") = cls;
        // Has to be set before the next block, which uses the class as the type of a node's
        // sequent field.
        G.sequent_cls = cls.release().ptr();
    }
    // TornelProofNode
    {
        nb::list fields;
        fields.append(nb::make_tuple("sequent", nb::handle(G.sequent_cls)));
        fields.append(nb::make_tuple("rule", nb::borrow((PyObject *)&PyUnicode_Type)));
        // The node class does not exist yet while its own fields are described, so its name stands
        // in the annotation as a string.
        fields.append(nb::make_tuple("premises", nb::object(tuple_type[nb::make_tuple(nb::str("TornelProofNode"), ellipsis)]),
                                     field("default"_a = nb::tuple())));
        nb::dict ns;
        ns["to_dict"] = method(nb::cpp_function(&node_to_dict, nb::name("to_dict"), "self"_a));
        nb::object cls = make_record(
            "TornelProofNode",
            "One step of a derivation: the sequent it establishes, the rule applied and the premises' nodes.",
            fields, ns);
        m.attr("TornelProofNode") = cls;
        G.node_cls = cls.release().ptr();
    }

    // TornelProofTree
    {
        nb::dict ns;
        ns["__init__"] = method(nb::cpp_function(
            [](nb::handle self, nb::handle root) {
                if (PyObject_SetAttr(self.ptr(), G.s_root, root.ptr()) < 0) throw nb::python_error();
            },
            nb::name("__init__"), "self"_a, nb::arg("root").none()));
        nb::object property = nb::borrow((PyObject *)&PyProperty_Type);
        // depth and size are properties, read without parentheses, while is_valid is a method.
        // Each access walks the tree again, so a caller that needs a value often should keep it.
        ns["depth"] = property(nb::cpp_function([](nb::handle self) { return tree_depth(tree_root(self)); },
                                                nb::name("depth"), "self"_a),
                               nb::none(), nb::none(), "Height of the tree: a leaf has height 1.");
        ns["size"] = property(nb::cpp_function([](nb::handle self) { return tree_size(tree_root(self)); },
                                               nb::name("size"), "self"_a),
                              nb::none(), nb::none(), "Number of nodes.");
        ns["is_valid"] = method(nb::cpp_function([](nb::handle self) { return tree_valid(tree_root(self)); },
                                                 nb::name("is_valid"), "self"_a));
        ns["to_ascii"] = method(nb::cpp_function(&tree_to_ascii, nb::name("to_ascii"), "self"_a));
        ns["to_latex"] = method(nb::cpp_function(&tree_to_latex, nb::name("to_latex"), "self"_a));
        ns["to_dict"] = method(nb::cpp_function(&tree_to_dict, nb::name("to_dict"), "self"_a));
        ns["__str__"] = method(nb::cpp_function([](nb::handle self) { return call_method(self, G.s_to_ascii); },
                                                nb::name("__str__"), "self"_a));
        nb::object cls = make_class("TornelProofTree",
                                    "A derivation found by the sequent prover, held by its root node.", ns);
        m.attr("TornelProofTree") = cls;
        G.tree_cls = cls.release().ptr();
    }
    // TornelProver
    {
        nb::dict ns;
        ns["prove"] = method(nb::cpp_function(&prove, nb::name("prove"), "self"_a, nb::arg("target").none(),
                                              nb::arg("premises").none() = nb::none()));
        ns["is_provable"] = method(nb::cpp_function(
            [](nb::handle self, nb::handle target, nb::handle premises) {
                // Checked here as well as in prove, because the call below may reach an override
                // that does no such check.
                check_premises(premises);
                // Looked up on self, so a replaced prove also decides provability. Both arguments
                // go by keyword, and an override must therefore keep the names target and
                // premises.
                nb::object r = call(getattr(self, G.s_prove).ptr(), {target.ptr(), premises.ptr()}, G.kw_prove);
                return !r.is_none();
            },
            nb::name("is_provable"), "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none()));
        nb::object search = nb::cpp_function(
            [](nb::handle self, nb::handle seq) {
                // Decided anew at each call: an untouched prover gets the complete search at once,
                // while an override that calls the native method from inside gets a single step
                // and sees the premises come back to it.
                return uses_native_search(self) ? engine_search(seq) : search_step(self, seq);
            },
            nb::name("_search"), "self"_a, nb::arg("seq").none());
        // This must be the bare function and not the wrapper made by method, since the bare
        // function is what a bound method reports in uses_native_search.
        G.native_search = search.ptr();
        ns["_search"] = method(search);
        // Leaves the local's reference behind on purpose, so the pointer just stored in G stays
        // valid even if the class attribute is replaced.
        search.release();
        nb::object cls = make_class("TornelProver",
                                    "Backward proof search in the contraction-free sequent calculus G4ip.", ns);
        m.attr("TornelProver") = cls;
    }

    m.def(
        "prove_tornel",
        [](nb::handle formula, nb::handle premises) { return prove(nb::handle(), formula, premises); },
        nb::arg("formula").none(), nb::arg("premises").none() = nb::none());

    nb::list all;
    // Listing the shared names matters for those that begin with an underscore, which a star
    // import would skip without __all__.
    for (const char *name : shared) all.append(name);
    for (const char *name : {"Sequent", "TornelProofNode", "TornelProofTree", "TornelProver", "prove_tornel"})
        all.append(name);
    m.attr("__all__") = all;
}
