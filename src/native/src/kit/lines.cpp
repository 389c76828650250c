/*
 * Gathers lines and joins them into one str, watching the size on the way. Each add counts the
 * line and its line feed in chars_, and looks at memory once that count passes next_look_.
 */
#include "kit/lines.hpp"

#include "kit/binding.hpp"
#include "kit/memory.hpp"
#include "kit/nothrow.hpp"
#include "kit/pycall.hpp"

namespace morvane {

void Lines::add(std::string line) {
    chars_ += line.size() + 1;
    lines_.push_back(std::move(line));
    if (next_look_ == 0) next_look_ = kSmallRequest;
    if (chars_ <= next_look_) return;
    if (measure && !measured_) {
        measured_ = true;
        double n = measure();
        if (!text_fits(n, what_)) throw nb::python_error();
        lines_.reserve(lines_.size() + std::size_t(n / 64));
        next_look_ = ~std::size_t(0);  // the whole text fits
        return;
    }
    // Doubling keeps the looks few: after one at 17 MiB the next comes past 34 MiB.
    next_look_ = 2 * chars_;
    // The lines, their joined copy and the str made of it.
    if (!memory_fits(3.0 * double(chars_))) {
        raise_does_not_fit(what_);
        throw nb::python_error();
    }
}

void Lines::add_str(nb::handle str, const char *from) { add(py::utf8(str, from)); }

nb::object Lines::join() const {
    std::string out;
    // chars_ counts a feed for the last line too, so this room suffices.
    out.reserve(chars_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += '\n';
        out += lines_[i];
    }
    return check(PyUnicode_DecodeUTF8(out.data(), Py_ssize_t(out.size()), nullptr));
}

}  // namespace morvane
