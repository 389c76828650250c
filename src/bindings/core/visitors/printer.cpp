// ExportVisitor: infix, prefix and LaTeX text of terms and formulas.
#include <charconv>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/core/visitors/options.hpp"
#include "bindings/core/visitors/walk.hpp"
#include "kit/args.hpp"
#include "kit/memory.hpp"
#include "kit/nothrow.hpp"

namespace morvane::visitors {

namespace {

using visitor::call_visit;

// Turns a tree of term and formula nodes into infix, prefix or LaTeX text by two routes that
// follow the same format tables. The handlers build one Python string per node, visiting children
// through call_visit and reading the notation from the visitor object. The native Printer writes
// the text left to right into a single buffer, driven by a stack of pending tasks instead of
// recursion. to_text tries the Printer first and, when that returns kBail, builds a visitor and
// runs the handlers on the same root. A change to the output of one route therefore has to be made
// in the other as well.
struct Forms {
    const char *infix, *prefix, *latex;
};
// Binary connectives by kind (And .. Iff): infix/LaTeX infix operator and
// the prefix operator.
const Forms kBinary[4] = {
    {" & ", "(and ", " \\land "},
    {" | ", "(or ", " \\lor "},
    {" => ", "(=> ", " \\implies "},
    {" <=> ", "(<=> ", " \\iff "},
};
// Indexed by handler code minus H_FORALL_PRED, so the rows must keep the order of those codes. The
// prefix form opens two parentheses: the name is followed by ") ", the body by the last ")", as in
// "(forall_pred (P) body)".
const Forms kSecondOrder[4] = {
    {"forall_pred ", "(forall_pred (", "\\forall "},
    {"exists_pred ", "(exists_pred (", "\\exists "},
    {"forall_func ", "(forall_func (", "\\forall "},
    {"exists_func ", "(exists_func (", "\\exists "},
};

// Relies on AND to IFF being consecutive kinds. kind_of gives a negative number for an object that
// is not a node, which falls outside the range and so yields false.
bool is_connective(PyObject *o) {
    int k = ast::kind_of(S.api, o);
    return k >= ast::AND && k <= ast::IFF;
}

// The text form f-strings give a value.
PyObject *fmt(PyObject *o) {
    // An exact str is its own text form. A str subclass goes through PyObject_Format, since it may
    // define its own formatting.
    if (PyUnicode_CheckExact(o)) return Py_NewRef(o);
    return PyObject_Format(o, S.names.empty);
}

// A bare name is handed on only when it is exactly a str, or None.
PyObject *bare(PyObject *name) {
    if (!name) return nullptr;
    if (!expect_exact(name, &PyUnicode_Type, "str")) {
        Py_DECREF(name);
        return nullptr;
    }
    return name;
}

// The symbol's `name` when it has one, else its text form.
PyObject *symbol_text(PyObject *sym) {
    if (PyUnicode_CheckExact(sym)) return Py_NewRef(sym);
    PyObject *name = PyObject_GetAttr(sym, S.names.name);
    // Only a missing attribute falls back to str(). Any other exception raised while reading
    // `name` is passed on to the caller.
    if (name || !PyErr_ExceptionMatches(PyExc_AttributeError)) return name;
    PyErr_Clear();
    return PyObject_Str(sym);
}

// The sort name of a first-order quantifier's variable.
PyObject *sort_name(PyObject *variable) {
    int k = ast::kind_of(S.api, variable);
    // Term nodes have their sort read straight from the node's slot; other objects are asked for a
    // `sort` attribute, which may run Python code and fail.
    Ref sort(k == ast::VARIABLE || k == ast::CONSTANT || k == ast::FUNCTION_APP || k == ast::TERM_BASE
                 ? Py_NewRef(ast::as_node(variable)->f[ast::SORT])
                 : PyObject_GetAttr(variable, S.names.sort));
    return sort ? PyObject_GetAttr(sort.get(), S.names.name) : nullptr;
}

}  // namespace

// Maps a notation value to its enum, or -1 with an exception set when a comparison raises. A value
// equal to neither "prefix" nor "latex" counts as infix; no error is raised for it here.
int notation_of(PyObject *value) {
    int r = PyObject_RichCompareBool(value, S.names.prefix, Py_EQ);
    if (r != 0) return r < 0 ? -1 : PREFIX;
    r = PyObject_RichCompareBool(value, S.names.latex, Py_EQ);
    if (r != 0) return r < 0 ? -1 : LATEX;
    return INFIX;
}

// ------------------------------------------------------------- handlers

namespace {

// The notation as a handler sees it: read afresh, compared with "prefix"
// and/or "latex" only as far as the node kind distinguishes them.
int notation(PyObject *self, bool prefix, bool latex) {
    Ref value(PyObject_GetAttr(self, S.names.notation));
    if (!value) return -1;
    if (prefix) {
        int r = PyObject_RichCompareBool(value.get(), S.names.prefix, Py_EQ);
        if (r != 0) return r < 0 ? -1 : PREFIX;
    }
    if (latex) {
        int r = PyObject_RichCompareBool(value.get(), S.names.latex, Py_EQ);
        if (r != 0) return r < 0 ? -1 : LATEX;
    }
    return INFIX;
}

// Whether the text made of these strings and a few more characters can be
// built; MemoryError naming its length otherwise.  The handlers' texts of a
// DAG double at every shared level.
bool parts_fit(std::initializer_list<PyObject *> parts) {
    double n = options::kFormCharacters;
    for (PyObject *p : parts)
        if (PyUnicode_Check(p)) n += double(PyUnicode_GET_LENGTH(p));
    return text_fits(n, "the text of this node");
}

// Consumes the reference to `child` and returns NULL for a NULL child, which lets callers nest a
// field read inside the call. A caller that still needs the child afterwards passes a new
// reference.
PyObject *visit_text(PyObject *self, PyObject *child) {
    if (!child) return nullptr;
    Ref c(child);
    Ref r(call_visit(self, c.get()));
    return r ? fmt(r.get()) : nullptr;
}

PyObject *export_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *value = S.names.infix;
    if (!bind_args("ExportVisitor", args, nargs, kwnames, {"notation"}, 0, &value)) return nullptr;
    if (!check_str(value, "notation")) return nullptr;
    if (PyUnicode_Compare(value, S.names.infix) != 0 && PyUnicode_Compare(value, S.names.prefix) != 0 &&
        PyUnicode_Compare(value, S.names.latex) != 0) {
        // PyUnicode_Compare returns -1 both for "less" and for failure, so a pending exception has
        // to be ruled out before the value is called unsupported.
        if (PyErr_Occurred()) return nullptr;
        PyErr_Format(PyExc_ValueError, "Unsupported notation: %U", value);
        return nullptr;
    }
    if (PyObject_SetAttr(self, S.names.notation, value) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Id 3 gives "v3", or "v_{3}" in LaTeX, where the braces keep an id of several digits in one
// subscript.
PyObject *export_variable(PyObject *self, PyObject *node) {
    int n = notation(self, false, true);
    if (n < 0) return nullptr;
    Ref id(field(node, ast::VARIABLE, ast::VAR_ID, S.names.id));
    if (!id) return nullptr;
    Ref text(fmt(id.get()));
    if (!text) return nullptr;
    return PyUnicode_FromFormat(n == LATEX ? "v_{%U}" : "v%U", text.get());
}

PyObject *export_constant(PyObject *, PyObject *node) {
    return bare(field(node, ast::CONSTANT, ast::CONST_NAME, S.names.name));
}

// Texts of the visited arguments joined by `sep`; NULL on error.
PyObject *joined_args(PyObject *self, PyObject *args, const char *sep) {
    Ref it(PyObject_GetIter(args));
    if (!it) return nullptr;
    Ref parts(PyList_New(0));
    if (!parts) return nullptr;
    double n = 0;
    while (Ref a{PyIter_Next(it.get())}) {
        Ref r(call_visit(self, a.get()));
        if (!r || PyList_Append(parts.get(), r.get()) < 0) return nullptr;
        // Two characters per argument allow for the longer separator ", ". Arguments "a" and "b"
        // count as 6 although "a, b" has 4 characters, so the estimate errs on the high side.
        if (PyUnicode_Check(r.get())) n += double(PyUnicode_GET_LENGTH(r.get())) + 2;
    }
    if (PyErr_Occurred()) return nullptr;
    if (!text_fits(n, "the text of this node")) return nullptr;
    Ref s(PyUnicode_FromString(sep));
    // A visit may return something other than a str; it is kept in the list and the join raises
    // TypeError for it.
    return s ? PyUnicode_Join(s.get(), parts.get()) : nullptr;
}

// Without arguments a predicate prints as its bare symbol in every notation, but a function only
// in prefix: f with no arguments is "f()" in infix and LaTeX and "f" in prefix. With arguments x
// and y the forms are "f(x, y)" and "(f x y)".
template <int K>
PyObject *export_app(PyObject *self, PyObject *node) {
    constexpr bool func = K == ast::FUNCTION_APP;
    Ref sym(field(node, K, func ? ast::FUNC_SYM : ast::PRED_SYM, func ? S.names.func : S.names.pred));
    if (!sym) return nullptr;
    Ref text(symbol_text(sym.get()));
    if (!text) return nullptr;
    Ref args(field(node, K, func ? ast::FUNC_ARGS : ast::PRED_ARGS, S.names.args));
    if (!args) return nullptr;
    if constexpr (!func) {
        // Decided before the notation is read, so a predicate without arguments prints even when
        // reading `notation` would fail.
        int nonempty = PyObject_IsTrue(args.get());
        if (nonempty < 0) return nullptr;
        if (!nonempty) return bare(text.release());
    }
    int n = notation(self, true, false);
    if (n < 0) return nullptr;
    if (func && n == PREFIX) {
        int nonempty = PyObject_IsTrue(args.get());
        if (nonempty < 0) return nullptr;
        if (!nonempty) return bare(text.release());
    }
    Ref inner(joined_args(self, args.get(), n == PREFIX ? " " : ", "));
    if (!inner) return nullptr;
    // The symbol's name may be any object at this point. Here it is formatted to text, whereas the
    // bare form above insists on an exact str.
    Ref t(fmt(text.get()));
    if (!t || !parts_fit({t.get(), inner.get()})) return nullptr;
    return PyUnicode_FromFormat(n == PREFIX ? "(%U %U)" : "%U(%U)", t.get(), inner.get());
}

// Both sides are turned into text before the notation is read, so an error from a child comes
// before one from the notation. Connectives bring their own parentheses in infix and LaTeX, as in
// "(a & b)", while an equality is left as "a = b".
template <int K>
PyObject *export_binary(PyObject *self, PyObject *node) {
    Ref l(visit_text(self, field(node, K, ast::LEFT, S.names.left)));
    if (!l) return nullptr;
    Ref r(visit_text(self, field(node, K, ast::RIGHT, S.names.right)));
    if (!r || !parts_fit({l.get(), r.get()})) return nullptr;
    if constexpr (K == ast::EQUALITY) {
        int n = notation(self, true, false);
        if (n < 0) return nullptr;
        return PyUnicode_FromFormat(n == PREFIX ? "(= %U %U)" : "%U = %U", l.get(), r.get());
    } else {
        int n = notation(self, true, true);
        if (n < 0) return nullptr;
        const Forms &f = kBinary[K - ast::AND];
        if (n == PREFIX) return PyUnicode_FromFormat("%s%U %U)", f.prefix, l.get(), r.get());
        return PyUnicode_FromFormat("(%U%s%U)", l.get(), n == LATEX ? f.latex : f.infix, r.get());
    }
}

PyObject *export_not(PyObject *self, PyObject *node) {
    Ref operand(field(node, ast::NOT, ast::OPERAND, S.names.operand));
    if (!operand) return nullptr;
    // A new reference is passed because visit_text consumes it and the operand is still needed
    // below to decide on parentheses.
    Ref text(visit_text(self, Py_NewRef(operand.get())));
    if (!text || !parts_fit({text.get()})) return nullptr;
    int n = notation(self, true, true);
    if (n < 0) return nullptr;
    if (n == PREFIX) return PyUnicode_FromFormat("(not %U)", text.get());
    // The parentheses are added on top of those the connective prints itself, so negating "(a &
    // b)" gives "~((a & b))". The native walk makes the same choice, and the two must stay in
    // step.
    int paren = is_connective(operand.get());
    if (!paren && ast::kind_of(S.api, operand.get()) < 0) {
        // not a node: ask the classes (virtual subclasses count)
        for (int k = ast::AND; k <= ast::IFF && !paren; ++k) {
            paren = PyObject_IsInstance(operand.get(), reinterpret_cast<PyObject *>(S.api->classes[k]));
            if (paren < 0) return nullptr;
        }
    }
    const char *sign = n == LATEX ? "\\neg " : "~";
    return PyUnicode_FromFormat(paren ? "%s(%U)" : "%s%U", sign, text.get());
}

// Infix gives "forall v1 : S, body" and prefix "(forall (v1 : S) body)". The order of reads is
// variable text, body, sort name, notation; it decides which exception surfaces when several of
// them would fail.
template <int K>
PyObject *export_quantifier(PyObject *self, PyObject *node) {
    Ref variable(field(node, K, ast::QVAR, S.names.variable));
    if (!variable) return nullptr;
    Ref var(visit_text(self, Py_NewRef(variable.get())));
    if (!var) return nullptr;
    Ref body(visit_text(self, field(node, K, ast::BODY, S.names.body)));
    if (!body) return nullptr;
    Ref name(sort_name(variable.get()));
    if (!name) return nullptr;
    Ref sort(fmt(name.get()));
    if (!sort || !parts_fit({var.get(), sort.get(), body.get()})) return nullptr;
    int n = notation(self, true, true);
    if (n < 0) return nullptr;
    const char *word = K == ast::FORALL ? "forall" : "exists";
    if (n == PREFIX) return PyUnicode_FromFormat("(%s (%U : %U) %U)", word, var.get(), sort.get(), body.get());
    // LaTeX differs only by the leading backslash, which turns the word into "\forall" or
    // "\exists".
    return PyUnicode_FromFormat(n == LATEX ? "\\%s %U : %U, %U" : "%s %U : %U, %U", word, var.get(), sort.get(),
                                body.get());
}

// The node is read through attributes instead of fixed slots. The body is visited before the
// variable's name is read, so an error in the body wins; SO_NAME and CHECK in the native walk
// reproduce that order.
template <int H>
PyObject *export_second_order(PyObject *self, PyObject *node) {
    Ref body(visit_text(self, PyObject_GetAttr(node, S.names.body)));
    if (!body) return nullptr;
    Ref variable(PyObject_GetAttr(node, S.names.variable));
    if (!variable) return nullptr;
    Ref name(PyObject_GetAttr(variable.get(), S.names.name));
    if (!name) return nullptr;
    Ref text(fmt(name.get()));
    if (!text || !parts_fit({text.get(), body.get()})) return nullptr;
    int n = notation(self, true, true);
    if (n < 0) return nullptr;
    const Forms &f = kSecondOrder[H - H_FORALL_PRED];
    if (n == PREFIX) return PyUnicode_FromFormat("%s%U) %U)", f.prefix, text.get(), body.get());
    return PyUnicode_FromFormat("%s%U, %U", n == LATEX ? f.latex : f.infix, text.get(), body.get());
}

}  // namespace

// The handler slots are positional: the twelve first-order kinds from variable to exists, then the
// four second-order quantifiers. Moving an entry would attach a handler to the wrong kind of node.
const ClassMethods kExport = {
    export_init,
    {export_variable, export_constant, export_app<ast::FUNCTION_APP>, export_app<ast::PREDICATE_APP>,
     export_binary<ast::EQUALITY>, export_not, export_binary<ast::AND>, export_binary<ast::OR>,
     export_binary<ast::IMPLIES>, export_binary<ast::IFF>, export_quantifier<ast::FORALL>,
     export_quantifier<ast::EXISTS>, export_second_order<H_FORALL_PRED>, export_second_order<H_EXISTS_PRED>,
     export_second_order<H_FORALL_FUNC>, export_second_order<H_EXISTS_FUNC>},
};

// ------------------------------------------------------------ native walk
//
// Writes the text into one UTF-8 buffer in output order, with an explicit
// task stack (any depth works).  The handlers read a quantifier's sort name
// (or a second-order variable's name) after its body; the walk needs it
// before, so a failure there is held back until the body is through and
// raised only if the body raised nothing.  Anything the buffer cannot take
// as it is (a bare None below the root, text that is not valid UTF-8) sends
// the call back to the ordinary handlers.

namespace {

// Holds a pending Python exception so that work can go on without it. It owns its references but
// has no destructor, and a copy shares the same pointers, so exactly one copy may be restored or
// cleared.
class SavedError {
  public:
    void fetch() {
#if PY_VERSION_HEX >= 0x030C0000
        exc_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exc_, &tb_);
#endif
    }
    void restore() {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc_);
#else
        PyErr_Restore(type_, exc_, tb_);
        type_ = tb_ = nullptr;
#endif
        exc_ = nullptr;
    }
    bool set() const {
#if PY_VERSION_HEX >= 0x030C0000
        return exc_ != nullptr;
#else
        // Before Python 3.12 a fetched exception may have a type and no value yet, so the type is
        // what tells whether anything was saved.
        return type_ != nullptr;
#endif
    }
    void clear() {
        Py_CLEAR(exc_);
#if PY_VERSION_HEX < 0x030C0000
        Py_CLEAR(type_);
        Py_CLEAR(tb_);
#endif
    }

