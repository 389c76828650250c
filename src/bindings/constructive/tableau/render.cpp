// Trees may be deep: every walk keeps its own stack.  A node renders its
// children itself when they are plain TableauNode objects (and the class's
// method is still this one); any other child is asked for its own rendering.
// Within one rendering the text of a formula is printed once.
#include "bindings/constructive/tableau/render.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/constructive/tableau/objects.hpp"
#include "constructive/tableau/options.hpp"
#include "kit/binding.hpp"
#include "kit/latex.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"

namespace morvane::tableau {

namespace {

using py::utf8;

std::string text_of(nb::handle o) { return utf8(check(PyObject_Str(o.ptr())), "str"); }

// The null error mode is the strict one: bytes that are not valid UTF-8 raise instead of being
// replaced.
nb::object to_str(const std::string &s) { return check(PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), nullptr)); }

// The items of an iterable (children lists), as a vector.
std::vector<nb::object> items_of(nb::handle iterable) {
    // The items are copied out before the caller goes on, because rendering a child may run Python
    // code that changes the list being read.
    nb::object it = check(PyObject_GetIter(iterable.ptr()));
    std::vector<nb::object> out;
    while (PyObject *x = PyIter_Next(it.ptr())) out.push_back(nb::steal(x));
    // PyIter_Next returns null at the end and on failure alike; only the pending error tells them
    // apart.
    check(!PyErr_Occurred());
    return out;
}

// Formula texts of one rendering.
class Texts {
  public:
    // The three flags are read once per rendering, so a to_string replaced in the middle of a walk
    // does not change that flag until the next one.
    explicit Texts(bool latex) : latex_(latex), notation_(nb::str(latex ? "latex" : "infix")) {
        // The plain classes render inline only while their methods are ours.
        plain_sf_ = attr(nb::handle(S.signed_formula_cls), S.names.to_string).ptr() == S.sf_to_string;
        plain_node_string_ = attr(nb::handle(S.node_cls), S.names.to_string).ptr() == S.node_to_string;
        plain_node_dict_ = attr(nb::handle(S.node_cls), S.names.to_dict).ptr() == S.node_to_dict;
    }

    // SignedFormula.to_string(notation) of `sf`.
    std::string signed_formula(nb::handle sf) {
        // The type must match exactly. An instance of a subclass is asked through its own
        // to_string, even when it overrides nothing.
        if (!plain_sf_ || Py_TYPE(sf.ptr()) != (PyTypeObject *)S.signed_formula_cls) {
            // The notation is passed only for LaTeX. In the infix case the call has no arguments,
            // so the object's own default applies and an override without that parameter still
            // works.
            if (latex_) return utf8(call_method(sf, S.names.to_string, {notation_.ptr()}, S.kw_notation), "to_string");
            return utf8(call_method(sf, S.names.to_string, {}), "to_string");
        }
        nb::object sign = attr(sf, S.names.sign);
        // The two usual signs are known by identity, which spares an attribute read; any other
        // sign object is written by its value. A true sign, a formula printed as p and a world
        // named w0 give "T(p, w0)".
        std::string out = sign.ptr() == S.sign_true ? "T" : sign.ptr() == S.sign_false ? "F" : text_of(attr(sign, S.names.value));
        out += '(';
        out += formula(attr(sf, S.names.formula));
        out += ", ";
        out += text_of(attr(attr(sf, S.names.world), S.names.name));
        out += ')';
        return out;
    }

    bool inline_string(nb::handle node) const {
        return plain_node_string_ && Py_TYPE(node.ptr()) == (PyTypeObject *)S.node_cls;
    }
    bool inline_dict(nb::handle node) const {
        return plain_node_dict_ && Py_TYPE(node.ptr()) == (PyTypeObject *)S.node_cls;
    }

  private:
    // Keyed by the object's address, so two equal formulas that are distinct objects are printed
    // separately. The returned reference stays valid as the cache grows, since an unordered_map
    // does not move its elements on a rehash.
    const std::string &formula(nb::handle f) {
        auto it = cache_.find(f.ptr());
        if (it != cache_.end()) return it->second.second;
        std::string text;
        // The two constants are written here and do not reach the printer; sf_to_string spells
        // them the same way, so both renderings agree.
        if (holds(S.common->is_falsum, f))
            text = latex_ ? "\\bot" : "_bot";
        else if (holds(S.common->is_verum, f))
            text = latex_ ? "\\top" : "_top";
        else {
            PyObject *args[] = {f.ptr(), notation_.ptr()};
            text = utf8(check(PyObject_Vectorcall(S.printer, args, 1, S.kw_notation)), "to_string");
        }
        // The entry holds a reference to the formula. Without it a formula freed during the
        // rendering could give its address to another one, which would then get the wrong text.
        return cache_.emplace(f.ptr(), std::make_pair(nb::borrow(f), std::move(text))).first->second.second;
    }

