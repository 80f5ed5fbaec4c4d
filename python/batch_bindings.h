#pragma once
// Adds the batch functions (batch_plan, batch_run_item, batch_summary, ...) to the
// _tolvex module.

#include <pybind11/pybind11.h>

void bindBatch(pybind11::module_& m);
