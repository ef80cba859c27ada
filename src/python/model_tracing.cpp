#include "python/model_tracing.hpp"

#include <memory>
#include <string>

#include "core/trace/trace_filter.hpp"
#include "core/trace/trace_store.hpp"
#include "core/trace/traced_model.hpp"
#include "python/json_arguments.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

core::TraceStore& traced_store(const ModelContents& self) {
  if (!self.trace_store) throw CoreError::invalid_argument("model is not traced; call trace() first");
  return *self.trace_store;
}

PyRef traced_copy(const ModelContents& self, std::optional<bool> strict) {
  auto store = std::make_shared<core::TraceStore>();
  auto traced = std::make_shared<core::TracedModel>(self.model, store);
  if (strict) traced->audit_with_rules(*strict);
  return new_model(std::move(traced), std::move(store));
}

PyRef trace(ModelContents& self, Call&) { return traced_copy(self, std::nullopt); }

PyRef trace_audited(ModelContents& self, Call& call) { return traced_copy(self, call.boolean(0, false)); }

PyRef trace_aggregate(ModelContents& self, Call& call) {
  const std::optional<std::string> filter_text = call.optional_str(0);
  core::TraceStore& store = traced_store(self);
  core::TraceFilter filter;
  if (filter_text) filter = read_json_text<core::TraceFilter>(*filter_text, CoreError::invalid_argument, "invalid filter: ");
  const auto stats = store.aggregate(filter);
  try {
    return py_str(core::serialize_trace_stats_list(stats));
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize: ") + e.what());
  }
}

PyRef trace_session_chain(ModelContents& self, Call& call) {
  const std::string session_id = call.str(0);
  const auto view = traced_store(self).session_chain(session_id);
  if (!view) throw CoreError::other("unknown session");
  try {
    return py_str(core::serialize_session_chain_view(*view));
  } catch (const std::exception& e) {
    throw CoreError::json_parse(std::string("serialize: ") + e.what());
  }
}

PyRef trace_export_jsonl(ModelContents& self, Call&) {
  core::TraceStore& store = traced_store(self);
  try {
    return py_str(store.export_jsonl());
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw CoreError::other(std::string("export: ") + e.what());
  }
}

PyRef trace_clear(ModelContents& self, Call&) {
  if (self.trace_store) self.trace_store->clear();
  return py_none();
}

}  // namespace

constexpr MethodDef<ModelClass> kTrace{
    "trace",
    "trace($self)\n--\n\n"
    "Wrap this model in a cache-probe layer (RFC-0015) WITHOUT an\n"
    "auditor (records fingerprints only; verdicts stay None).",
    trace};

constexpr MethodDef<ModelClass> kTraceAudited{
    "trace_audited",
    "trace_audited($self, strict=False)\n--\n\n"
    "Wrap this model in a probe layer with the built-in rules auditor.\n"
    "`strict=True` = strict mode (self-hosted single instance);\n"
    "`strict=False` = shared mode (safe default).",
    trace_audited};

constexpr MethodDef<ModelClass> kTraceAggregate{
    "trace_aggregate",
    "trace_aggregate($self, filter_json=None)\n--\n\n"
    "Aggregated probe statistics (RFC-0015 §5.3), filtered by an optional\n"
    "JSON `TraceFilter`. Returns a JSON `TraceStats[]` string.",
    trace_aggregate};

constexpr MethodDef<ModelClass> kTraceSessionChain{
    "trace_session_chain",
    "trace_session_chain($self, session_id)\n--\n\n"
    "One session's chain view. Returns a JSON `SessionChainView` string.",
    trace_session_chain};

constexpr MethodDef<ModelClass> kTraceExportJsonl{
    "trace_export_jsonl",
    "trace_export_jsonl($self)\n--\n\n"
    "Export all probe records as JSONL (one `TraceRecord` per line).",
    trace_export_jsonl};

constexpr MethodDef<ModelClass> kTraceClear{
    "trace_clear",
    "trace_clear($self)\n--\n\n"
    "Clear all probe records of this traced model.",
    trace_clear};

}  // namespace drelvo::python
