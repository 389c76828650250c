// C++ exceptions at the edge of the interpreter, and results too large to
// build.
//
// No C++ exception may leave a function the interpreter calls: a type slot
// (repr, hash, comparison, construction, deallocation), a getter, a method
// of a method table or of kit/method, a capsule function another module
// calls, a callback.  Each runs its body through `no_throw`, which turns an
// exception into the Python one: std::bad_alloc (or a container asked for
// more than it can hold) into MemoryError saying where memory ran out, a
// pending Python error carried as nanobind's python_error back into that
// error, anything else into SystemError.
//
//   constexpr char kRepr[] = " while getting the repr of a node";
//   PyType_Slot slots[] = {{Py_tp_repr, (void *)slot<node_repr, kRepr>}, ...};
//
//   return no_throw(" in prefix unification", nullptr, [&] { ... });
//
// A text whose length can be known before it is built (the rendering of a
// formula DAG can be astronomically long) is measured first: `text_fits`
// raises MemoryError naming the text and its length when it would not fit;
// one whose length cannot be known is watched as it grows (`TextWatch`).
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>

#include "kit/memory.hpp"

namespace morvane {

// Sets the Python exception for the C++ exception being handled; call it
// only from a catch block.  `where` continues "out of memory" (" while
// printing a formula"); it may be empty.
void set_cpp_error(const char *where) noexcept;

// f(), or `failed` with the Python exception set when f throws.
template <class R, class F>
R no_throw(const char *where, R failed, F &&f) noexcept {
    try {
        return f();
    } catch (...) {
        set_cpp_error(where);
        return failed;
    }
}

// The same for a body without a result (deallocation, traversal): the
// exception is reported as unraisable, since such slots cannot raise.
template <class F>
void no_throw_void(const char *where, F &&f) noexcept {
    try {
        f();
    } catch (...) {
        set_cpp_error(where);
        PyErr_WriteUnraisable(nullptr);
    }
}

// `slot<F, where>`: the function F (a type slot, getter, method or capsule
// function written in plain C++) behind `no_throw`, for the tables the
// interpreter or another module calls through.  On an exception it returns
// NULL (pointer results) or -1 (integer results), or reports it as
// unraisable (no result).  `where` names a character array with static
// storage: `constexpr char kWhere[] = " while hashing a node";`.
template <auto F, const char *Where>
struct Slot;

template <class R, class... A, R (*F)(A...), const char *Where>
struct Slot<F, Where> {
    static R call(A... a) noexcept {
        if constexpr (std::is_void_v<R>) {
            no_throw_void(Where, [&] { F(a...); });
        } else {
            constexpr R failed = [] {
                if constexpr (std::is_pointer_v<R>) return R(nullptr);
                else return R(-1);
            }();
            return no_throw(Where, failed, [&] { return F(a...); });
        }
    }
};

template <auto F, const char *Where>
inline constexpr auto slot = &Slot<F, Where>::call;

// MemoryError "{what} does not fit in memory"; returns NULL.
PyObject *raise_does_not_fit(const char *what);

// Whether a text of `chars` characters (a possibly astronomical count, as a
// double) can be built: the string and its copy as a Python str must fit
// in the memory left.  False with MemoryError "{what} ({chars} characters)
// does not fit in memory" set otherwise.
bool text_fits(double chars, const char *what);

// For a text whose length cannot be known before it is built (parts of it
// come from methods a subclass may replace): `grown(size)` as it grows.  At
// every doubling past a size worth a look it checks that the text can
// double again and then be copied into a str; false with MemoryError "{what}
// does not fit in memory" set when it cannot.
class TextWatch {
  public:
    explicit TextWatch(const char *what) : what_(what) {}
    bool grown(std::size_t size) {
        if (size <= next_) return true;
        next_ = 2 * size;
        if (memory_fits(3.0 * double(size))) return true;
        raise_does_not_fit(what_);
        return false;
    }

  private:
    const char *what_;
    std::size_t next_ = kSmallRequest;
};

// Makes nanobind turn std::bad_alloc (and a container asked for more than it
// can hold) into MemoryError with a message of the package's own instead of
// the exception's bare name.  Called by every module as it loads; the
// translators are shared by all modules of the domain.
void translate_memory_errors();

}  // namespace morvane
