#include "kit/node_text.hpp"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/count.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane {

namespace {

// The fields of each node kind in the order of its record form.
struct FieldText {
    const char *name;
    int slot;
};
struct KindText {
    int n;
    FieldText fields[5];
};
const KindText kKinds[ast::N_NODE_KINDS] = {
    {3, {{"sort", ast::SORT}, {"id", ast::VAR_ID}, {"kind", ast::VAR_KIND}}},
    {2, {{"sort", ast::SORT}, {"name", ast::CONST_NAME}}},
    {5, {{"sort", ast::SORT}, {"func", ast::FUNC_SYM}, {"arity", ast::FUNC_ARITY}, {"args", ast::FUNC_ARGS},
         {"return_sort", ast::SORT}}},
    {3, {{"pred", ast::PRED_SYM}, {"arity", ast::PRED_ARITY}, {"args", ast::PRED_ARGS}}},
    {2, {{"left", ast::LEFT}, {"right", ast::RIGHT}}},
    {1, {{"operand", ast::OPERAND}}},
    {2, {{"left", ast::LEFT}, {"right", ast::RIGHT}}},
    {2, {{"left", ast::LEFT}, {"right", ast::RIGHT}}},
    {2, {{"left", ast::LEFT}, {"right", ast::RIGHT}}},
    {2, {{"left", ast::LEFT}, {"right", ast::RIGHT}}},
    {2, {{"variable", ast::QVAR}, {"body", ast::BODY}}},
    {2, {{"variable", ast::QVAR}, {"body", ast::BODY}}},
};

// The kind of a node printed field by field, or -1.
int record_kind(const ast::Api *api, PyObject *o) {
    int k = ast::kind_of(api, o);
    if (k < 0 || k >= ast::N_NODE_KINDS || Py_TYPE(o)->tp_repr != api->node_base->tp_repr) return -1;
    return k;
}

// What an object's text is made of: the text before its parts, the parts,
// the separators between them and the text after.
struct Shape {
    Ref qualname;                   // a node's class, else NULL
    const KindText *kind = nullptr;
    PyObject *const *parts = nullptr;  // a tuple's items
    Py_ssize_t n = 0;
    PyObject *part(Py_ssize_t i, PyObject *o) const {
        return kind ? ast::as_node(o)->f[kind->fields[i].slot] : parts[i];
    }
};

// The shape of `o`: 1 a node or a tuple, 0 anything else, -1 error.
int shape_of(const ast::Api *api, PyObject *o, Shape &s) {
    int k = record_kind(api, o);
    if (k >= 0) {
        s.qualname.reset(PyType_GetQualName(Py_TYPE(o)));
        if (!s.qualname) return -1;
        s.kind = &kKinds[k];
        s.n = s.kind->n;
        return 1;
    }
    if (PyTuple_CheckExact(o)) {
        s.parts = &PyTuple_GET_ITEM(o, 0);
        s.n = PyTuple_GET_SIZE(o);
        return 1;
    }
    return 0;
}

// The characters a shape adds around its parts.
long long own_length(const Shape &s) {
    if (!s.kind) return 2 + (s.n == 1 ? 1 : 0) + (s.n > 1 ? 2 * (s.n - 1) : 0);
    long long n = PyUnicode_GET_LENGTH(s.qualname.get()) + 2;
    for (int i = 0; i < s.kind->n; ++i) n += (i ? 2 : 0) + (long long)std::strlen(s.kind->fields[i].name) + 1;
    return n;
}

}  // namespace

