/*
 * Turns C++ exceptions into Python ones by two routes, and refuses texts too large to build.
 * set_cpp_error serves code that catches exceptions itself, while translate is registered with
 * nanobind for functions bound through it. Both report bad_alloc and length_error as MemoryError.
 */
#include "kit/nothrow.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "kit/memory.hpp"

namespace morvane {

void set_cpp_error(const char *where) noexcept {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight this would
        // terminate the process. The specific handlers must precede std::exception, their base.
        throw;
    } catch (nanobind::python_error &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_Format(PyExc_MemoryError, "out of memory%s", where);
    } catch (const std::length_error &) {
        PyErr_Format(PyExc_MemoryError, "out of memory%s", where);
    } catch (const std::exception &e) {
        PyErr_Format(PyExc_SystemError, "internal error%s: %s", where, e.what());
    } catch (...) {
        PyErr_Format(PyExc_SystemError, "internal error%s", where);
    }
}

PyObject *raise_does_not_fit(const char *what) {
    PyErr_Format(PyExc_MemoryError, "%s does not fit in memory", what);
    return nullptr;
}

bool text_fits(double chars, const char *what) {
    // The buffer and the str made of it, one byte a character at least.
    if (chars <= double(PY_SSIZE_T_MAX) && memory_fits(2 * chars)) return true;
    char number[64];
    // Infinity and NaN print as "too many"; snprintf cuts longer numbers to 63 characters.
    if (std::isfinite(chars)) std::snprintf(number, sizeof number, "%.0f", chars);
    else std::snprintf(number, sizeof number, "too many");
    PyErr_Format(PyExc_MemoryError, "%s (%s characters) does not fit in memory", what, number);
    return false;
}

namespace {

// Exceptions of other types escape from here, which lets nanobind try its next translator.
void translate(const std::exception_ptr &p, void *) {
    try {
        std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
        PyErr_SetString(PyExc_MemoryError, "out of memory: the data this call works on does not fit in memory");
    } catch (const std::length_error &) {
        PyErr_SetString(PyExc_MemoryError, "out of memory: the data this call works on does not fit in memory");
    }
}

}  // namespace

void translate_memory_errors() { nanobind::register_exception_translator(translate); }

}  // namespace morvane
