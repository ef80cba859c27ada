// The tracing methods of `Model`: `trace` and `trace_audited` give a new
// model behind the cache-probe layer with a store of its own; the queries
// read or empty that store.
#pragma once

#include "python/heap_class.hpp"
#include "python/model_class.hpp"

namespace drelvo::python {

extern const MethodDef<ModelClass> kTrace;
extern const MethodDef<ModelClass> kTraceAudited;
extern const MethodDef<ModelClass> kTraceAggregate;
extern const MethodDef<ModelClass> kTraceSessionChain;
extern const MethodDef<ModelClass> kTraceExportJsonl;
extern const MethodDef<ModelClass> kTraceClear;

}  // namespace drelvo::python