    bool latex_;
    nb::object notation_;
    bool plain_sf_, plain_node_string_, plain_node_dict_;
    std::unordered_map<PyObject *, std::pair<nb::object, std::string>> cache_;
};

}  // namespace

// ---------------------------------------------------------------------------
// SignedFormula

nb::object sf_to_string(nb::handle self, nb::handle notation) {
    check(check_str(notation.ptr(), "notation"));
    nb::object text;
    // Only the exact text "latex" selects the LaTeX constants. Any other string gives the plain
    // ones here and is handed to the printer unchanged for the remaining formulas.
    const bool latex = PyUnicode_CompareWithASCIIString(notation.ptr(), "latex") == 0;
    nb::object formula = attr(self, S.names.formula);
    if (holds(S.common->is_falsum, formula))
        text = nb::str(latex ? "\\bot" : "_bot");
    else if (holds(S.common->is_verum, formula))
        text = nb::str(latex ? "\\top" : "_top");
    else {
        PyObject *args[] = {formula.ptr(), notation.ptr()};
        text = check(PyObject_Vectorcall(S.printer, args, 1, S.kw_notation));
    }
    nb::object value = attr(attr(self, S.names.sign), S.names.value);
    nb::object name = attr(attr(self, S.names.world), S.names.name);
    // Unlike the inline form in Texts, the sign is written by its value in each case, and %S
    // applies str() to all three parts.
    return check(PyUnicode_FromFormat("%S(%S, %S)", value.ptr(), text.ptr(), name.ptr()));
}

nb::object sf_str(nb::handle self) {
    nb::object infix = nb::str("infix");
    // Goes through the attribute, so a to_string replaced in a subclass also decides what str()
    // gives.
    return call_method(self, S.names.to_string, {infix.ptr()}, S.kw_notation);
}

// ---------------------------------------------------------------------------
// TableauNode

bool node_is_leaf(nb::handle self) { return !is_true(attr(self, S.names.children)); }

namespace {

// Makes the dict of one node without going down. `children` comes back as the still empty list
// that is already stored in the dict, so the caller can fill it later and the dict sees the items.
nb::object node_dict(nb::handle node, Texts &texts, nb::object &children) {
    nb::dict d;
    d["id"] = attr(node, S.names.id);
    nb::object sf = attr(node, S.names.signed_formula);
    d["signed_formula"] = sf.is_none() ? nb::object(nb::none()) : to_str(texts.signed_formula(sf));
    d["rule"] = attr(node, S.names.rule);
    nb::object world = attr(node, S.names.world);
    d["world"] = world.is_none() ? nb::object(nb::none()) : attr(world, S.names.name);
    d["is_closed"] = attr(node, S.names.is_closed);
    d["clash_details"] = attr(node, S.names.clash_details);
    children = nb::list();
    d["children"] = children;
    return d;
}

}  // namespace

nb::object node_to_dict(nb::handle self) {
    Texts texts(false);
    Ticker ticker(options::kWalkTick);
    nb::object children;
    // The root is not put to inline_dict: this call is already its to_dict. Asking a subclass node
    // again, when its override calls the base method, would not end.
    nb::object root = node_dict(self, texts, children);
    struct Todo {
        // `into` is the children list of the parent's dict, where the rendering of `node` has to
        // be appended.
        nb::object node, into;
    };
    std::vector<Todo> stack;
    auto push_children = [&](nb::handle node, const nb::object &into) {
        auto kids = items_of(attr(node, S.names.children));
        // Pushed in reverse because the stack gives back the last entry first: children a, b, c go
        // in as c, b, a and come out as a, b, c.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, into});
    };
    push_children(self, children);
    while (!stack.empty()) {
        Todo t = std::move(stack.back());
        stack.pop_back();
        check(ticker.tick());
        if (!texts.inline_dict(t.node)) {
            // A child of another kind renders its whole subtree itself, so its children are not
            // pushed.
            check(PyList_Append(t.into.ptr(), call_method(t.node, S.names.to_dict, {}).ptr()) == 0);
            continue;
        }
        nb::object kids;
        nb::object d = node_dict(t.node, texts, kids);
        // The dict is appended while its children list is still empty; the list is shared, so
        // items added later show up in the finished tree.
        check(PyList_Append(t.into.ptr(), d.ptr()) == 0);
        push_children(t.node, kids);
    }
    return root;
}

