/*
 * Escapes plain text for LaTeX in one left-to-right pass that writes to a separate string, so the
 * backslashes and braces it inserts are not escaped again.
 */
#include "kit/latex.hpp"

namespace morvane {

std::string latex_text(const std::string &s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '\\': out += "\\textbackslash{}"; break;
            case '~': out += "\\textasciitilde{}"; break;
            case '^': out += "\\textasciicircum{}"; break;
            case '|': out += "\\textbar{}"; break;
            case '>': out += "\\textgreater{}"; break;
            case '<':
                // The pair is consumed together: the extra step skips the '=', so "w0 <= w1" gives
                // "w0 $\le$ w1". A '<' that ends the string fails the bounds test.
                if (i + 1 < s.size() && s[i + 1] == '=') {
                    out += "$\\le$";
                    ++i;
                } else {
                    out += "\\textless{}";
                }
                break;
            case '_': case '%': case '&': case '#': case '$': case '{': case '}':
                out += '\\';
                out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace morvane
