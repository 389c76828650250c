// The lines of a text rendering or report (proof trees, results, models),
// gathered as UTF-8 in C++ and joined into one str at the end.
//
// The text is watched as it grows: once it passes a size worth a look, the
// whole text is measured when the caller can tell its length in advance
// (`measure`: a proof whose equal subproofs are one object can stand for a
// text far longer than memory), or else checked as it doubles; MemoryError
// names the text when it would not fit.
//
//   Lines out("the text of this report");
//   out.add("=== Proof ===");
//   out.add_str(printed, "to_string");  // a Python str
//   return out.join();             // "\n".join(lines)
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>
#include <vector>

namespace morvane {

namespace nb = nanobind;

class Lines {
  public:
    // `what` names the text in MemoryError ("the ASCII text of this proof").
    explicit Lines(const char *what) : what_(what) {}

    // The length of the whole text, asked once the lines pass a size worth a
    // look; without it the text is checked each time it doubles.
    std::function<double()> measure;

    // Each throws nb::python_error (MemoryError) when the text would not fit.
    void add(std::string line);
    // A str that `from` gave (TypeError "expected str from {from}, ..." for
    // anything else).
    void add_str(nb::handle str, const char *from);

    std::size_t size() const { return lines_.size(); }
    const std::vector<std::string> &lines() const { return lines_; }
    // The lines joined with single line feeds, as a str.
    nb::object join() const;

  private:
    const char *what_;
    std::vector<std::string> lines_;
    std::size_t chars_ = 0;
    std::size_t next_look_ = 0;  // 0: at the first size worth a look
    bool measured_ = false;
};

}  // namespace morvane
