#include "bindings/constructive/tornel/steps.hpp"

#include <initializer_list>
#include <memory>

#include "bindings/constructive/tornel/convert.hpp"
#include "bindings/constructive/tornel/prover.hpp"
#include "kit/thread_slot.hpp"

namespace nb = nanobind;

namespace morvane::tornel {

namespace {

// The formulas of the outermost step-by-step search running on this thread:
// the nested steps (an overriding `_search` calls back into the native one
// for every premise) share it, so each premise's formulas, which it made,
// are found again at once instead of being interned anew at every level.
// (A thread-specific slot, made when the module loads: kit/thread_slot.hpp.)
morvane::ThreadSlot t_steps;

}  // namespace

void steps_ready() { t_steps.ready(); }

nb::object search_step(nb::handle self, nb::handle seq) {
    // The native step and an overriding `_search` call each other once per
    // level of the search: the stack decides how deep that may go.
    stack_check();
    auto *shared = static_cast<Interner *>(t_steps.get());
    std::unique_ptr<Interner> own;
    if (!shared) own = std::make_unique<Interner>();
    Interner &in = shared ? *shared : *own;
    struct Scope {
        bool outer;
        // A slot that cannot be set leaves every step its own formulas.
        explicit Scope(Interner *in, bool first) : outer(first && t_steps.set(in)) {}
        ~Scope() {
            if (outer) t_steps.set(nullptr);
        }
    } scope(&in, shared == nullptr);
    Interned s = intern_sequent(in, seq);
    std::vector<Id> scratch;
    auto sub = [&](Rule rule, std::uint32_t pos, int k) {
        return call_search(self, premise_sequent(in, s.ants, s.goal, rule, pos, k, scratch));
    };
    auto node = [&](Rule rule, std::initializer_list<nb::handle> premises) {
        nb::object t = check(PyTuple_New(Py_ssize_t(premises.size())));
        Py_ssize_t i = 0;
        for (nb::handle p : premises) PyTuple_SET_ITEM(t.ptr(), i++, p.inc_ref().ptr());
        return new_node(seq.ptr(), S.labels[rule], t.ptr());
    };

    const Decision d = choose_rule(in.table, s.ants, s.goal);
    if (d.rule != N_RULES) {
        switch (rule_premise_count(d.rule)) {
            case 0: return node(d.rule, {});
            case 1: {
                nb::object p = sub(d.rule, d.pos, 0);
                return p.is_none() ? p : node(d.rule, {p});
            }
            default: {
                nb::object p0 = sub(d.rule, d.pos, 0);
                if (p0.is_none()) return p0;
                nb::object p1 = sub(d.rule, d.pos, 1);
                return p1.is_none() ? p1 : node(d.rule, {p0, p1});
            }
        }
    }
    if (in.table[s.goal].shape == Shape::Or) {
        for (Rule r : {R_OR1, R_OR2}) {
            nb::object p = sub(r, 0, 0);
            if (!p.is_none()) return node(r, {p});
        }
    }
    for (std::size_t i = 0; i < s.ants.size(); ++i) {
        if (!is_imp_imp(in.table, s.ants[i])) continue;
        nb::object p0 = sub(L_IMP_IMP, std::uint32_t(i), 0);
        if (p0.is_none()) continue;
        nb::object p1 = sub(L_IMP_IMP, std::uint32_t(i), 1);
        if (!p1.is_none()) return node(L_IMP_IMP, {p0, p1});
    }
    return nb::none();
}

}  // namespace morvane::tornel
