#include "bindings/constructive/tornel/render.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/constructive/tornel/objects.hpp"
#include "kit/latex.hpp"
#include "kit/lines.hpp"
#include "kit/pyutil.hpp"

namespace nb = nanobind;

namespace morvane::tornel {


// Text of one formula of a sequent: falsum and verum are spelt here, every
// other formula by the printer in the caller's notation.
static nb::object formula_text(PyObject *formula, PyObject *notation, bool latex) {
    if (holds(S.common->is_falsum, formula)) return nb::str(latex ? "\\bot" : "_bot");
    if (holds(S.common->is_verum, formula)) return nb::str(latex ? "\\top" : "_top");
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

static std::vector<nb::object> premises_of(nb::handle node) {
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

static bool is_axiom_label(PyObject *rule) {
    for (Rule r : {AX, L_BOT, R_TOP}) {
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

static std::string text_of(nb::handle o) { return utf8(check(PyObject_Str(o.ptr())), "str"); }

// The lines of a rendering (kit/lines.hpp): a proof whose equal subproofs
// are one object can stand for a text far longer than memory, so the whole
// text is measured (each shared subproof once) once the lines grow large.
using morvane::Lines;

// A subproof's text (with an empty prefix) and lines, measured once for each
// node object; the objects stay alive while the memo holds their addresses.
namespace {
struct Extent {
    double chars = 0, lines = 0;
};
struct Measured {
    std::unordered_map<PyObject *, Extent> memo;
    std::vector<nb::object> keep;
};
}  // namespace

static void ascii_lines(nb::handle node, const std::string &prefix, bool last, Lines &out) {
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
static Extent ascii_extent(nb::handle node, Measured &m) {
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
static void latex_own_lines(nb::handle node, std::size_t premises, std::vector<std::string> &own) {
    if (premises == 0) own.push_back("  \\AxiomC{}");
    own.push_back("  \\RightLabel{" + morvane::latex_text(text_of(getattr(node, S.names.rule))) + "}");
    static const char *const infer[] = {"UnaryInfC", "UnaryInfC", "BinaryInfC", "TrinaryInfC", "QuaternaryInfC"};
    const char *cmd = infer[std::min<std::size_t>(premises, 4)];
    nb::object seq = getattr(node, S.names.sequent);
    nb::object text = call(getattr(seq, S.names.to_string).ptr(), {S.names.latex}, S.kw_notation);
    // The sequent text is a formula: it goes into math mode.
    own.push_back(std::string("  \\") + cmd + "{$" + utf8(text, "to_string") + "$}");
}

static void latex_lines(nb::handle node, Lines &out) {
    enter_node();
    auto premises = premises_of(node);
    for (auto &p : premises) latex_lines(p, out);
    std::vector<std::string> own;
    latex_own_lines(node, premises.size(), own);
    for (auto &line : own) out.add(std::move(line));
}

// What latex_lines writes for `node` (each line with its newline).
static double latex_extent(nb::handle node, Measured &m) {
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


}  // namespace morvane::tornel