  private:
    PyObject *exc_ = nullptr;
#if PY_VERSION_HEX < 0x030C0000
    PyObject *type_ = nullptr, *tb_ = nullptr;
#endif
};

// VISIT prints a node and LIT a fixed string. SORT_NAME and SO_NAME print a name and save any
// failure, and CHECK raises that failure once the body is done. MARK closes the count of a shared
// node.
enum Op : std::uint8_t { VISIT, LIT, SORT_NAME, SO_NAME, CHECK, MARK };

struct Task {
    Op op;
    PyObject *obj;  // node (borrowed: the tree or `held` keeps it alive)
    const char *lit;
};

// ERROR means a Python exception is set. BAIL means none is set and the handlers should do the
// whole call again.
enum class Step { OK, ERROR, BAIL };

// A tree that shares subtrees (a DAG) can stand for a text far longer than
// memory.  Once the text passes a size worth a look, a second printer walks
// the tree again counting instead of writing, each shared node once, and the
// print ends in MemoryError naming the text's length when it would not fit.
class Printer {
  public:
    explicit Printer(Notation n, bool counting = false) : n_(n), counting_(counting) {}
    // A run that ends inside a quantifier's body never reaches its CHECK, so exceptions saved
    // until then are released here.
    ~Printer() {
        for (auto &e : stash_) e.clear();
    }

