// Drives the sequent prover's SAT solver from a test: reads commands on
// standard input and answers on standard output.
//
//   v N            make N more variables (numbered from 1 on, as in DIMACS)
//   c l1 .. lk 0   add a clause (DIMACS literals)
//   s a1 .. ak 0   solve under assumptions; prints "SAT" and the value (0/1)
//                  of every variable, or "UNSAT" and the core's literals
#include <iostream>
#include <string>
#include <vector>

#include "constructive/tornel/sat.hpp"

using morvane::tornel::sat::Lit;
using morvane::tornel::sat::Result;
using morvane::tornel::sat::Solver;

static Lit lit(long x) { return x > 0 ? Lit::pos(int(x - 1)) : Lit::neg(int(-x - 1)); }

int main() {
    Solver solver;
    std::string cmd;
    while (std::cin >> cmd) {
        if (cmd == "v") {
            long n;
            std::cin >> n;
            while (n-- > 0) solver.new_var();
            continue;
        }
        std::vector<Lit> lits;
        for (long x; std::cin >> x && x != 0;) lits.push_back(lit(x));
        if (cmd == "c") {
            solver.add_clause(lits);
            continue;
        }
        Result r = solver.solve(lits);
        if (r == Result::Sat) {
            std::cout << "SAT";
            for (std::size_t v = 0; v < solver.var_count(); ++v) std::cout << ' ' << int(solver.model(int(v)));
        } else {
            std::cout << "UNSAT";
            for (Lit p : solver.core()) std::cout << ' ' << (p.negative() ? -(p.var() + 1) : p.var() + 1);
        }
        std::cout << '\n';
    }
    return 0;
}
