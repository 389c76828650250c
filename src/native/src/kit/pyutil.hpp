// Small CPython helpers shared by every module: argument type checks with
// the package's uniform messages, result checks, and owned references.
#pragma once

#include <Python.h>
#include <utility>

namespace morvane {

// Owned reference; releases on scope exit.
class Ref {
  public:
    Ref() = default;
    explicit Ref(PyObject *o) : p_(o) {}  // steals
    static Ref borrow(PyObject *o) { Py_XINCREF(o); return Ref(o); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref &operator=(Ref &&o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { Py_XDECREF(p_); }
    PyObject *get() const { return p_; }
    PyObject *release() { PyObject *o = p_; p_ = nullptr; return o; }
    void reset(PyObject *o = nullptr) { Py_XDECREF(p_); p_ = o; }
    explicit operator bool() const { return p_ != nullptr; }
  private:
    PyObject *p_ = nullptr;
};

// Name of an object's type, as `type(o).__name__` gives it (valid until the
// fourth call after it; the caller holds the interpreter lock).
const char *type_name(PyObject *o);

// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
inline void raise_arg_type(const char *param, const char *expected, PyObject *got) {
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 param, expected, type_name(got));
}

// Exact-type checks for parameters declared as dict / str / list; `none_ok`
// admits None (for parameters whose default is None).
inline bool check_exact(PyObject *o, PyTypeObject *tp, const char *param, const char *expected,
                        bool none_ok = false) {
    if (Py_IS_TYPE(o, tp) || (none_ok && o == Py_None)) return true;
    raise_arg_type(param, expected, o);
    return false;
}
inline bool check_dict(PyObject *o, const char *param, bool none_ok = false) {
    return check_exact(o, &PyDict_Type, param, "dict", none_ok);
}
inline bool check_str(PyObject *o, const char *param, bool none_ok = false) {
    return check_exact(o, &PyUnicode_Type, param, "str", none_ok);
}
inline bool check_list(PyObject *o, const char *param, bool none_ok = false) {
    return check_exact(o, &PyList_Type, param, "list", none_ok);
}
inline bool check_tuple(PyObject *o, const char *param, bool none_ok = false) {
    return check_exact(o, &PyTuple_Type, param, "tuple", none_ok);
}

// Result checks of the typed visitors: "Expected {type}, got {type name}".
// Each returns a new reference (or NULL with TypeError set).  None passes.
PyObject *expect_int(PyObject *value);   // numbers are converted with int()
bool expect_exact(PyObject *value, PyTypeObject *tp, const char *expected);  // None passes

// Values that native code gets back from Python code it calls (a method a
// caller may replace, a printer looked up at run time, an attribute of a
// record a caller may have rebuilt) are checked before their type is relied
// on.
//
// `value` (a new reference, taken over) when it is a str (a subclass too);
// otherwise NULL with TypeError "expected str from {what}, got {type name}".
// NULL, with an exception already set, passes through.
PyObject *expect_str(PyObject *value, const char *what);

// `first, second = value`: two new references in `out`, or false with the
// interpreter's exception for a value that does not unpack into two.
bool unpack_pair(PyObject *value, PyObject **out);

// The items of an iterable as a tuple that code run meanwhile cannot change
// (a tuple is returned itself, a list is copied): walks that call back into
// Python index it safely.  `message` is the TypeError for a value that is
// not iterable.  NULL with an exception set.
PyObject *snapshot(PyObject *iterable, const char *message);

// Integer parameter: any number, truncated toward zero, then raised to `min`.
// Sets TypeError naming int for anything else. Returns false on error.
bool int_param(PyObject *o, const char *param, long long min, long long *out);
// The same as a Python int (new reference), without an upper bound: the
// converted value, or `min` when it is smaller.  NULL with an exception set.
PyObject *int_number(PyObject *o, const char *param, long long min);

}  // namespace morvane
