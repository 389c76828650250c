// Plain text set in LaTeX: labels of proof renderings (rule names such as
// "R_Imp" or "F_Imp (w0 <= w1)") that must read in the typeset document as
// they read in the ASCII rendering.
#pragma once

#include <string>

namespace morvane {

// `s` (UTF-8) escaped for LaTeX text mode: the special characters become
// their text commands or escapes ("_" gives "\_"), "<=" becomes "$\le$",
// and "<", ">" and "|" their text-mode symbols.
std::string latex_text(const std::string &s);

}  // namespace morvane
