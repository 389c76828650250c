// Helpers of the Python side: attribute and method calls, the module's
// records, and models filled without their operations.
#include <string>

#include "bindings/constructive/tableau/objects.hpp"
#include "kit/binding.hpp"
#include "kit/containers.hpp"
#include "kit/ordered.hpp"
#include "kit/poll.hpp"

namespace morvane::tableau {

State S;

namespace {
Ticker ticker{1024};
}  // namespace

void tick() { check(ticker.tick()); }

nb::object attr(nb::handle o, PyObject *name) { return check(PyObject_GetAttr(o.ptr(), name)); }

void set_attr(nb::handle o, PyObject *name, nb::handle value) {
    check(PyObject_SetAttr(o.ptr(), name, value.ptr()) == 0);
}

nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args, PyObject *kwnames) {
    tick();
    PyObject *argv[6] = {self.ptr()};
    std::size_t n = 1;
    for (PyObject *a : args) argv[n++] = a;
    const std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_VectorcallMethod(name, argv, (n - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}


nb::object lookup(nb::handle mapping, nb::handle key) {
    tick();
    PyObject *v = containers::lookup(mapping.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return nb::steal(v);
}

nb::object members(nb::handle container) { return check(ordered::members(container.ptr())); }

nb::object new_world(std::size_t n) {
    nb::object id = check(PyLong_FromSize_t(n));
    nb::object name = check(PyUnicode_FromFormat("w%zu", n));
    return S.world({id.ptr(), name.ptr()});
}

nb::object new_node(nb::handle id, nb::handle sign, nb::handle formula, nb::handle formula_world, nb::handle rule,
                    nb::handle world) {
    nb::object sf = S.signed_formula({sign.ptr(), formula.ptr(), formula_world.ptr()});
    nb::object children = check(PyList_New(0));
    return S.node({id.ptr(), sf.ptr(), rule.ptr(), world.ptr(), children.ptr(), Py_False, Py_None});
}

nb::object new_state() {
    nb::object worlds = check(PyList_New(0)), rel = check(PyDict_New()), t = check(PyDict_New()),
               f = check(PyDict_New()), applied = check(PySet_New(nullptr));
    return S.state({worlds.ptr(), rel.ptr(), t.ptr(), f.ptr(), applied.ptr()});
}

bool plain_model_class() {
    PyObject *cls = PyDict_GetItemWithError(S.module_dict, S.names.model_class);
    if (!cls) {
        check(!PyErr_Occurred());
        return false;
    }
    if (cls != S.model_cls) return false;
    static PyObject *const *names[N_MODEL_METHODS] = {
        &S.names.init, &S.names.add_world, &S.names.add_relation, &S.names.closure, &S.names.monotonicity,
        &S.names.add_valuation, &S.names.accessible_worlds, &S.names.evaluate};
    for (int i = 0; i < N_MODEL_METHODS; ++i)
        if (attr(cls, *names[i]).ptr() != S.model_methods[i]) return false;
    return true;
}

nb::object fill_model(const std::vector<nb::object> &worlds, const std::vector<std::vector<std::uint32_t>> &succ,
                      const std::vector<std::vector<nb::object>> &valuations) {
    nb::object model = check(PyObject_CallNoArgs(S.model_cls));
    nb::list list;
    nb::dict rel, val;
    for (std::size_t w = 0; w < worlds.size(); ++w) {
        tick();
        list.append(worlds[w]);
        nb::object s = check(PySet_New(nullptr)), v = check(PySet_New(nullptr));
        for (std::uint32_t u : succ[w]) check(PySet_Add(s.ptr(), worlds[u].ptr()) == 0);
        for (const nb::object &f : valuations[w]) {
            tick();
            check(PySet_Add(v.ptr(), f.ptr()) == 0);
        }
        check(PyDict_SetItem(rel.ptr(), worlds[w].ptr(), s.ptr()) == 0);
        check(PyDict_SetItem(val.ptr(), worlds[w].ptr(), v.ptr()) == 0);
    }
    set_attr(model, S.names.worlds, list);
    set_attr(model, S.names.relations, rel);
    set_attr(model, S.names.valuations, val);
    return model;
}

}  // namespace morvane::tableau
