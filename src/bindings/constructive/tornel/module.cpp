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

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "constructive/tornel/engine.hpp"
#include "kit/node.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/capsule.hpp"
#include "kit/gc.hpp"
#include "kit/guard.hpp"
#include "kit/latex.hpp"
#include "kit/lines.hpp"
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
namespace tn = morvane::tornel;
using morvane::check;

using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.constructive.tornel";

#define TORNEL_NAMES(X)                                                                              \
    X(antecedents, "antecedents") X(succedent, "succedent") X(sequent, "sequent") X(rule, "rule")   \
    X(premises, "premises") X(to_string, "to_string") X(to_dict, "to_dict") X(to_ascii, "to_ascii") \
    X(search, "_search") X(prove, "prove") X(latex, "latex") X(root, "root")
MORVANE_NAMES(Names, TORNEL_NAMES)

// What the module binds at load time, kept for the life of the process.
struct State {
    const ast::Api *ast = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    PyObject *is_falsum = nullptr, *is_verum = nullptr, *is_atomic = nullptr, *normalize = nullptr;
    records::Maker sequent, node;  // Sequent, TornelProofNode
    PyObject *tree_cls = nullptr;
    PyObject *native_search = nullptr;  // the method object of TornelProver._search
    PyObject *labels[tn::N_RULES] = {};
    Names names;
    PyObject *kw_notation = nullptr, *kw_tree = nullptr, *kw_prove = nullptr;  // keyword-name tuples
} S;

using morvane::py::truth;

nb::object getattr(nb::handle o, PyObject *name) { return morvane::py::getattr(o.ptr(), name); }

// Calls `callable` with positional `args` followed by the keyword arguments
// named in `kwnames` (whose values end `args`).
template <std::size_t N>
nb::object call(PyObject *callable, PyObject *const (&args)[N], PyObject *kwnames = nullptr) {
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_Vectorcall(callable, args, N - nkw, kwnames));
}

nb::object call_method(nb::handle self, PyObject *name) {
    return check(PyObject_CallMethodNoArgs(self.ptr(), name));
}

void stack_check() { check(morvane::check_stack()); }

// Walks over proofs and sequents made by the caller, and loops over their
// formulas, tick once a node: proofs share subproofs and are walked as
// trees, so a walk may be far longer than the proof has objects.
morvane::Ticker walk_ticker{tn::options::kWalkTick};
void tick() { check(walk_ticker.tick()); }

// Every walk over proof nodes enters a node here.
void enter_node() {
    stack_check();
    tick();
}

nb::object new_sequent(PyObject *ants, PyObject *goal) { return S.sequent({ants, goal}); }

nb::object new_node(PyObject *seq, PyObject *rule, PyObject *premises) { return S.node({seq, rule, premises}); }

// ---------------------------------------------------------------------------
// Sequent

void sequent_post_init(nb::handle self) {
    nb::object ants = getattr(self, S.names.antecedents);
    if (PyTuple_Check(ants.ptr())) return;
    nb::object t = check(PySequence_Tuple(ants.ptr()));
    if (PyObject_GenericSetAttr(self.ptr(), S.names.antecedents, t.ptr()) < 0) throw nb::python_error();
}

// Text of one formula of a sequent: falsum and verum are spelt here, every
// other formula by the printer in the caller's notation.
nb::object formula_text(PyObject *formula, PyObject *notation, bool latex) {
    if (truth(S.is_falsum, formula)) return nb::str(latex ? "\\bot" : "_bot");
    if (truth(S.is_verum, formula)) return nb::str(latex ? "\\top" : "_top");
    return call(S.printer, {formula, notation}, S.kw_notation);
}