namespace {

// Writes one line without its line break. With prefix "|   ", last true, rule "T_And" and an open
// node, the line is "|   +-- T_And : T(p, w0) [OPEN]".
void node_line(nb::handle node, const std::string &prefix, bool last, Texts &texts, std::string &out) {
    out += prefix;
    out += last ? "+-- " : "|-- ";
    out += text_of(attr(node, S.names.rule));
    nb::object sf = attr(node, S.names.signed_formula);
    if (!sf.is_none()) {
        out += " : ";
        out += texts.signed_formula(sf);
    }
    out += is_true(attr(node, S.names.is_closed)) ? " [CLOSED]" : " [OPEN]";
    nb::object clash = attr(node, S.names.clash_details);
    // Both None and an empty value leave the brackets out.
    if (!clash.is_none() && is_true(clash)) {
        out += " (";
        out += text_of(clash);
        out += ')';
    }
}

}  // namespace

nb::object node_to_string(nb::handle self, nb::handle prefix, nb::handle is_last) {
    check(check_str(prefix.ptr(), "prefix"));
    Texts texts(false);
    Ticker ticker(options::kWalkTick);
    struct Todo {
        nb::object node;
        std::string prefix;
        bool last;
    };
    // The caller's prefix and is_last apply to the root line, and the prefixes of all deeper lines
    // grow from them. This lets a parent of another kind embed this text in its own.
    std::vector<Todo> stack{{nb::borrow(self), utf8(prefix, "prefix"), is_true(is_last)}};
    std::string out;
    // A tableau whose nodes share children stands for a text that can
    // outgrow memory.
    TextWatch watch("the text of this tableau");
    bool first = true;
    while (!stack.empty()) {
        Todo t = std::move(stack.back());
        stack.pop_back();
        check(ticker.tick());
        check(watch.grown(out.size()));
        // The break goes before each entry but the first, so the text does not end in one and a
        // child's own rendering is separated in the same way.
        if (!first) out += '\n';
        first = false;
        // The root is exempt for the same reason as in node_to_dict: a subclass override that
        // calls the base method would otherwise be called again without end.
        if (t.node.ptr() != self.ptr() && !texts.inline_string(t.node)) {
            nb::object p = to_str(t.prefix);
            // The child gets its prefix and position, so that its lines can line up with those
            // around it.
            out += utf8(call_method(t.node, S.names.to_string, {p.ptr(), t.last ? Py_True : Py_False}), "to_string");
            continue;
        }
        node_line(t.node, t.prefix, t.last, texts, out);
        auto kids = items_of(attr(t.node, S.names.children));
        // Below a node that is not last the bar runs on to its next sibling; below a last one
        // there are only spaces. From an empty prefix the children get "|   " or four spaces.
        const std::string inner = t.prefix + (t.last ? "    " : "|   ");
        // Counts down so that the first child is popped first. With three children, index 2 is
        // pushed first and is the one marked last, since 2 + 1 equals the size.
        for (std::size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], inner, i + 1 == kids.size()});
    }
    return to_str(out);
}

nb::object node_str(nb::handle self) { return call_method(self, S.names.to_string, {}); }

// ---------------------------------------------------------------------------
// TableauProofTree

void tree_init(nb::handle self, nb::handle root) { set_attr(self, S.names.root, root); }

// Read from the root at each call; the tree keeps no flag of its own that could go stale when the
// root changes.
nb::object tree_is_closed(nb::handle self) { return attr(attr(self, S.names.root), S.names.is_closed); }