    PyObject *run(PyObject *root) {
        root_ = root;
        push(VISIT, root);
        Ticker ticker;
        while (!tasks_.empty()) {
            if (!ticker.tick()) return nullptr;
            Task t = tasks_.back();
            tasks_.pop_back();
            Step s = step(t);
            if (s == Step::ERROR) return nullptr;
            if (s == Step::BAIL) return kBail;
            if (root_none_) return Py_NewRef(Py_None);
            // Tested after each step but acted on once. A counting printer leaves out_ empty, so
            // it never starts a counter of its own.
            if (!measured_ && out_.size() > kSmallRequest) {
                measured_ = true;
                Printer counter(n_, true);
                PyObject *r = counter.run(root);
                // None is the counter's sign of success. Its length covers the whole text from the
                // root, including what is already in out_, so it can be used for the reservation
                // as it is.
                if (r != Py_None) return r;  // an error, or kBail
                Py_DECREF(r);
                // Indexed by the notation, so the order infix, prefix, LaTeX has to match the
                // enum's values.
                static const char *const what[3] = {"the infix text of this node", "the prefix text of this node",
                                                    "the LaTeX text of this node"};
                if (!text_fits(counter.count_, what[n_])) return nullptr;
                out_.reserve(std::size_t(counter.count_));
            }
        }
        if (counting_) return Py_NewRef(Py_None);  // the length is in count_
        return PyUnicode_DecodeUTF8(out_.data(), Py_ssize_t(out_.size()), "strict");
    }