nb::object sequent_to_string(nb::handle self, nb::handle notation) {
    if (!morvane::check_str(notation.ptr(), "notation")) throw nb::python_error();
    bool latex = PyUnicode_CompareWithASCIIString(notation.ptr(), "latex") == 0;
    nb::list texts;
    nb::object ants = getattr(self, S.names.antecedents);
    nb::object it = check(PyObject_GetIter(ants.ptr()));
    while (PyObject *a = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(a);
        tick();
        texts.append(formula_text(a, notation.ptr(), latex));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object succ = formula_text(getattr(self, S.names.succedent).ptr(), notation.ptr(), latex);
    nb::object ant_str = check(PyUnicode_Join(nb::str(", ").ptr(), texts.ptr()));
    nb::object left = check(PyUnicode_Concat(ant_str.ptr(), nb::str(latex ? " \\vdash " : " ==> ").ptr()));
    return check(PyUnicode_Concat(left.ptr(), succ.ptr()));
}

nb::object sequent_str(nb::handle self) { return call_method(self, S.names.to_string); }

// ---------------------------------------------------------------------------
// TornelProofNode

std::vector<nb::object> premises_of(nb::handle node) {
    nb::object premises = getattr(node, S.names.premises);
    std::vector<nb::object> out;
    nb::object it = check(PyObject_GetIter(premises.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) out.push_back(nb::steal(p));
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::object node_to_dict(nb::handle self) {
    enter_node();
    nb::dict d;
    d["sequent"] = call_method(getattr(self, S.names.sequent), S.names.to_string);
    d["rule"] = getattr(self, S.names.rule);
    nb::list premises;
    for (auto &p : premises_of(self)) premises.append(call_method(p, S.names.to_dict));
    d["premises"] = premises;
    return d;
}

// ---------------------------------------------------------------------------
// TornelProofTree

// TornelProofTree is a plain class: its one attribute, `root`, lives in the
// instance dictionary; every measure and rendering walks the nodes afresh.
nb::object tree_root(nb::handle tree) { return getattr(tree, S.names.root); }

long long tree_depth(nb::handle node) {
    enter_node();
    long long best = 0;
    for (auto &p : premises_of(node)) best = std::max(best, tree_depth(p));
    return best + 1;
}

long long tree_size(nb::handle node) {
    enter_node();
    long long n = 1;
    for (auto &p : premises_of(node)) n += tree_size(p);
    return n;
}

bool is_axiom_label(PyObject *rule) {
    for (tn::Rule r : {tn::AX, tn::L_BOT, tn::R_TOP}) {
        int eq = PyObject_RichCompareBool(rule, S.labels[r], Py_EQ);
        if (eq < 0) throw nb::python_error();
        if (eq) return true;
    }
    return false;
}

bool tree_valid(nb::handle node) {
    enter_node();
    auto premises = premises_of(node);
    if (premises.empty()) return is_axiom_label(getattr(node, S.names.rule).ptr());
    for (auto &p : premises)
        if (!tree_valid(p)) return false;
    return true;
}

using morvane::py::utf8;

std::string text_of(nb::handle o) { return utf8(check(PyObject_Str(o.ptr())), "str"); }

// The lines of a rendering (kit/lines.hpp): a proof whose equal subproofs
// are one object can stand for a text far longer than memory, so the whole
// text is measured (each shared subproof once) once the lines grow large.
using morvane::Lines;

// A subproof's text (with an empty prefix) and lines, measured once for each
// node object; the objects stay alive while the memo holds their addresses.
struct Extent {
    double chars = 0, lines = 0;
};
struct Measured {
    std::unordered_map<PyObject *, Extent> memo;
    std::vector<nb::object> keep;
};

void ascii_lines(nb::handle node, const std::string &prefix, bool last, Lines &out) {
    enter_node();
    out.add(prefix + (last ? "`-- [" : "|-- [") + text_of(getattr(node, S.names.rule)) + "] " +
            text_of(getattr(node, S.names.sequent)));
    std::string inner = prefix + (last ? "    " : "|   ");
    auto premises = premises_of(node);
    for (std::size_t i = 0; i < premises.size(); ++i)
        ascii_lines(premises[i], inner, i + 1 == premises.size(), out);
}

// What ascii_lines writes for `node` with an empty prefix (each line with
// its newline); every level below adds four characters to each of its lines.
Extent ascii_extent(nb::handle node, Measured &m) {
    enter_node();
    auto it = m.memo.find(node.ptr());
    if (it != m.memo.end()) return it->second;
    Extent e;
    e.chars = 6 + double(text_of(getattr(node, S.names.rule)).size() + text_of(getattr(node, S.names.sequent)).size()) + 2;
    e.lines = 1;
    for (auto &p : premises_of(node)) {
        Extent c = ascii_extent(p, m);
        e.chars += c.chars + 4 * c.lines;
        e.lines += c.lines;
    }
    m.keep.push_back(nb::borrow(node));
    m.memo.emplace(node.ptr(), e);
    return e;
}

nb::object tree_to_ascii(nb::handle tree) {
    Lines lines("the ASCII text of this proof");
    nb::object root = tree_root(tree);
    lines.measure = [&] {
        Measured m;
        double n = 3 + double(text_of(getattr(root, S.names.rule)).size() + text_of(getattr(root, S.names.sequent)).size());
        for (auto &p : premises_of(root)) n += ascii_extent(p, m).chars;
        return n;
    };
    lines.add("[" + text_of(getattr(root, S.names.rule)) + "] " + text_of(getattr(root, S.names.sequent)));
    auto premises = premises_of(root);
    for (std::size_t i = 0; i < premises.size(); ++i) ascii_lines(premises[i], "", i + 1 == premises.size(), lines);
    return lines.join();
}

// Rule labels stand in text mode: LaTeX's special characters are escaped.
// The lines a node adds after its premises' lines.
void latex_own_lines(nb::handle node, std::size_t premises, std::vector<std::string> &own) {
    if (premises == 0) own.push_back("  \\AxiomC{}");
    own.push_back("  \\RightLabel{" + morvane::latex_text(text_of(getattr(node, S.names.rule))) + "}");
    static const char *const infer[] = {"UnaryInfC", "UnaryInfC", "BinaryInfC", "TrinaryInfC", "QuaternaryInfC"};
    const char *cmd = infer[std::min<std::size_t>(premises, 4)];
    nb::object seq = getattr(node, S.names.sequent);
    nb::object text = call(getattr(seq, S.names.to_string).ptr(), {S.names.latex}, S.kw_notation);
    // The sequent text is a formula: it goes into math mode.
    own.push_back(std::string("  \\") + cmd + "{$" + utf8(text, "to_string") + "$}");
}

void latex_lines(nb::handle node, Lines &out) {
    enter_node();
    auto premises = premises_of(node);
    for (auto &p : premises) latex_lines(p, out);
    std::vector<std::string> own;
    latex_own_lines(node, premises.size(), own);
    for (auto &line : own) out.add(std::move(line));
}

// What latex_lines writes for `node` (each line with its newline).
double latex_extent(nb::handle node, Measured &m) {
    enter_node();
    auto it = m.memo.find(node.ptr());
    if (it != m.memo.end()) return it->second.chars;
    auto premises = premises_of(node);
    double n = 0;
    for (auto &p : premises) n += latex_extent(p, m);
    std::vector<std::string> own;
    latex_own_lines(node, premises.size(), own);
    for (auto &line : own) n += double(line.size()) + 1;
    m.keep.push_back(nb::borrow(node));
    m.memo.emplace(node.ptr(), Extent{n, 0});
    return n;
}

nb::object tree_to_latex(nb::handle tree) {
    Lines lines("the LaTeX text of this proof");
    nb::object root = tree_root(tree);
    lines.measure = [&] {
        Measured m;
        return 33 + latex_extent(root, m);  // the first and last line
    };
    lines.add("\\begin{prooftree}");
    latex_lines(root, lines);
    lines.add("\\end{prooftree}");
    return lines.join();
}

nb::object tree_to_dict(nb::handle tree) {
    nb::object root = tree_root(tree);
    nb::dict d;
    d["root"] = call_method(root, S.names.to_dict);
    d["depth"] = tree_depth(root);
    d["size"] = tree_size(root);
    d["is_valid"] = tree_valid(root);
    return d;
}

// ---------------------------------------------------------------------------
// Interning: formulas of one search to store ids and back.

// The formulas of one search: the store, the bridge that fills it from
// Python nodes, and the search's view of it.
class Interner {
  public:
    store::Store store;
    // Every conjunction, disjunction and implication is taken apart (the
    // rules apply to instances of derived classes too).
    store::Bridge bridge{S.ast, store, nullptr, store::Bridge::Options{.by_kind = true}};
    tn::FormulaTable table{store};

    Interner() = default;
    Interner(const Interner &) = delete;
    Interner &operator=(const Interner &) = delete;

    // The id of `formula`, its leaves given their flags.
    tn::Id intern(PyObject *formula) {
        tn::Id root = bridge.intern(formula);
        if (root == store::kNoId) throw nb::python_error();
        table.sync();
        // The connectives above the leaves are marked as they are walked, so
        // a shared part is walked once.
        std::vector<tn::Id> todo{root};
        while (!todo.empty()) {
            tn::Id id = todo.back();
            todo.pop_back();
            const auto &e = table[id];
            if (e.flags & tn::KNOWN) continue;
            if (e.shape != tn::Shape::Leaf) {
                table.set_leaf_flags(id, 0);
                todo.push_back(e.right);
                todo.push_back(e.left);
                continue;
            }
            PyObject *o = bridge.object(id);
            std::uint8_t flags = 0;
            if (truth(S.is_falsum, o)) flags |= tn::FALSUM;
            if (truth(S.is_verum, o)) flags |= tn::VERUM;
            if (truth(S.is_atomic, o)) flags |= tn::ATOMIC;
            table.set_leaf_flags(id, flags);
        }
        return root;
    }

    // The formula of `id` (borrowed); implications made by the search get
    // their node on first use.
    PyObject *object(tn::Id id) {
        PyObject *o = bridge.object(id);
        if (!o) throw nb::python_error();
        return o;
    }
};

// A sequent's antecedents and goal, interned.
struct Interned {
    std::vector<tn::Id> ants;
    tn::Id goal;
    std::vector<nb::object> keep;  // the formulas, kept alive while their ids are in use
};

Interned intern_sequent(Interner &in, nb::handle seq) {
    Interned s;
    nb::object ants = getattr(seq, S.names.antecedents);
    nb::object it = check(PyObject_GetIter(ants.ptr()));
    while (PyObject *a = PyIter_Next(it.ptr())) s.keep.push_back(nb::steal(a));
    if (PyErr_Occurred()) throw nb::python_error();
    s.keep.push_back(getattr(seq, S.names.succedent));
    for (std::size_t i = 0; i + 1 < s.keep.size(); ++i) s.ants.push_back(in.intern(s.keep[i].ptr()));
    s.goal = in.intern(s.keep.back().ptr());
    return s;
}

nb::object ids_tuple(Interner &in, const std::vector<tn::Id> &ids, std::size_t from = 0) {
    // The objects are made first: making them may let other threads run,
    // which must never meet a tuple with empty slots.
    for (std::size_t i = from; i < ids.size(); ++i) in.object(ids[i]);
    nb::object t = check(PyTuple_New(Py_ssize_t(ids.size() - from)));
    for (std::size_t i = from; i < ids.size(); ++i) {
        PyObject *o = in.object(ids[i]);
        Py_INCREF(o);
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i - from), o);
    }
    return t;
}

// The premise sequent `k` of `rule` at `pos` of ants => goal, as a `Sequent`.
nb::object premise_sequent(Interner &in, std::span<const tn::Id> ants, tn::Id goal, tn::Rule rule,
                           std::uint32_t pos, int k, std::vector<tn::Id> &scratch) {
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
    ProofBuilder(Interner &in, const tn::Search &search) : in_(in), search_(search), nodes_(search.steps().size()) {}

    // The node of step `index`, which derives `seq` (ants => goal).
    nb::object build(std::int32_t index, nb::handle seq, std::span<const tn::Id> ants, tn::Id goal) {
        auto &cached = nodes_[std::size_t(index)];
        if (cached) return nb::borrow(cached.get());
        stack_check();
        check(ticker_.tick());
        const tn::Step &step = search_.steps()[std::size_t(index)];
        const int count = tn::rule_premise_count(step.rule);
        nb::object made[2];  // the premises' nodes, made before their tuple (see ids_tuple)
        std::vector<tn::Id> sub;
        for (int k = 0; k < count; ++k) {
            sub.clear();
            tn::Id g = tn::premise_of(in_.table, ants, goal, step.rule, step.pos, k, sub);
            nb::object node;
            if (auto &known = nodes_[std::size_t(step.premise[k])]) {
                node = nb::borrow(known.get());
            } else {
                nb::object ants = ids_tuple(in_, sub);
                nb::object sub_seq = new_sequent(ants.ptr(), in_.object(g));
                untrack(ants);
                untrack(sub_seq);
                node = build(step.premise[k], sub_seq, sub, g);
            }
            made[k] = std::move(node);
        }
        nb::object premises = check(PyTuple_New(count));
        for (int k = 0; k < count; ++k) PyTuple_SET_ITEM(premises.ptr(), k, made[k].release().ptr());
        nb::object node = new_node(seq.ptr(), S.labels[step.rule], premises.ptr());
        untrack(premises);
        untrack(node);
        cached = morvane::Ref::borrow(node.ptr());
        return node;
    }

  private:
    // The proof's tuples, sequents and nodes are frozen records over
    // formulas and other such records: they can be part of no reference
    // cycle, so, like the interpreter's own immutable containers, they need
    // not be watched by the cyclic collector.  Left tracked, a huge proof
    // costs one collection pass over all its objects soon after it is made.
    static void untrack(nb::handle o) {
        if (PyObject_IS_GC(o.ptr())) PyObject_GC_UnTrack(o.ptr());
    }

    Interner &in_;
    const tn::Search &search_;
    std::vector<morvane::Ref> nodes_;
    morvane::Ticker ticker_{tn::options::kBuildTick};
};

// The whole search of `seq` in the engine.
nb::object engine_search(nb::handle seq) {
    Interner in;
    Interned s = intern_sequent(in, seq);
    morvane::Budget budget(morvane::signal_poll());
    tn::Search search(in.table, budget);
    tn::Outcome outcome;
    {
        // The engine touches no Python object: other threads may run
        // meanwhile; the budget's poll takes the lock back to look for signals.
        morvane::Unlocked unlocked;
        outcome = search.run(s.ants, s.goal);
    }
    switch (outcome) {
        case tn::Outcome::Proved: {
            // The proof's objects form no cycles: a collection pass over
            // them while they are made would only cost time.
            morvane::GcPause pause;
            return ProofBuilder(in, search).build(search.root(), seq, s.ants, s.goal);
        }
        case tn::Outcome::Failed: return nb::none();
        case tn::Outcome::OutOfMemory:
            morvane::raise_does_not_fit("the state of the sequent search");
            throw nb::python_error();
        default:
            morvane::raise_for(outcome, " in the sequent search");
            throw nb::python_error();
    }
}

// True when `self._search` is the native `_search` of TornelProver bound to
// `self`, that is when neither a subclass nor an instance attribute replaced it.
bool uses_native_search(nb::handle self) {
    return morvane::py::uses_native(self, S.names.search, S.native_search);
}

nb::object call_search(nb::handle self, nb::handle seq) {
    return check(PyObject_CallMethodOneArg(self.ptr(), S.names.search, seq.ptr()));
}

// The formulas of the outermost step-by-step search running on this thread:
// the nested steps (an overriding `_search` calls back into the native one
// for every premise) share it, so each premise's formulas, which it made,
// are found again at once instead of being interned anew at every level.
// (A thread-specific slot, made when the module loads: kit/thread_slot.hpp.)
morvane::ThreadSlot t_steps;

// One step of the search of `seq`, the premises searched by `self._search`.
nb::object search_step(nb::handle self, nb::handle seq) {
    // The native step and an overriding `_search` call each other once per
    // level of the search: the stack decides how deep that may go.
    stack_check();
    auto *shared = static_cast<Interner *>(t_steps.get());
    std::unique_ptr<Interner> own;
    if (!shared) own = std::make_unique<Interner>();
    Interner &in = shared ? *shared : *own;
    struct Scope {
        bool outer;
        // A slot that cannot be set leaves every step its own formulas.
        explicit Scope(Interner *in, bool first) : outer(first && t_steps.set(in)) {}
        ~Scope() {
            if (outer) t_steps.set(nullptr);
        }
    } scope(&in, shared == nullptr);
    Interned s = intern_sequent(in, seq);
    std::vector<tn::Id> scratch;
    auto sub = [&](tn::Rule rule, std::uint32_t pos, int k) {
        return call_search(self, premise_sequent(in, s.ants, s.goal, rule, pos, k, scratch));
    };
    auto node = [&](tn::Rule rule, std::initializer_list<nb::handle> premises) {
        nb::object t = check(PyTuple_New(Py_ssize_t(premises.size())));
        Py_ssize_t i = 0;
        for (nb::handle p : premises) PyTuple_SET_ITEM(t.ptr(), i++, p.inc_ref().ptr());
        return new_node(seq.ptr(), S.labels[rule], t.ptr());
    };

    const tn::Decision d = tn::choose_rule(in.table, s.ants, s.goal);
    if (d.rule != tn::N_RULES) {
        switch (tn::rule_premise_count(d.rule)) {
            case 0: return node(d.rule, {});
            case 1: {
                nb::object p = sub(d.rule, d.pos, 0);
                return p.is_none() ? p : node(d.rule, {p});
            }
            default: {
                nb::object p0 = sub(d.rule, d.pos, 0);
                if (p0.is_none()) return p0;
                nb::object p1 = sub(d.rule, d.pos, 1);
                return p1.is_none() ? p1 : node(d.rule, {p0, p1});
            }
        }
    }
    if (in.table[s.goal].shape == tn::Shape::Or) {
        for (tn::Rule r : {tn::R_OR1, tn::R_OR2}) {
            nb::object p = sub(r, 0, 0);
            if (!p.is_none()) return node(r, {p});
        }
    }
    for (std::size_t i = 0; i < s.ants.size(); ++i) {
        if (!tn::is_imp_imp(in.table, s.ants[i])) continue;
        nb::object p0 = sub(tn::L_IMP_IMP, std::uint32_t(i), 0);
        if (p0.is_none()) continue;
        nb::object p1 = sub(tn::L_IMP_IMP, std::uint32_t(i), 1);
        if (!p1.is_none()) return node(tn::L_IMP_IMP, {p0, p1});
    }
    return nb::none();
}

void check_premises(nb::handle premises) { check(morvane::check_list(premises.ptr(), "premises", true)); }

// prove() of a prover object; `self` is null for a plain TornelProver.
nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    nb::object goal = check(PyObject_CallOneArg(S.normalize, target.ptr()));
    nb::list ants;
    if (!premises.is_none()) {
        // Iterate over a copy: normalisation runs no caller code, but a
        // premise list never changes under us either way.
        nb::object items = check(PySequence_List(premises.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            ants.append(check(PyObject_CallOneArg(S.normalize, PyList_GET_ITEM(items.ptr(), i))));
        }
    }
    nb::object seq = new_sequent(check(PyList_AsTuple(ants.ptr())).ptr(), goal.ptr());
    nb::object node = (!self.ptr() || uses_native_search(self)) ? engine_search(seq) : call_search(self, seq);
    if (node.is_none()) return node;
    return call(S.tree_cls, {node.ptr()}, S.kw_tree);
}

// A C++ function as a method of one of the module's classes.
}  // namespace

