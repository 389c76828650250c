// The C-level face a module offers other modules: a table of pointers
// (`struct Api`, whose first member is `int version`) in the capsule
// `<module>._C_API`.
//
//   // in the module that offers it
//   static Api api{API_VERSION, ...};
//   morvane::export_api(m.ptr(), "morvane.core.ast._C_API", &api);
//
//   // in a module that uses it, while it initialises
//   const Api *ast = morvane::import_api<Api>("morvane.core.ast", "morvane.core.ast._C_API", API_VERSION);
#pragma once

#include <Python.h>

namespace morvane {

// Adds the capsule `capsule_name` (a string that lives as long as the
// process) holding `api` to `module` as `_C_API`.  False with an exception set.
inline bool export_api(PyObject *module, const char *capsule_name, void *api) {
    PyObject *capsule = PyCapsule_New(api, capsule_name, nullptr);
    if (!capsule) return false;
    int rc = PyModule_AddObjectRef(module, "_C_API", capsule);
    Py_DECREF(capsule);
    return rc == 0;
}

// Imports `module`, then its capsule, and checks the table's version.
// NULL with an exception set (ImportError for a version mismatch).
template <class Api>
const Api *import_api(const char *module, const char *capsule_name, int version) {
    // The capsule lookup imports only the top-level package and walks
    // attributes from there: the module itself must be imported first.
    PyObject *mod = PyImport_ImportModule(module);
    if (!mod) return nullptr;
    Py_DECREF(mod);
    auto *api = static_cast<const Api *>(PyCapsule_Import(capsule_name, 0));
    if (api && api->version != version) {
        PyErr_Format(PyExc_ImportError, "%s offers C API version %d, this module was built for version %d",
                     module, api->version, version);
        return nullptr;
    }
    return api;
}

}  // namespace morvane