  private:
    // The text goes to the buffer, or is only counted.
    void put(const char *s, std::size_t n) {
        if (counting_) count_ += double(n);
        else out_.append(s, n);
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void put(const std::string &s) { put(s.data(), s.size()); }
    void put(char c) { put(&c, 1); }

    // Tasks come off in reverse order of pushing, so whatever should be printed last is pushed
    // first. Text put directly comes before all tasks pushed in the same step.
    void push(Op op, PyObject *obj = nullptr, const char *lit = nullptr) { tasks_.push_back({op, obj, lit}); }
    void lit(const char *s) { push(LIT, nullptr, s); }

    // Appends a str; BAIL when it has no UTF-8 form (lone surrogates).
    Step emit(PyObject *s) {
        Py_ssize_t len;
        const char *p = PyUnicode_AsUTF8AndSize(s, &len);
        if (!p) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Step::ERROR;
            PyErr_Clear();
            return Step::BAIL;
        }
        put(p, size_t(len));
        return Step::OK;
    }
    Step emit_text(PyObject *o) {  // the text form of any value
        if (PyUnicode_CheckExact(o)) return emit(o);
        Ref t(fmt(o));
        return t ? emit(t.get()) : Step::ERROR;
    }
    // A bare name (constant name, symbol without arguments).
    Step emit_bare(PyObject *node, PyObject *name) {
        // The handlers return a bare None as it is, which only a root can pass on as the final
        // result. Deeper down it would have to become part of a larger text, so the call goes to
        // the handlers.
        if (name == Py_None) {
            if (node != root_) return Step::BAIL;
            root_none_ = true;
            return Step::OK;
        }
        if (!expect_exact(name, &PyUnicode_Type, "str")) return Step::ERROR;
        return emit(name);
    }