NB_MODULE(tornel, m) {
    morvane::translate_memory_errors();
    m.doc() = "Sequent prover for intuitionistic propositional logic (the contraction-free calculus G4ip).";
    t_steps.ready();  // without a key, every step interns its own formulas

    nb::module_ ast_mod = nb::module_::import_("morvane.core.ast");
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.names.intern_all();
    nb::module_ parser = nb::module_::import_("morvane.core.parser");
    nb::module_ common = nb::module_::import_("morvane.constructive.common");
    nb::object formula = ast_mod.attr("Formula");
    morvane::import_names(m, "morvane.core.ast", {"Formula", "And", "Or", "Implies"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    S.printer = morvane::keep(m.attr("to_string"));
    static const char *const shared[] = {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                                         "normalize_formula", "_formula_weight"};
    for (const char *name : shared) m.attr(name) = common.attr(name);
    S.is_falsum = morvane::keep(common.attr("_is_falsum"));
    S.is_verum = morvane::keep(common.attr("_is_verum"));
    S.is_atomic = morvane::keep(common.attr("_is_atomic"));
    S.normalize = morvane::keep(common.attr("normalize_formula"));

    for (int r = 0; r < tn::N_RULES; ++r) S.labels[r] = morvane::intern(tn::kRuleLabels[r]);
    S.kw_notation = morvane::keyword_names({"notation"});
    S.kw_tree = morvane::keyword_names({"root"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});

    nb::object field = nb::module_::import_("dataclasses").attr("field");
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object ellipsis = nb::borrow(Py_Ellipsis);
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // Sequent
    {
        nb::dict ns;
        ns["__post_init__"] = native_method("Sequent", "__post_init__", &sequent_post_init, "self"_a);
        ns["to_string"] = records::documented_method(
            "Sequent", "to_string",
            "The sequent's text: the antecedents joined by \", \", the turnstile \" ==> \" (\" \\vdash \" when "
            "`notation` is \"latex\") and the succedent.  Falsum and verum read \"_bot\" and \"_top\" "
            "(\"\\bot\" and \"\\top\" in LaTeX); every other formula is printed by "
            "morvane.core.parser.to_string in `notation`.  Raises TypeError when `notation` is not exactly a str.",
            &sequent_to_string, "self"_a, nb::arg("notation").none() = "infix");
        ns["__str__"] = records::documented_method("Sequent", "__str__", "The sequent's to_string() in infix notation.",
                                                   &sequent_str, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, "Sequent", "An intuitionistic sequent: antecedent formulas and one succedent formula.",
            {{"antecedents", tuple_type[nb::make_tuple(formula, ellipsis)], field("default"_a = nb::tuple())},
             {"succedent", formula, field("default"_a = common.attr("FALSUM"))}},
            ns, frozen);
        m.attr("Sequent") = cls;
        S.sequent.init(cls, {"antecedents", "succedent"});
    }
    // TornelProofNode
    {
        nb::dict ns;
        ns["to_dict"] = records::documented_method(
            "TornelProofNode", "to_dict",
            "The node and its whole subtree as nested dicts: \"sequent\" (the sequent's infix text), \"rule\" and "
            "\"premises\" (a list of the premises' dicts).",
            &node_to_dict, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, "TornelProofNode",
            "One step of a derivation: the sequent it establishes, the rule applied and the premises' nodes.",
            {{"sequent", nb::borrow(S.sequent.cls())},
             {"rule", nb::borrow((PyObject *)&PyUnicode_Type)},
             {"premises", tuple_type[nb::make_tuple(nb::str("TornelProofNode"), ellipsis)],
              field("default"_a = nb::tuple())}},
            ns, frozen);
        m.attr("TornelProofNode") = cls;
        S.node.init(cls, {"sequent", "rule", "premises"});
    }

    // TornelProofTree
    {
        const char *owner = "TornelProofTree";
        nb::dict ns;
        ns["__init__"] = records::documented_method(
            owner, "__init__", "A tree held by `root`, stored as it is.",
            [](nb::handle self, nb::handle root) {
                if (PyObject_SetAttr(self.ptr(), S.names.root, root.ptr()) < 0) throw nb::python_error();
            },
            "self"_a, nb::arg("root").none());
        ns["depth"] = records::property(
            nb::cpp_function([](nb::handle self) { return tree_depth(tree_root(self)); }, nb::name("depth"), "self"_a),
            "Height of the tree: a leaf has height 1.");
        ns["size"] = records::property(
            nb::cpp_function([](nb::handle self) { return tree_size(tree_root(self)); }, nb::name("size"), "self"_a),
            "Number of nodes.");
        ns["is_valid"] = records::documented_method(
            owner, "is_valid", "Whether every leaf carries an axiom label: \"Ax\", \"L_Bot\" or \"R_Top\".",
            [](nb::handle self) { return tree_valid(tree_root(self)); }, "self"_a);
        ns["to_ascii"] = records::documented_method(
            owner, "to_ascii",
            "The tree as indented text, one line \"[rule] sequent\" a node, premises below their conclusion.  "
            "Raises MemoryError when the text does not fit in memory.",
            &tree_to_ascii, "self"_a);
        ns["to_latex"] = records::documented_method(
            owner, "to_latex",
            "The tree as a bussproofs prooftree environment, premises before their conclusion.  Raises MemoryError "
            "when the text does not fit in memory.",
            &tree_to_latex, "self"_a);
        ns["to_dict"] = records::documented_method(
            owner, "to_dict", "A dict with the keys \"root\" (the root's to_dict()), \"depth\", \"size\" and \"is_valid\".",
            &tree_to_dict, "self"_a);
        ns["__str__"] = records::documented_method(
            owner, "__str__", "The tree's to_ascii().",
            [](nb::handle self) { return call_method(self, S.names.to_ascii); }, "self"_a);
        nb::object cls = records::make_class(kModuleName, owner,
                                             "A derivation found by the sequent prover, held by its root node.",
                                             nb::tuple(), ns);
        m.attr("TornelProofTree") = cls;
        S.tree_cls = morvane::keep(cls);
    }
    // TornelProver
    {
        const char *owner = "TornelProver";
        nb::dict ns;
        ns["prove"] = records::documented_method(
            owner, "prove",
            "A TornelProofTree deriving `target` from `premises` (a list of formulas or None), both normalised "
            "first, or None when there is no derivation.  Raises TypeError when `premises` is neither a list nor "
            "None, RecursionError when the formulas are too deep, MemoryError when the search does not fit in "
            "memory.",
            &prove, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        ns["is_provable"] = records::documented_method(
            owner, "is_provable", "Whether self.prove(target=target, premises=premises) finds a tree.",
            [](nb::handle self, nb::handle target, nb::handle premises) {
                check_premises(premises);
                nb::object r = call(getattr(self, S.names.prove).ptr(), {target.ptr(), premises.ptr()}, S.kw_prove);
                return !r.is_none();
            },
            "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        nb::object search = records::documented_method(
            owner, "_search",
            "The TornelProofNode deriving the Sequent `seq`, or None.  A subclass that replaces it sees every "
            "sequent of the search: each call then takes one step and hands every premise to self._search.",
            [](nb::handle self, nb::handle seq) {
                return uses_native_search(self) ? engine_search(seq) : search_step(self, seq);
            },
            "self"_a, nb::arg("seq").none());
        S.native_search = morvane::keep(search);
        ns["_search"] = search;
        nb::object cls = records::make_class(
            kModuleName, owner, "Backward proof search in the contraction-free sequent calculus G4ip.", nb::tuple(), ns);
        m.attr("TornelProver") = cls;
    }

    records::def(
        m, "prove_tornel",
        "TornelProver().prove(target=formula, premises=premises): a TornelProofTree, or None when there is no "
        "derivation.",
        [](nb::handle formula, nb::handle premises) { return prove(nb::handle(), formula, premises); },
        nb::arg("formula").none(), nb::arg("premises").none() = nb::none());

    nb::list all;
    for (const char *name : shared) all.append(name);
    for (const char *name : {"Sequent", "TornelProofNode", "TornelProofTree", "TornelProver", "prove_tornel"})
        all.append(name);
    m.attr("__all__") = all;
}