PyObject *node_repr_length(const ast::Api *api, PyObject *root) {
    struct Frame {
        PyObject *o;
        Shape shape;
        Py_ssize_t i = 0;
        Count acc;
    };
    std::vector<Frame> stack;
    std::unordered_map<PyObject *, Count> memo;  // objects met at several places
    Ticker ticker;

    // 0: `len` holds o's length; 1: a frame was pushed; -1: error.
    auto enter = [&](PyObject *o, Count &len) -> int {
        if (Py_REFCNT(o) > 1) {
            auto it = memo.find(o);
            if (it != memo.end()) {
                len = it->second;
                return 0;
            }
        }
        Frame f{o};
        int r = shape_of(api, o, f.shape);
        if (r < 0) return -1;
        if (r == 0) {
            Ref text(PyObject_Repr(o));
            if (!text) return -1;
            len = Count(PyUnicode_GET_LENGTH(text.get()));
            return 0;
        }
        f.acc = Count(own_length(f.shape));
        stack.push_back(std::move(f));
        return 1;
    };

    Count len;
    int r = enter(root, len);
    if (r < 0) return nullptr;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.i < f.shape.n) {
            if (!ticker.tick()) return nullptr;
            r = enter(f.shape.part(f.i++, f.o), len);  // may push: `f` is not used after this
            if (r < 0 || (r == 0 && !stack.back().acc.add(len))) return nullptr;
            continue;
        }
        len = f.acc;
        if (Py_REFCNT(f.o) > 1) memo.emplace(f.o, len);
        stack.pop_back();
        if (!stack.empty() && !stack.back().acc.add(len)) return nullptr;
    }
    return len.to_py();
}

PyObject *node_repr_head(const ast::Api *api, PyObject *root, Py_ssize_t limit) {
    // What is left to write, last first: an object, or a text of its shape.
    struct Task {
        PyObject *o;       // an object to write, or NULL
        const char *text;  // else a literal
        Ref str;           // or a str
    };
    std::vector<Task> tasks;
    tasks.push_back({root, nullptr, Ref()});
    std::string out;
    Py_ssize_t chars = 0;
    auto put = [&](const char *s, Py_ssize_t n_bytes, Py_ssize_t n_chars) {
        out.append(s, std::size_t(n_bytes));
        chars += n_chars;
    };
    auto put_str = [&](PyObject *s) -> bool {
        Py_ssize_t size;
        const char *p = PyUnicode_AsUTF8AndSize(s, &size);
        if (!p) return false;
        put(p, size, PyUnicode_GET_LENGTH(s));
        return true;
    };
    while (!tasks.empty() && chars < limit) {
        Task t = std::move(tasks.back());
        tasks.pop_back();
        if (t.text) {
            put(t.text, Py_ssize_t(std::strlen(t.text)), Py_ssize_t(std::strlen(t.text)));
            continue;
        }
        if (t.str) {
            if (!put_str(t.str.get())) return nullptr;
            continue;
        }
        Shape s;
        int r = shape_of(api, t.o, s);
        if (r < 0) return nullptr;
        if (r == 0) {
            Ref text(PyObject_Repr(t.o));
            if (!text || !put_str(text.get())) return nullptr;
            continue;
        }
        // Pushed last part first.
        if (s.kind) {
            tasks.push_back({nullptr, ")", Ref()});
            for (Py_ssize_t i = s.n; i-- > 0;) {
                tasks.push_back({s.part(i, t.o), nullptr, Ref()});
                tasks.push_back({nullptr, "=", Ref()});
                tasks.push_back({nullptr, s.kind->fields[i].name, Ref()});
                if (i) tasks.push_back({nullptr, ", ", Ref()});
            }
            tasks.push_back({nullptr, "(", Ref()});
            tasks.push_back({nullptr, nullptr, std::move(s.qualname)});
        } else {
            tasks.push_back({nullptr, s.n == 1 ? ",)" : ")", Ref()});
            for (Py_ssize_t i = s.n; i-- > 0;) {
                tasks.push_back({s.parts[i], nullptr, Ref()});
                if (i) tasks.push_back({nullptr, ", ", Ref()});
            }
            tasks.push_back({nullptr, "(", Ref()});
        }
    }
    Ref text(PyUnicode_DecodeUTF8(out.data(), Py_ssize_t(out.size()), "surrogatepass"));
    if (!text || PyUnicode_GET_LENGTH(text.get()) <= limit) return text.release();
    return PyUnicode_Substring(text.get(), 0, limit);
}

}  // namespace morvane
