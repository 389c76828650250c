/*
 * Keeps a table beside exact sets, from the set's address to a list of its members in order of
 * arrival. Adding and reading both get the entry from order_of, which on first use copies the
 * set's present iteration order; reading then has reconcile mend the list before it is copied out.
 * A weak reference made with the entry runs forget when the set dies, which removes the entry and
 * parks the weak reference until a later order_of call releases it.
 */
#include "kit/ordered.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/nothrow.hpp"

namespace morvane::ordered {

namespace {

struct Order {
    PyObject *weakref = nullptr;   // to the set; its callback drops the entry
    std::vector<PyObject *> items;  // strong references, in order
};

// Lives as long as the process: entries hold Python references, which must
// not be released after the interpreter is gone.
struct Registry {
    // The key is a bare address that holds no reference, so the table does not keep a set alive.
    // The entry must go when the set dies, or a new set at the same address would inherit its
    // order.
    std::unordered_map<PyObject *, Order> orders;
    // Weak references whose callback has run, released at the next call:
    // a callback must not free the reference it is called with.
    std::vector<PyObject *> spent;
} *g_registry = new Registry;

// Empties the caller's vector before dropping the references, since a Py_DECREF can run a
// finalizer that comes back into this code.
void release(std::vector<PyObject *> &items) {
    std::vector<PyObject *> old;
    old.swap(items);
    for (PyObject *o : old) Py_DECREF(o);
}

void flush_spent() {
    while (!g_registry->spent.empty()) {
        PyObject *w = g_registry->spent.back();
        g_registry->spent.pop_back();
        Py_DECREF(w);
    }
}

PyObject *forget(PyObject *key, PyObject * /*weakref*/) {
    auto it = g_registry->orders.find(static_cast<PyObject *>(PyLong_AsVoidPtr(key)));
    if (it != g_registry->orders.end()) {
        // The entry is moved out and erased before its items are released, so code run by their
        // finalizers finds the table already without it.
        Order order = std::move(it->second);
        g_registry->orders.erase(it);
        g_registry->spent.push_back(order.weakref);
        release(order.items);
    }
    Py_RETURN_NONE;
}

constexpr char kForgetting[] = " while forgetting the order of a set";
PyMethodDef g_forget = {"_forget_order", slot<forget, kForgetting>, METH_O, nullptr};

// The order of `set`, made from the set's own order when there is none.
Order *order_of(PyObject *set) {
    flush_spent();
    auto it = g_registry->orders.find(set);
    if (it != g_registry->orders.end()) return &it->second;
    PyObject *key = PyLong_FromVoidPtr(set);
    if (!key) return nullptr;
    // The address, as a Python int, becomes the function's self, which is how forget receives it
    // as its first argument.
    PyObject *callback = PyCFunction_New(&g_forget, key);
    Py_DECREF(key);
    if (!callback) return nullptr;
    PyObject *weakref = PyWeakref_NewRef(set, callback);
    Py_DECREF(callback);
    if (!weakref) return nullptr;
    Order order;
    order.weakref = weakref;
    PyObject *iter = PyObject_GetIter(set);
    if (!iter) {
        Py_DECREF(weakref);
        return nullptr;
    }
    while (PyObject *item = PyIter_Next(iter)) order.items.push_back(item);
    Py_DECREF(iter);
    if (PyErr_Occurred()) {
        release(order.items);
        Py_DECREF(weakref);
        return nullptr;
    }
    // The pointer stays valid when other sets are added, because unordered_map does not move its
    // elements on a rehash.
    return &g_registry->orders.emplace(set, std::move(order)).first->second;
}

// Brings the order in line with the set when members were added or removed
// behind our back.
bool reconcile(PyObject *set, Order &order) {
    // Equal sizes are not enough: with order [a, b, c] and set {a, c, d} both count 3, but b is
    // gone, so kept is [a, c] and the second pass appends d.
    bool same = std::size_t(PySet_GET_SIZE(set)) == order.items.size();
    std::vector<PyObject *> kept;
    for (PyObject *x : order.items) {
        int in = PySet_Contains(set, x);
        if (in < 0) return false;
        if (in) kept.push_back(x);
        else same = false;
    }
    if (same) return true;
    PyObject *known = PySet_New(nullptr);
    if (!known) return false;
    for (PyObject *x : kept)
        if (PySet_Add(known, x) < 0) {
            Py_DECREF(known);
            return false;
        }
    std::vector<PyObject *> items;
    for (PyObject *x : kept) items.push_back(Py_NewRef(x));
    PyObject *iter = PyObject_GetIter(set);
    PyObject *item = nullptr;
    while (iter && (item = PyIter_Next(iter))) {
        int in = PySet_Contains(known, item);
        if (in < 0) break;
        if (in) Py_DECREF(item);
        else items.push_back(item);
        item = nullptr;
    }
    // Non-null only when the membership test failed and broke the loop; otherwise the reference
    // went to items or was dropped.
    Py_XDECREF(item);
    Py_XDECREF(iter);
    Py_DECREF(known);
    if (PyErr_Occurred()) {
        release(items);
        return false;
    }
    release(order.items);
    order.items = std::move(items);
    return true;
}

}  // namespace

int add(PyObject *container, PyObject *item) {
    if (!PySet_CheckExact(container)) {
        PyObject *r = PyObject_CallMethod(container, "add", "O", item);
        if (!r) return -1;
        Py_DECREF(r);
        return 0;
    }
    int in = PySet_Contains(container, item);
    if (in != 0) return in < 0 ? -1 : 0;
    Order *order = order_of(container);
    // order_of must come before PySet_Add: a list first made here copies the set without the new
    // item, which would otherwise be listed twice.
    if (!order || PySet_Add(container, item) < 0) return -1;
    order->items.push_back(Py_NewRef(item));
    return 0;
}

PyObject *new_set(PyObject *iterable) {
    PyObject *set = PySet_New(nullptr);
    if (!set) return nullptr;
    if (!iterable) return set;
    PyObject *iter = PyObject_GetIter(iterable);
    if (!iter) {
        Py_DECREF(set);
        return nullptr;
    }
    while (PyObject *item = PyIter_Next(iter)) {
        int rc = add(set, item);
        Py_DECREF(item);
        if (rc < 0) break;
    }
    Py_DECREF(iter);
    // Catches both a failed add and an iterator that stopped on an error, as PyIter_Next returns
    // null for that and for a normal end.
    if (PyErr_Occurred()) {
        Py_DECREF(set);
        return nullptr;
    }
    return set;
}

PyObject *members(PyObject *container) {
    if (!PySet_CheckExact(container)) return PySequence_List(container);
    Order *order = order_of(container);
    if (!order || !reconcile(container, *order)) return nullptr;
    PyObject *list = PyList_New(Py_ssize_t(order->items.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < order->items.size(); ++i)
        PyList_SET_ITEM(list, Py_ssize_t(i), Py_NewRef(order->items[i]));
    return list;
}

}  // namespace morvane::ordered
