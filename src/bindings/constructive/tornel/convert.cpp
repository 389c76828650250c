#include "bindings/constructive/tornel/convert.hpp"

#include "kit/memory.hpp"

namespace nb = nanobind;

namespace morvane::tornel {

Interned intern_sequent(Interner &in, nb::handle seq) {
    Interned s;
    nb::object ants = getattr(seq, S.names.antecedents);
    nb::object it = check(PyObject_GetIter(ants.ptr()));
    while (PyObject *a = PyIter_Next(it.ptr())) s.keep.push_back(nb::steal(a));
    if (PyErr_Occurred()) throw nb::python_error();
    s.keep.push_back(getattr(seq, S.names.succedent));
    for (std::size_t i = 0; i + 1 < s.keep.size(); ++i) s.ants.push_back(in.intern(s.keep[i].ptr()));
    s.goal = in.intern(s.keep.back().ptr());
    return s;
}

nb::object ids_tuple(Interner &in, const std::vector<Id> &ids, std::size_t from) {
    // The objects are made first: making them may let other threads run,
    // which must never meet a tuple with empty slots.
    for (std::size_t i = from; i < ids.size(); ++i) in.object(ids[i]);
    nb::object t = check(PyTuple_New(Py_ssize_t(ids.size() - from)));
    for (std::size_t i = from; i < ids.size(); ++i) {
        PyObject *o = in.object(ids[i]);
        Py_INCREF(o);
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i - from), o);
    }
    return t;
}

nb::object premise_sequent(Interner &in, std::span<const Id> ants, Id goal, Rule rule,
                           std::uint32_t pos, int k, std::vector<Id> &scratch) {
    scratch.clear();
    Id g = premise_of(in.table, ants, goal, rule, pos, k, scratch);
    nb::object t = ids_tuple(in, scratch);
    return new_sequent(t.ptr(), in.object(g));
}

namespace {

// Turns the steps of a proof into proof nodes.  A step that stands for
// several equal subproofs becomes one node object, shared by its parents.
class ProofBuilder {
  public:
    ProofBuilder(Interner &in, const Search &search) : in_(in), search_(search), nodes_(search.steps().size()) {}

    // The node of step `index`, which derives `seq` (ants => goal).
    nb::object build(std::int32_t index, nb::handle seq, std::span<const Id> ants, Id goal) {
        auto &cached = nodes_[std::size_t(index)];
        if (cached) return nb::borrow(cached.get());
        stack_check();
        check(ticker_.tick());
        const Step &step = search_.steps()[std::size_t(index)];
        const int count = rule_premise_count(step.rule);
        nb::object made[2];  // the premises' nodes, made before their tuple (see ids_tuple)
        std::vector<Id> sub;
        for (int k = 0; k < count; ++k) {
            sub.clear();
            Id g = premise_of(in_.table, ants, goal, step.rule, step.pos, k, sub);
            nb::object node;
            if (auto &known = nodes_[std::size_t(step.premise[k])]) {
                node = nb::borrow(known.get());
            } else {
                nb::object ants = ids_tuple(in_, sub);
                nb::object sub_seq = new_sequent(ants.ptr(), in_.object(g));
                untrack(ants);
                untrack(sub_seq);
                node = build(step.premise[k], sub_seq, sub, g);
            }
            made[k] = std::move(node);
        }
        nb::object premises = check(PyTuple_New(count));
        for (int k = 0; k < count; ++k) PyTuple_SET_ITEM(premises.ptr(), k, made[k].release().ptr());
        nb::object node = new_node(seq.ptr(), S.labels[step.rule], premises.ptr());
        untrack(premises);
        untrack(node);
        cached = morvane::Ref::borrow(node.ptr());
        return node;
    }

  private:
    // The proof's tuples, sequents and nodes are frozen records over
    // formulas and other such records: they can be part of no reference
    // cycle, so, like the interpreter's own immutable containers, they need
    // not be watched by the cyclic collector.  Left tracked, a huge proof
    // costs one collection pass over all its objects soon after it is made.
    static void untrack(nb::handle o) {
        if (PyObject_IS_GC(o.ptr())) PyObject_GC_UnTrack(o.ptr());
    }

    Interner &in_;
    const Search &search_;
    std::vector<morvane::Ref> nodes_;
    morvane::Ticker ticker_{options::kBuildTick};
};

}  // namespace

nb::object proof_nodes(Interner &in, const Search &search, nb::handle seq, const Interned &s) {
    return ProofBuilder(in, search).build(search.root(), seq, s.ants, s.goal);
}

}  // namespace morvane::tornel
