/*
 * Turns the settings of a model call into a JSON object by writing them one by one into a value
 * writer and taking the finished value out at the end. A setting added to `CallOptions` shows up
 * in the result only once it has a line here.
 */
#include "core/model/call_options.hpp"

#include "core/json/json_value_writer.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

Json call_options_to_value(const CallOptions& o) {
  JsonValueWriter w;
  w.begin_object();
  w.member("prompt", o.prompt);
  w.member("max_output_tokens", o.max_output_tokens, IfAbsent::Null);
  w.member("temperature", o.temperature, IfAbsent::Null);
  w.member("stop_sequences", o.stop_sequences, IfAbsent::Null);
  w.member("top_p", o.top_p, IfAbsent::Null);
  w.member("top_k", o.top_k, IfAbsent::Null);
  w.member("presence_penalty", o.presence_penalty, IfAbsent::Null);
  w.member("frequency_penalty", o.frequency_penalty, IfAbsent::Null);
  w.member("response_format", o.response_format, IfAbsent::Null);
  w.member("seed", o.seed, IfAbsent::Null);
  w.member("tools", o.tools, IfAbsent::Null);
  // Like "prompt", this is a plain member and not an optional, so there is no absent case to
  // choose.
  w.member("tool_choice", o.tool_choice);
  w.member("headers", o.headers, IfAbsent::Null);
  w.member("provider_options", o.provider_options, IfAbsent::Null);
  w.member("reasoning", o.reasoning, IfAbsent::Null);
  w.member("body_overrides", o.body_overrides, IfAbsent::Null);
  w.member("max_retries", o.max_retries, IfAbsent::Null);
  w.member("timeout", o.timeout, IfAbsent::Null);
  w.member("session_id", o.session_id, IfAbsent::Omit);
  w.member("include_raw_chunks", o.include_raw_chunks, IfAbsent::Null);
  w.end_object();
  return w.take();
}

}  // namespace drelvo::core