    Step step(const Task &t) {
        switch (t.op) {
            case LIT: put(t.lit); return Step::OK;
            case VISIT:
                // A node with a single reference has one parent and cannot be met again, so it
                // skips the map. For the others the MARK is pushed before the children and thus
                // runs after all of them.
                if (counting_ && Py_REFCNT(t.obj) > 1) {
                    // A node met again counts what it counted the first time.
                    auto it = counted_.find(t.obj);
                    if (it != counted_.end()) {
                        count_ += it->second;
                        return Step::OK;
                    }
                    starts_.push_back(count_);
                    push(MARK, t.obj);
                }
                return visit(t.obj);
            case MARK:
                // If the count stood at 10 when the node began and is 25 now, the node stands for
                // 15 characters. Shared nodes nest, so the innermost start is at the back of
                // starts_.
                counted_.emplace(t.obj, count_ - starts_.back());
                starts_.pop_back();
                return Step::OK;
            case SORT_NAME: {
                // An entry is added even when nothing fails, because the matching CHECK removes
                // one unconditionally. Quantifiers inside the body add and remove their own, so
                // the back is again this one's when its CHECK runs.
                SavedError &e = stash_.emplace_back();
                if (const std::string *known = known_sort_name(t.obj)) {
                    put(*known);
                    return Step::OK;
                }
                Ref name(sort_name(t.obj));
                if (name) {
                    Step s = emit_text(name.get());
                    if (s != Step::ERROR) return s;
                }
                // The walk goes on to the body with the name missing from the buffer. That text is
                // never returned, since CHECK later turns the saved exception into an error.
                e.fetch();
                return Step::OK;
            }
            case SO_NAME: {
                SavedError &e = stash_.emplace_back();
                Ref variable(PyObject_GetAttr(t.obj, S.names.variable));
                Ref name(variable ? PyObject_GetAttr(variable.get(), S.names.name) : nullptr);
                if (name) {
                    Step s = emit_text(name.get());
                    if (s != Step::ERROR) return s;
                }
                e.fetch();
                return Step::OK;
            }
            case CHECK: {
                // The copy takes over the references; pop_back releases nothing because SavedError
                // has no destructor. If the body fails first, this task is never reached and the
                // body's exception stands.
                SavedError e = stash_.back();
                stash_.pop_back();
                if (!e.set()) return Step::OK;
                e.restore();
                return Step::ERROR;
            }
        }
        return Step::ERROR;
    }