namespace {

// Depth and size of the tree below `root`.
std::pair<std::size_t, std::size_t> measure(nb::handle root) {
    Ticker ticker(options::kWalkTick);
    // The root counts as depth 1, so a single node measures (1, 1) and a root with two leaves (2,
    // 3).
    std::vector<std::pair<nb::object, std::size_t>> stack{{nb::borrow(root), 1}};
    std::size_t depth = 0, size = 0;
    while (!stack.empty()) {
        auto [node, d] = std::move(stack.back());
        stack.pop_back();
        check(ticker.tick());
        // Counts visits, not distinct objects: a node reached through two parents adds 2, just as
        // it is printed twice by node_to_string.
        ++size;
        depth = std::max(depth, d);
        // The order does not matter for a maximum and a count, so the children are pushed as they
        // come.
        for (auto &kid : items_of(attr(node, S.names.children))) stack.push_back({std::move(kid), d + 1});
    }
    return {depth, size};
}

}  // namespace

// Depth and size each take a full walk of the tree, though measure() finds both at once.
nb::object tree_depth(nb::handle self) { return nb::int_(measure(attr(self, S.names.root)).first); }

nb::object tree_size(nb::handle self) { return nb::int_(measure(attr(self, S.names.root)).second); }

nb::object tree_to_dict(nb::handle self) {
    nb::dict d;
    // These go through the object's methods, so overrides in a subclass show up in the dict. On
    // the tree is_closed is a method to call, on a node a plain attribute.
    d["is_closed"] = call_method(self, S.names.is_closed, {});
    d["depth"] = call_method(self, S.names.get_depth, {});
    d["size"] = call_method(self, S.names.get_size, {});
    d["tree"] = call_method(attr(self, S.names.root), S.names.to_dict, {});
    return d;
}

nb::object tree_to_string(nb::handle self) {
    nb::object empty = nb::str("");
    // With an empty prefix and True the root line starts with "+-- " and its children are indented
    // by spaces, without a bar.
    return call_method(attr(self, S.names.root), S.names.to_string, {empty.ptr(), Py_True});
}

namespace {

// The range from tab to carriage return covers the codes 9 to 13. The test does not depend on the
// locale, and takes an unsigned char so that bytes from 0x80 up do not turn negative.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The label of a node in forest markup: "<formula> \; [<rule>] \times",
// stripped.  Node content is math: the rule label is set as text, so that
// it reads as in the ASCII rendering ("F_Imp (w0 <= w1)", not subscripts).
std::string latex_label(nb::handle node, Texts &texts) {
    std::string label;
    nb::object sf = attr(node, S.names.signed_formula);
    if (!sf.is_none()) label = texts.signed_formula(sf);
    // The separator is added even when the formula or the rule is missing: a node with neither
    // ends up as "\;" after stripping.
    label += " \\; ";
    nb::object rule = attr(node, S.names.rule);
    // A rule that is no string, or an empty one, leaves out the box.
    if (PyUnicode_Check(rule.ptr()) && PyUnicode_GET_LENGTH(rule.ptr()) > 0) {
        label += "\\mbox{" + latex_text("[" + utf8(rule, "rule") + "]") + "}";
    }
    // Only a closed leaf gets the cross; a closed node with children leaves it to the leaves
    // below.
    if (is_true(attr(node, S.names.is_closed)) && !is_true(attr(node, S.names.children))) label += " \\times";
    std::size_t b = 0, e = label.size();
    while (b < e && is_space((unsigned char)label[b])) ++b;
    while (e > b && is_space((unsigned char)label[e - 1])) --e;
    label = label.substr(b, e - b);
    // The byte loops above know only ASCII spaces. A byte from 0x80 up at either end may belong to
    // a Unicode space, so just then Python's own strip is run on the label.
    if (!label.empty() && ((unsigned char)label.front() >= 0x80 || (unsigned char)label.back() >= 0x80))
        label = utf8(check(PyObject_CallMethod(to_str(label).ptr(), "strip", nullptr)), "strip");
    return label;
}

}  // namespace

