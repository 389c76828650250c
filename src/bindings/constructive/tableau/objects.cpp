// The helpers of the module's files: attribute and method calls, and the
// module's records made without running their interpreted constructors.
#include "bindings/constructive/tableau/objects.hpp"

#include "constructive/tableau/options.hpp"
#include "kit/binding.hpp"
#include "kit/ordered.hpp"
#include "kit/poll.hpp"

namespace morvane::tableau {

// The pointers in it start out null, so the helpers below that go through S (new_world, new_node,
// new_state) work only after the module has bound its classes at load time.
State S;

namespace {
// One counter for all callers of tick(), call_method and lookup; the tree walks in render.cpp make
// a Ticker of their own instead.
Ticker ticker{options::kObjectTick};
}  // namespace

void tick() { check(ticker.tick()); }

void set_attr(nb::handle o, PyObject *name, nb::handle value) {
    check(PyObject_SetAttr(o.ptr(), name, value.ptr()) == 0);
}

nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args, PyObject *kwnames) {
    tick();
    return py::call_method(self, name, args, kwnames);
}

nb::object lookup(nb::handle mapping, nb::handle key) {
    tick();
    return py::lookup(mapping, key);
}

nb::object members(nb::handle container) { return check(ordered::members(container.ptr())); }

nb::object new_world(std::size_t n) {
    nb::object id = check(PyLong_FromSize_t(n));
    nb::object name = check(PyUnicode_FromFormat("w%zu", n));
    // For n = 3 the record gets the int 3 and the text "w3".
    return S.world({id.ptr(), name.ptr()});
}

nb::object new_node(nb::handle id, nb::handle sign, nb::handle formula, nb::handle formula_world, nb::handle rule,
                    nb::handle world) {
    nb::object sf = S.signed_formula({sign.ptr(), formula.ptr(), formula_world.ptr()});
    nb::object children = check(PyList_New(0));
    // The children list is made anew for each node, as nodes sharing one list would share their
    // children.
    return S.node({id.ptr(), sf.ptr(), rule.ptr(), world.ptr(), children.ptr(), Py_False, Py_None});
}

nb::object new_state() {
    nb::object worlds = check(PyList_New(0)), rel = check(PyDict_New()), t = check(PyDict_New()),
               f = check(PyDict_New()), applied = check(PySet_New(nullptr));
    // Each container is a new object too, so changing one state cannot show in another.
    return S.state({worlds.ptr(), rel.ptr(), t.ptr(), f.ptr(), applied.ptr()});
}

}  // namespace morvane::tableau
