// Entry point of the extension module `drelvo`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "drelvo",
    "One interface over many hosted AI-model services.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_drelvo(void) { return PyModule_Create(&kModule); }
