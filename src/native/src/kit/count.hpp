// Non-negative counts that stay machine integers while they fit and become
// Python ints when they do not (sizes and weights of shared formula DAGs
// grow exponentially in their depth).
#pragma once

#include <Python.h>

namespace morvane {

class Count {
  public:
    Count() = default;
    explicit Count(long long v) : v_(v) {}
    Count(const Count &o) : v_(o.v_), big_(Py_XNewRef(o.big_)) {}
    Count &operator=(const Count &o) {
        if (this != &o) {
            Py_XSETREF(big_, Py_XNewRef(o.big_));
            v_ = o.v_;
        }
        return *this;
    }
    ~Count() { Py_XDECREF(big_); }

    // Each returns false with an exception set on failure.
    bool add(const Count &o) {
        long long r;
        if (!big_ && !o.big_ && !__builtin_add_overflow(v_, o.v_, &r)) {
            v_ = r;
            return true;
        }
        return big_op(o, PyNumber_Add);
    }
    bool mul(const Count &o) {
        long long r;
        if (!big_ && !o.big_ && !__builtin_mul_overflow(v_, o.v_, &r)) {
            v_ = r;
            return true;
        }
        return big_op(o, PyNumber_Multiply);
    }

    // A new Python int, or NULL.
    PyObject *to_py() const { return big_ ? Py_NewRef(big_) : PyLong_FromLongLong(v_); }

  private:
    bool big_op(const Count &o, PyObject *(*op)(PyObject *, PyObject *)) {
        PyObject *a = to_py();
        PyObject *b = a ? o.to_py() : nullptr;
        PyObject *r = b ? op(a, b) : nullptr;
        Py_XDECREF(a);
        Py_XDECREF(b);
        if (!r) return false;
        Py_XSETREF(big_, r);
        return true;
    }

    long long v_ = 0;
    PyObject *big_ = nullptr;
};

}  // namespace morvane
