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
  if (!is_no_options_text(filter_text))
    filter = read_json_text<core::TraceFilter>(*filter_text, CoreError::invalid_argument, "invalid filter: ");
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
    "A new model over this one whose calls each leave a trace record: a\n"
    "fingerprint of the request, the prompt-cache usage the service reported\n"
    "and the time to the first token. Records carry no verdict on the cache\n"
    "claim; `trace_audited` adds one.",
    trace};

constexpr MethodDef<ModelClass> kTraceAudited{
    "trace_audited",
    "trace_audited($self, strict=False)\n--\n\n"
    "Like `trace`, and each record also gets the built-in rules' verdict on the\n"
    "service's cache claim. `strict=False` (the default) suits a shared service,\n"
    "where other callers may have warmed the cache; `strict=True` suits one\n"
    "that serves you alone.",
    trace_audited};

constexpr MethodDef<ModelClass> kTraceAggregate{
    "trace_aggregate",
    "trace_aggregate($self, filter_json=None)\n--\n\n"
    "Statistics of the trace records per provider and model, as a JSON array.\n"
    "`filter_json` keeps only the records that match its members `provider`,\n"
    "`model`, `session_id` and `since_unix_ms`. Raises InvalidArgumentError\n"
    "on a model that is not traced.",
    trace_aggregate};

constexpr MethodDef<ModelClass> kTraceSessionChain{
    "trace_session_chain",
    "trace_session_chain($self, session_id)\n--\n\n"
    "How the prompts of one session built on each other, as a JSON object:\n"
    "the session's records, the stability of their common prefix and where it\n"
    "broke. Raises OtherError for a session without records.",
    trace_session_chain};

constexpr MethodDef<ModelClass> kTraceExportJsonl{
    "trace_export_jsonl",
    "trace_export_jsonl($self)\n--\n\n"
    "Every trace record of this traced model, one JSON object per line.",
    trace_export_jsonl};

constexpr MethodDef<ModelClass> kTraceClear{
    "trace_clear",
    "trace_clear($self)\n--\n\n"
    "Drop every trace record of this model; does nothing on a model that is\n"
    "not traced.",
    trace_clear};

}  // namespace drelvo::python