    // The package's own sorts are immutable and their `name` has no side
    // effects, so each one's text is read once per call.
    const std::string *known_sort_name(PyObject *variable) {
        if (ast::exact_kind_of(S.api, variable) != ast::VARIABLE) return nullptr;
        PyObject *sort = ast::as_node(variable)->f[ast::SORT];
        if (!PyObject_TypeCheck(sort, S.sort_type)) return nullptr;
        // A linear search by identity; two distinct sort objects with equal names get an entry
        // each.
        for (auto &entry : sort_names_)
            if (entry.first == sort) return &entry.second;
        Ref name(PyObject_GetAttr(sort, S.names.name));
        Py_ssize_t len;
        const char *p = name && PyUnicode_CheckExact(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &len) : nullptr;
        if (!p) {
            PyErr_Clear();  // the ordinary read reports whatever went wrong
            return nullptr;
        }
        // Adding at the end of a deque leaves earlier elements where they are, so pointers
        // returned before stay valid.
        sort_names_.emplace_back(sort, std::string(p, size_t(len)));
        return &sort_names_.back().second;
    }

    // Writes what comes before the first child and pushes the rest, without descending itself.
    // Depth therefore grows the task stack and not the C++ stack.
    Step visit(PyObject *node) {
        int h = handler_of(node);
        if (h < 0) {
            unsupported(node);
            return Step::ERROR;
        }
        ast::Node *nd = ast::as_node(node);
        switch (h) {
            case ast::VARIABLE: {
                PyObject *id = nd->f[ast::VAR_ID];
                put(n_ == LATEX ? "v_{" : "v");
                // Exact ints that fit a long long are written without creating a Python string. An
                // int subclass takes the general route, as it may format itself differently.
                if (PyLong_CheckExact(id)) {
                    int overflow = 0;
                    long long v = PyLong_AsLongLongAndOverflow(id, &overflow);
                    if (!overflow && !(v == -1 && PyErr_Occurred())) {
                        // The longest value, -9223372036854775808, has 20 characters, so 24 are
                        // enough.
                        char buf[24];
                        auto res = std::to_chars(buf, buf + sizeof buf, v);
                        put(buf, std::size_t(res.ptr - buf));
                    } else {
                        // An integer beyond the range of long long is still valid; it only goes
                        // through Python's own formatting.
                        PyErr_Clear();
                        if (emit_text(id) != Step::OK) return Step::ERROR;
                    }
                } else {
                    Step s = emit_text(id);
                    if (s != Step::OK) return s;
                }
                if (n_ == LATEX) put('}');
                return Step::OK;
            }
            case ast::CONSTANT:
                return emit_bare(node, nd->f[ast::CONST_NAME]);
            case ast::FUNCTION_APP:
            case ast::PREDICATE_APP: {
                bool func = h == ast::FUNCTION_APP;
                Ref text(symbol_text(nd->f[func ? ast::FUNC_SYM : ast::PRED_SYM]));
                if (!text) return Step::ERROR;
                Kids k;
                if (!kids_of(node, h, Order::FREE, k)) return Step::ERROR;
                if (k.n == 0 && (!func || n_ == PREFIX)) return emit_bare(node, text.get());
                // When the arguments come with an owning reference, it is kept until the walk
                // ends, because the pushed tasks only borrow the arguments.
                if (k.hold) held_.push_back(std::move(k.hold));
                if (n_ == PREFIX) {
                    put('(');
                    Step s = emit_text(text.get());
                    if (s != Step::OK) return s;
                    lit(")");
                    // Pushed from last to first. For arguments a and b the tasks come off as " ",
                    // a, " ", b, ")", which after "(f" gives "(f a b)".
                    for (Py_ssize_t i = k.n; i-- > 0;) {
                        push(VISIT, k.at(i));
                        lit(" ");
                    }
                } else {
                    Step s = emit_text(text.get());
                    if (s != Step::OK) return s;
                    put('(');
                    lit(")");
                    for (Py_ssize_t i = k.n; i-- > 0;) {
                        push(VISIT, k.at(i));
                        // No separator goes before argument 0, so a single argument prints as
                        // "f(a)".
                        if (i) lit(", ");
                    }
                }
                return Step::OK;
            }
            case ast::EQUALITY:
                // Prefix pushes ")", right, " ", left; after "(= " they come off as left, " ",
                // right, ")". The connectives below use the same scheme.
                if (n_ == PREFIX) {
                    put("(= ");
                    lit(")");
                    push(VISIT, nd->f[ast::RIGHT]);
                    lit(" ");
                } else {
                    push(VISIT, nd->f[ast::RIGHT]);
                    lit(" = ");
                }
                push(VISIT, nd->f[ast::LEFT]);
                return Step::OK;
            case ast::NOT: {
                PyObject *operand = nd->f[ast::OPERAND];
                if (n_ == PREFIX) {
                    put("(not ");
                    lit(")");
                } else {
                    put(n_ == LATEX ? "\\neg " : "~");
                    if (is_connective(operand)) {
                        put('(');
                        lit(")");
                    }
                }
                push(VISIT, operand);
                return Step::OK;
            }
            case ast::AND:
            case ast::OR:
            case ast::IMPLIES:
            case ast::IFF: {
                const Forms &f = kBinary[h - ast::AND];
                if (n_ == PREFIX) {
                    put(f.prefix);
                    lit(")");
                    push(VISIT, nd->f[ast::RIGHT]);
                    lit(" ");
                } else {
                    put('(');
                    lit(")");
                    push(VISIT, nd->f[ast::RIGHT]);
                    lit(n_ == LATEX ? f.latex : f.infix);
                }
                push(VISIT, nd->f[ast::LEFT]);
                return Step::OK;
            }
            case ast::FORALL:
            case ast::EXISTS: {
                PyObject *var = nd->f[ast::QVAR];
                bool all = h == ast::FORALL;
                if (n_ == PREFIX) {
                    put(all ? "(forall (" : "(exists (");
                    lit(")");
                    // Sits below the body on the stack and above the closing parenthesis, so it
                    // runs as soon as the body is through.
                    push(CHECK);
                    push(VISIT, nd->f[ast::BODY]);
                    lit(") ");
                } else {
                    put(n_ == LATEX ? (all ? "\\forall " : "\\exists ") : (all ? "forall " : "exists "));
                    push(CHECK);
                    push(VISIT, nd->f[ast::BODY]);
                    lit(", ");
                }
                // Runs before the body, as the text needs it there, although the handlers read the
                // sort name afterwards. Each SORT_NAME has to be paired with one CHECK.
                push(SORT_NAME, var);
                lit(" : ");
                push(VISIT, var);
                return Step::OK;
            }
            default: {  // second-order quantifiers
                const Forms &f = kSecondOrder[h - H_FORALL_PRED];
                Ref body(PyObject_GetAttr(node, S.names.body));
                if (!body) return Step::ERROR;
                PyObject *b = body.get();
                // The attribute read may have made a new object that nothing else owns, and the
                // VISIT task only borrows it. Moving the Ref leaves the object in place, so `b`
                // stays valid.
                held_.push_back(std::move(body));
                if (n_ == PREFIX) {
                    put(f.prefix);
                    lit(")");
                    push(CHECK);
                    push(VISIT, b);
                    lit(") ");
                } else {
                    put(n_ == LATEX ? f.latex : f.infix);
                    push(CHECK);
                    push(VISIT, b);
                    lit(", ");
                }
                // Takes the quantifier node and not its variable, because reading `variable` may
                // itself fail and that failure also has to wait until after the body.
                push(SO_NAME, node);
                return Step::OK;
            }
        }
    }