nb::object tree_to_latex(nb::handle self) {
    // Here all nodes are walked and labelled by this function, whatever their class; overrides
    // count only for signed formulas, whose to_string Texts may call.
    Texts texts(true);
    Ticker ticker(options::kWalkTick);
    std::string out = "\\begin{forest}\n  for tree={math content, parent anchor=south, child anchor=north}\n";
    struct Todo {
        nb::object node;  // null: close the block at `indent`
        std::size_t indent;
    };
    std::vector<Todo> stack{{attr(self, S.names.root), 2}};
    TextWatch watch("the LaTeX text of this tableau");
    while (!stack.empty()) {
        Todo t = std::move(stack.back());
        stack.pop_back();
        check(ticker.tick());
        check(watch.grown(out.size()));
        // Written for opening and closing entries alike, so a bracket closes in the column where
        // its node was opened.
        out.append(t.indent, ' ');
        // An entry without a node was pushed when the node was opened, and comes up after its
        // whole subtree has been written.
        if (!t.node.is_valid()) {
            out += "]\n";
            continue;
        }
        // Braces make the label one group: forest would read its commas and
        // brackets as its own syntax.
        out += "[{";
        out += latex_label(t.node, texts);
        out += "}\n";
        // Must be pushed before the children, so that it is popped after them. A root with one
        // leaf gives an opening at indent 2, an opening at 4, a closing at 4 and a closing at 2.
        stack.push_back({nb::object(), t.indent});
        auto kids = items_of(attr(t.node, S.names.children));
        for (std::size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], t.indent + 2});
    }
    out += "\\end{forest}";
    return to_str(out);
}

// ---------------------------------------------------------------------------
// TableauProofResult

nb::object result_to_dict(nb::handle self) {
    nb::dict d;
    d["is_valid"] = attr(self, S.names.is_valid);
    nb::object target = attr(self, S.names.target);
    // The printer is called with the formula alone, so its default notation applies, here and for
    // the premises.
    d["target"] = target.is_none() ? nb::object(nb::none()) : check(PyObject_CallOneArg(S.printer, target.ptr()));
    nb::list premises;
    for (auto &p : items_of(attr(self, S.names.premises))) {
        tick();
        premises.append(check(PyObject_CallOneArg(S.printer, p.ptr())));
    }
    d["premises"] = premises;
    d["tree"] = call_method(attr(self, S.names.tree), S.names.to_dict, {});
    nb::object model = attr(self, S.names.countermodel);
    // The model is asked for its own dict, so a countermodel from a replaced extraction needs a
    // to_dict as well.
    d["countermodel"] = model.is_none() ? nb::object(nb::none()) : call_method(model, S.names.to_dict, {});
    return d;
}

nb::object result_to_string(nb::handle self) {
    std::string out = "=== Intuitionistic Zelvik Tableau Proof (IPC) ===";
    nb::object target = attr(self, S.names.target);
    if (!target.is_none()) out += "\nTarget: " + utf8(check(PyObject_CallOneArg(S.printer, target.ptr())), "to_string");
    // Collected into a vector first, because the heading is written only when there is at least
    // one premise and any iterable may be stored here.
    auto premises = items_of(attr(self, S.names.premises));
    if (!premises.empty()) {
        out += "\nPremises: ";
        for (std::size_t i = 0; i < premises.size(); ++i) {
            tick();
            if (i) out += ", ";
            out += utf8(check(PyObject_CallOneArg(S.printer, premises[i].ptr())), "to_string");
        }
    }
    nb::object model = attr(self, S.names.countermodel);
    // A search that gave neither a proof nor a model that falsifies the
    // target was cut off by a bound: nothing is known.
    out += "\nStatus: ";
    // The order of the tests matters: a true is_valid wins even when a model is present, and the
    // model is looked at only after that.
    out += is_true(attr(self, S.names.is_valid)) ? "VALID (Intuitionistically Proven)"
           : !model.is_none()                  ? "UNPROVABLE (Countermodel Found)"
                                               : "UNKNOWN (Search Bound Reached)";
    nb::object tree = attr(self, S.names.tree);
    // Size and depth come from the tree's methods, each with a walk of its own in the plain class,
    // and the text below walks the tree once more.
    nb::object size = call_method(tree, S.names.get_size, {});
    nb::object depth = call_method(tree, S.names.get_depth, {});
    out += "\nTree Size: " + text_of(size) + " nodes, Depth: " + text_of(depth);
    out += "\n\n--- Derivation Tree ---\n";
    out += utf8(call_method(tree, S.names.to_string, {}), "to_string");
    // Depends on the model alone, not on the status line above.
    if (!model.is_none()) {
        out += "\n\n--- Falsifying Zelvik Countermodel ---\n";
        out += utf8(call_method(model, S.names.to_string, {}), "to_string");
    }
    return to_str(out);
}

}  // namespace morvane::tableau
