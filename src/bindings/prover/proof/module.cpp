// morvane.prover.proof: the proof objects of the classical engine.
//
// `ProofStep` is one clause of a refutation: its number, the rule that made
// it ("axiom", "negated_goal", "definition", "resolution", "factoring"), the
// numbers of the steps it was made from and the clause's text.  `ProofDAG`
// holds the steps of one refutation, parents before children, the empty
// clause last.  Both are frozen data classes; their dictionaries and texts
// are rendered in render.cpp.
#include <nanobind/nanobind.h>

#include "bindings/prover/proof/render.hpp"
#include "kit/binding.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
using namespace morvane::proof;
using morvane::check;

namespace {

constexpr const char *kModuleName = "morvane.prover.proof";

}  // namespace

NB_MODULE(proof, m) {
    morvane::translate_memory_errors();
    m.doc() = "Proof objects of the classical first-order engine.";
    nb::object int_type = nb::borrow((PyObject *)&PyLong_Type);
    nb::object str_type = nb::borrow((PyObject *)&PyUnicode_Type);
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object ellipsis = nb::borrow(Py_Ellipsis);
    records::DataclassOptions frozen;
    frozen.frozen = true;
    {
        nb::dict ns;
        ns["to_dict"] = records::documented_method(
            "ProofStep", "to_dict",
            "A new dict with the keys \"id\", \"rule\", \"parents\" (a new list) and \"clause\", in this order.",
            &step_to_dict, "self"_a);
        ns["to_string"] = records::documented_method(
            "ProofStep", "to_string",
            "The step's line: \"[id] clause (rule)\", with \" from p1, p2\" before the closing parenthesis when "
            "it has parents.",
            &step_to_string, "self"_a);
        ns["__str__"] = records::documented_method(
            "ProofStep", "__str__", "The step's line (to_string()).",
            [](nb::handle self) { return self.attr("to_string")(); }, "self"_a);
        m.attr("ProofStep") = records::make_dataclass(
            kModuleName, "ProofStep",
            "One clause of a refutation: its number, the rule that made it, the numbers of its parents and its "
            "text.",
            {{"id", int_type},
             {"rule", str_type},
             {"parents", tuple_type[nb::make_tuple(int_type, ellipsis)]},
             {"clause", str_type}},
            ns, frozen);
    }
    {
        nb::dict ns;
        ns["to_dict"] = records::documented_method(
            "ProofDAG", "to_dict",
            "A new dict with the keys \"steps\" (a new list of each step's to_dict(), in order) and \"root\".",
            &dag_to_dict, "self"_a);
        ns["to_string"] = records::documented_method(
            "ProofDAG", "to_string",
            "The refutation's text: a title line giving the number of steps, then each step's to_string() "
            "indented by two spaces, one per line.",
            &dag_to_string, "self"_a);
        ns["__str__"] = records::documented_method(
            "ProofDAG", "__str__", "The refutation's text (to_string()).",
            [](nb::handle self) { return self.attr("to_string")(); }, "self"_a);
        m.attr("ProofDAG") = records::make_dataclass(
            kModuleName, "ProofDAG",
            "A refutation found by the classical engine: its steps, parents before children, and the number of "
            "the step that derived the empty clause (`root`).",
            {{"steps", tuple_type[nb::make_tuple(m.attr("ProofStep"), ellipsis)], nb::tuple()},
             {"root", check(PyNumber_Or(int_type.ptr(), (PyObject *)Py_TYPE(Py_None))), nb::none()}},
            ns, frozen);
    }
    nb::list all;
    for (const char *n : {"ProofStep", "ProofDAG"}) all.append(n);
    m.attr("__all__") = all;
}