    Notation n_;
    bool counting_;
    PyObject *root_ = nullptr;
    bool root_none_ = false;
    std::string out_;
    bool measured_ = false;
    // Counting: the length so far, the lengths of the shared nodes counted,
    // and where the count of each shared node in progress began.
    double count_ = 0;
    std::unordered_map<PyObject *, double> counted_;
    std::vector<double> starts_;
    std::vector<Task> tasks_;
    std::vector<SavedError> stash_;
    std::vector<Ref> held_;
    std::deque<std::pair<PyObject *, std::string>> sort_names_;  // the sorts stay alive in the tree
};

}  // namespace

// Returns a new reference, NULL with an exception set, or kBail, which a caller has to compare by
// identity before using the result.
PyObject *fast_print(PyObject *node, Notation notation) { return Printer(notation).run(node); }

PyObject *to_text(PyObject *node, PyObject *notation) {
    int n = notation_of(notation);
    if (n < 0) return nullptr;
    PyObject *r = fast_print(node, Notation(n));
    // Both a finished text and NULL end here; an error from the walk is not tried again. Only
    // kBail starts the handlers, from the root and with nothing kept of the partial buffer.
    if (r != kBail) return r;
    // The visitor gets the canonical string for the notation already worked out, so a value that
    // notation_of took as infix is not rejected by the constructor's check.
    PyObject *mode = n == PREFIX ? S.names.prefix : n == LATEX ? S.names.latex : S.names.infix;
    Ref printer(PyObject_CallOneArg(S.exporter, mode));
    return printer ? call_visit(printer.get(), node) : nullptr;
}

}  // namespace morvane::visitors
