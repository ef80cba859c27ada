/*
 * Answers model calls from recordings instead of from a service. Lines of JSON become recordings,
 * the one whose prompt agrees best with the call is chosen, and the body of its last good response
 * is rebuilt as a blocking result or as a list of stream parts. Either kind of body serves either
 * kind of call, because a blocking answer can be spread into parts and a stream joined into a
 * result. Calls change no member of the model. A recording that cannot be replayed ends the call
 * with a CoreError.
 */
#include "core/replay/mock_replay_model.hpp"

#include <cmath>
#include <deque>
#include <map>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/content_part.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/text/unicode_space.hpp"

namespace drelvo::core {
namespace {

// The pointer aims into `object` and is good only as long as that value is. Anything that is no
// object, null included, gives nullptr, so callers can look into values of unknown shape.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Unlike string_member this keeps a missing member apart from an empty string.
std::optional<std::string> optional_string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// The text by which score_recording compares two messages that may differ: the first part when it
// is text, else all parts as a JSON array. A part that cannot be written gives an empty text,
// which shares no prefix, so the search goes on with the other recordings.
std::string message_match_text(const LanguageModelPromptMessage& m) {
  if (!m.content.empty())
    if (const auto* text = std::get_if<ContentPart::Text>(&m.content.front().value)) return text->text;
  try {
    std::string out = "[";
    for (std::size_t i = 0; i < m.content.size(); ++i) {
      if (i) out += ',';
      write_content_part(m.content[i], out);
    }
    return out + "]";
  } catch (const std::exception&) {
    return {};
  }
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Each equal message from the start counts 100, and the first one that differs adds the length of
// the beginning its text shares. With three messages on both sides, two equal and the last "Hello
// Bob" against "Hello Ann", the score is 200 + 6 = 206, or 207 when the temperature agrees too.
std::uint64_t score_recording(const Recording& rec, const CallOptions& options) {
  const auto& mine = options.prompt;
  const auto& theirs = rec.input.prompt;
  const std::size_t n = std::min(mine.size(), theirs.size());
  if (n == 0) return 0;
  std::size_t i = 0;
  while (i < n && mine[i].role == theirs[i].role && content_parts_eq(mine[i].content, theirs[i].content)) ++i;
  // When all n messages are equal, i is n and would index past the end; the last message is then
  // compared with itself and adds its whole length.
  const std::size_t c = std::min(n - 1, i);
  std::uint64_t score = 100 * std::uint64_t{i} + common_prefix(message_match_text(mine[c]), message_match_text(theirs[c]));
  // Returns before the temperature is looked at, so that an equal temperature alone is never a
  // match.
  if (score == 0) return 0;
  // One point, enough to decide between recordings of the same prompt. No temperature on either
  // side counts as agreement, and a recorded one that is no number counts as none.
  const Json* t = member(rec.input.options, "temperature");
  if (t && t->is_number()) {
    if (options.temperature && *options.temperature == t->get<double>()) ++score;
  } else if (!options.temperature) {
    ++score;
  }
  return score;
}

// Walks backwards, so that after failed or repeated tries the last good answer is the one
// replayed. The reference points into `rec`, which must outlive it. A 2xx response without a body
// throws at once; no earlier exchange is tried in its place.
const std::string& answer_body(const Recording& rec) {
  for (auto it = rec.exchanges.rbegin(); it != rec.exchanges.rend(); ++it) {
    if (!it->finalized || it->error || !it->response) continue;
    if (it->response->status < 200 || it->response->status > 299) continue;
    if (!it->response->body) throw CoreError::invalid_argument("mock replay: response has no body");
    return *it->response->body;
  }
  throw CoreError::invalid_argument("mock replay: recording has no successful (2xx, finalized, error-free) response");
}

FinishReason map_finish_reason(const std::string& text) {
  // A constant table: no static to be built on first use, which a fork
  // could catch half built.
  static constexpr std::pair<std::string_view, UnifiedFinishReason> kReasons[] = {
      {"stop", UnifiedFinishReason::Stop},
      {"length", UnifiedFinishReason::Length},
      {"content_filter", UnifiedFinishReason::ContentFilter},
      {"tool_calls", UnifiedFinishReason::ToolCalls},
      {"error", UnifiedFinishReason::Error}};
  for (const auto& [name, reason] : kReasons)
    if (name == text) return FinishReason{reason, text};
  // An unknown reason keeps its text next to Other, so the caller can still see what was sent.
  return FinishReason{UnifiedFinishReason::Other, text};
}

// Arguments that are no JSON become a JSON string of the raw text, so one badly written tool call
// does not end the replay. stream_of_result relies on this form.
Json parse_tool_arguments(const std::string& text) {
  try {
    return parse_json_value(text);
  } catch (const JsonReadError&) {
    return Json(text);
  }
}

// An empty `inner` means the count sits directly under `outer`; `path` serves only the error text.
// A count that is missing, negative or no integer gives nullopt, while one above 4294967295 throws
// instead of wrapping.
std::optional<std::uint32_t> usage_count(const Json& usage, std::string_view outer, std::string_view inner,
                                         std::string_view path) {
  const Json* v = member(usage, outer);
  if (v && !inner.empty()) v = member(*v, inner);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // is_number_integer is true for unsigned values as well, so these are taken first: read as
  // int64, a huge one would turn negative and pass for a missing count.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > 0xffffffffULL)
      throw CoreError::json_parse("mock replay: usage '" + std::string(path) + "' overflows u32: " + std::to_string(n));
    return static_cast<std::uint32_t>(n);
  }
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  if (n > 0xffffffffLL)
    throw CoreError::json_parse("mock replay: usage '" + std::string(path) + "' overflows u32: " + std::to_string(n));
  return static_cast<std::uint32_t>(n);
}

Usage usage_from_body(const Json& body) {
  Usage u;
  const Json* usage = member(body, "usage");
  if (!usage || usage->is_null()) return u;
  u.input_tokens.total = usage_count(*usage, "prompt_tokens", "", "prompt_tokens");
  u.input_tokens.cache_read =
      usage_count(*usage, "prompt_tokens_details", "cached_tokens", "prompt_tokens_details.cached_tokens");
  u.output_tokens.total = usage_count(*usage, "completion_tokens", "", "completion_tokens");
  u.output_tokens.reasoning =
      usage_count(*usage, "completion_tokens_details", "reasoning_tokens", "completion_tokens_details.reasoning_tokens");
  // The whole object is kept too, so counts that have no field here are not lost.
  u.raw = *usage;
  return u;
}

// The parts of a replayed stream, built in one pass over the events.
class StreamRebuilder {
 public:
  StreamRebuilder() { parts_.emplace_back(StreamPart::StreamStart{}); }

  void chunk(const Json& c) {
    const Json* choices = member(c, "choices");
    if (choices && choices->is_array()) saw_choices_ = true;
    // Taken once, from the first chunk with an id or a model; chunks that repeat them add no
    // second metadata part.
    if (!metadata_sent_) {
      auto id = optional_string_member(c, "id");
      auto model = optional_string_member(c, "model");
      if (id || model) {
        ResponseMetadata m;
        m.id = std::move(id);
        m.model_id = std::move(model);
        parts_.emplace_back(std::move(m));
        metadata_sent_ = true;
      }
    }
    // Read before the return below, because usage may come in a chunk without choices. A later
    // usage replaces the earlier one and is not added to it.
    if (const Json* u = member(c, "usage"); u && !u->is_null()) usage_ = usage_from_body(c);
    if (!choices || !choices->is_array()) return;
    for (const Json& choice : *choices) this->choice(choice);
  }

  // Closes what is still open when the stream ended without a finish reason; after a finish reason
  // these calls usually find nothing to do. It moves the parts out, so it is to be called once,
  // after the last chunk.
  std::vector<StreamPart> finish() {
    close_reasoning();
    close_text();
    flush_tools();
    // Without this check a body of some other shape would come out as an empty answer that ended
    // with Stop.
    if (!saw_choices_) throw CoreError::unsupported("mock replay: response is not an OpenAI chat.completions SSE stream");
    StreamPart::Finish f;
    f.finish_reason = finish_reason_ ? *finish_reason_ : FinishReason{UnifiedFinishReason::Stop, std::nullopt};
    f.usage = usage_;
    parts_.emplace_back(std::move(f));
    return std::move(parts_);
  }

 private:
  struct ToolEntry {
    std::string id;
    std::string name;
    std::string arguments;
  };

  // The flag makes a repeated call harmless and gives each start one end. Only one reasoning block
  // is open at a time, so a fixed id is enough.
  void close_reasoning() {
    if (reasoning_open_) parts_.emplace_back(StreamPart::ReasoningEnd{"reasoning-0", std::nullopt});
    reasoning_open_ = false;
  }
  void close_text() {
    if (text_open_) parts_.emplace_back(StreamPart::TextEnd{"0", std::nullopt});
    text_open_ = false;
  }
  // Arguments are parsed only here because they arrive in pieces: '{"a":' and '1}' are JSON only
  // when joined. Clearing both containers keeps the flush in finish() from sending the same calls
  // again.
  void flush_tools() {
    for (const std::uint64_t index : tool_order_) {
      ToolEntry& t = tools_[index];
      parts_.emplace_back(StreamPart::ToolInputEnd{t.id, std::nullopt});
      StreamPart::ToolCall call;
      call.tool_call_id = t.id;
      call.tool_name = t.name;
      call.input = parse_tool_arguments(t.arguments);
      parts_.emplace_back(std::move(call));
    }
    tools_.clear();
    tool_order_.clear();
  }

  // Within one delta the order is reasoning, text, tool calls, then the finish reason, so what
  // comes with the finish reason is sent before the blocks are closed. Text and tool calls both
  // end an open reasoning block, but tool calls leave a text block open.
  void choice(const Json& choice) {
    static const Json kNull;
    const Json* found = member(choice, "delta");
    const Json& d = found ? *found : kNull;
    std::string reasoning = string_member(d, "reasoning_content");
    // "reasoning" is read only when "reasoning_content" is no string; an empty "reasoning_content"
    // still takes precedence.
    if (!member(d, "reasoning_content") || !member(d, "reasoning_content")->is_string()) reasoning = string_member(d, "reasoning");
    if (!reasoning.empty()) {
      if (!reasoning_open_) parts_.emplace_back(StreamPart::ReasoningStart{"reasoning-0", std::nullopt});
      parts_.emplace_back(StreamPart::ReasoningDelta{"reasoning-0", std::move(reasoning), std::nullopt});
      reasoning_open_ = true;
    }
    const std::string content = string_member(d, "content");
    if (!content.empty()) {
      close_reasoning();
      if (!text_open_) parts_.emplace_back(StreamPart::TextStart{"0", std::nullopt});
      parts_.emplace_back(StreamPart::TextDelta{"0", content, std::nullopt});
      text_open_ = true;
    }
    if (const Json* calls = member(d, "tool_calls"); calls && calls->is_array()) {
      close_reasoning();
      for (const Json& e : *calls) tool_delta(e);
    }
    // A null reason means that the choice goes on, so only a string closes the blocks.
    if (const Json* reason = member(choice, "finish_reason"); reason && reason->is_string()) {
      close_reasoning();
      close_text();
      flush_tools();
      finish_reason_ = map_finish_reason(reason->get<std::string>());
    }
  }

  // The first piece for an index creates the entry and fixes its id and name; later pieces are
  // matched by index alone and add only arguments.
  void tool_delta(const Json& e) {
    const Json* idx = member(e, "index");
    // A missing or negative index counts as 0.
    const std::uint64_t index = idx && idx->is_number_unsigned() ? idx->get<std::uint64_t>() : 0;
    static const Json kNull;
    const Json* fn = member(e, "function");
    const Json& function = fn ? *fn : kNull;
    bool created = false;
    auto it = tools_.find(index);
    if (it == tools_.end()) {
      it = tools_.emplace(index, ToolEntry{string_member(e, "id"), string_member(function, "name"), ""}).first;
      tool_order_.push_back(index);
      StreamPart::ToolInputStart start;
      start.id = it->second.id;
      start.tool_name = it->second.name;
      parts_.emplace_back(std::move(start));
      created = true;
    }
    const Json* args = member(function, "arguments");
    if (!args || !args->is_string()) return;
    const std::string piece = args->get<std::string>();
    // An opening piece often has empty arguments, and the start part already announces the call,
    // so no empty delta follows it.
    if (piece.empty() && created) return;
    it->second.arguments += piece;
    parts_.emplace_back(StreamPart::ToolInputDelta{it->second.id, piece, std::nullopt});
  }

  std::vector<StreamPart> parts_;
  bool text_open_ = false;
  bool reasoning_open_ = false;
  bool metadata_sent_ = false;
  bool saw_choices_ = false;
  std::optional<FinishReason> finish_reason_;
  Usage usage_;
  std::map<std::uint64_t, ToolEntry> tools_;
  // The indexes in order of first appearance, which the map, sorted by index, cannot tell.
  std::vector<std::uint64_t> tool_order_;
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The recorder keeps at most kMaxRecordedBodyBytes of a body: a stream's is
// then marked, a whole body's cut short (so it no longer reads as JSON).
bool stream_was_cut(std::string_view body) { return body.ends_with(kTruncatedMark); }
// Only a hint, true from three bytes below the limit, since a whole body can be that long too. It
// is therefore asked only after the body failed to parse.
bool may_have_been_cut(std::string_view body) { return body.size() + 3 >= kMaxRecordedBodyBytes; }

[[noreturn]] void throw_cut() {
  throw CoreError::invalid_argument("mock replay: the recorded response was cut at " +
                                    std::to_string(kMaxRecordedBodyBytes) + " bytes; it cannot be replayed whole");
}

bool is_event_stream(std::string_view body) {
  body = trim_ascii(body);
  return body.starts_with("data:") || body.starts_with("event:");
}

// A blocking answer as a stream: each content item as one block.
std::vector<StreamPart> stream_of_result(GenerateResult r) {
  std::vector<StreamPart> parts;
  parts.emplace_back(StreamPart::StreamStart{});
  if (r.response.id || r.response.model_id) {
    ResponseMetadata m;
    m.id = r.response.id;
    m.model_id = r.response.model_id;
    parts.emplace_back(std::move(m));
  }
  // Text and tool calls are the only kinds blocking_result makes, so other kinds need no branch
  // here.
  for (OutputContent& item : r.content) {
    if (auto* text = std::get_if<OutputContent::Text>(&item.value)) {
      parts.emplace_back(StreamPart::TextStart{"0", std::nullopt});
      parts.emplace_back(StreamPart::TextDelta{"0", std::move(text->text), std::nullopt});
      parts.emplace_back(StreamPart::TextEnd{"0", std::nullopt});
    } else if (auto* call = std::get_if<OutputContent::ToolCall>(&item.value)) {
      StreamPart::ToolInputStart start;
      start.id = call->tool_call_id;
      start.tool_name = call->tool_name;
      parts.emplace_back(std::move(start));
      // A string is normally raw text that parse_tool_arguments could not read; writing it as JSON
      // would put quotes around it.
      std::string arguments = call->input.is_string() ? call->input.get<std::string>() : to_json_text(call->input);
      parts.emplace_back(StreamPart::ToolInputDelta{call->tool_call_id, std::move(arguments), std::nullopt});
      parts.emplace_back(StreamPart::ToolInputEnd{call->tool_call_id, std::nullopt});
      // Moved last, because the parts above still read the call's id and name.
      parts.emplace_back(std::move(*call));
    }
  }
  StreamPart::Finish f;
  f.finish_reason = std::move(r.finish_reason);
  f.usage = std::move(r.usage);
  parts.emplace_back(std::move(f));
  return parts;
}

// A streamed answer as a blocking result: the blocks' texts joined.
GenerateResult result_of_stream(std::vector<StreamPart> parts) {
  GenerateResult r;
  r.finish_reason = FinishReason{UnifiedFinishReason::Other, std::nullopt};
  // Positions rather than pointers, as r.content grows while they are in use. Text that goes on
  // after a tool call still reaches its own block.
  std::optional<std::size_t> text_at;
  std::optional<std::size_t> reasoning_at;
  for (StreamPart& part : parts) {
    std::visit(
        [&](auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, StreamPart::TextStart>) {
            text_at = r.content.size();
            r.content.emplace_back(OutputContent::Text{});
          } else if constexpr (std::is_same_v<T, StreamPart::TextDelta>) {
            if (text_at) std::get<OutputContent::Text>(r.content[*text_at].value).text += p.delta;
          } else if constexpr (std::is_same_v<T, StreamPart::ReasoningStart>) {
            reasoning_at = r.content.size();
            r.content.emplace_back(OutputContent::Reasoning{});
          } else if constexpr (std::is_same_v<T, StreamPart::ReasoningDelta>) {
            if (reasoning_at) std::get<OutputContent::Reasoning>(r.content[*reasoning_at].value).text += p.delta;
          } else if constexpr (std::is_same_v<T, StreamPart::ToolCall>) {
            // The finished call holds the joined arguments, so the tool input parts before it are
            // passed over.
            r.content.emplace_back(std::move(p));
          } else if constexpr (std::is_same_v<T, ResponseMetadata>) {
            r.response.id = std::move(p.id);
            r.response.model_id = std::move(p.model_id);
          } else if constexpr (std::is_same_v<T, StreamPart::Finish>) {
            r.finish_reason = std::move(p.finish_reason);
            r.usage = std::move(p.usage);
          }
        },
        part.value);
  }
  return r;
}

const Json* first_message(const Json& body) {
  const Json* choices = member(body, "choices");
  return choices && choices->is_array() && !choices->empty() ? member(choices->front(), "message") : nullptr;
}

GenerateResult blocking_result(const Json& body) {
  const Json* message = first_message(body);
  if (!message)
    throw CoreError::unsupported("mock replay: response is not an OpenAI chat.completions body (no choices[0].message)");
  GenerateResult r;
  // Null or empty content adds no item, so an answer made only of tool calls holds nothing else.
  if (const Json* content = member(*message, "content"); content && content->is_string() && !content->get_ref<const std::string&>().empty())
    r.content.emplace_back(OutputContent::Text{content->get<std::string>(), std::nullopt});
  if (const Json* calls = member(*message, "tool_calls"); calls && calls->is_array()) {
    for (const Json& e : *calls) {
      static const Json kNull;
      const Json* fn = member(e, "function");
      const Json& function = fn ? *fn : kNull;
      OutputContent::ToolCall call;
      call.tool_call_id = string_member(e, "id");
      call.tool_name = string_member(function, "name");
      call.input = parse_tool_arguments(string_member(function, "arguments"));
      r.content.emplace_back(std::move(call));
    }
  }
  // first_message found a message, so choices is an array with at least one element and member
  // cannot give null here.
  const Json* reason = member(member(body, "choices")->front(), "finish_reason");
  r.finish_reason = reason && reason->is_string() ? map_finish_reason(reason->get<std::string>())
                                                  : FinishReason{UnifiedFinishReason::Other, std::nullopt};
  r.usage = usage_from_body(body);
  r.response.id = optional_string_member(body, "id");
  r.response.model_id = optional_string_member(body, "model");
  return r;
}

}  // namespace

GenerateResult replay_generate_result(const std::string& body_text) {
  Json body;
  try {
    body = parse_json_value(body_text);
  } catch (const JsonReadError& e) {
    // Asked before the event stream test, so that a cut stream is reported as cut and not replayed
    // in part.
    if (stream_was_cut(body_text) || may_have_been_cut(body_text)) throw_cut();
    if (is_event_stream(body_text)) return result_of_stream(replay_stream_parts(body_text));
    throw CoreError::json_parse("mock replay: " + e.display());
  }
  return blocking_result(body);
}

std::vector<StreamPart> replay_stream_parts(const std::string& body) {
  if (stream_was_cut(body)) throw_cut();
  if (trim_ascii(body).starts_with('{')) {
    // A blocking answer, unless it is a single event without its "data:".
    std::optional<Json> whole;
    try {
      whole = parse_json_value(body);
    } catch (const JsonReadError&) {
      if (may_have_been_cut(body)) throw_cut();
    }
    // JSON without choices[0].message, such as a lone chunk with a "delta", falls through to the
    // loop below, which also takes pieces without "data:".
    if (whole && first_message(*whole)) return stream_of_result(blocking_result(*whole));
  }
  StreamRebuilder rebuild;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t end = body.find("\n\n", pos);
    // The last event needs no blank line after it; pos then becomes size + 2 and ends the loop.
    if (end == std::string::npos) end = body.size();
    std::string_view piece = trim_ascii(std::string_view(body).substr(pos, end - pos));
    pos = end + 2;
    if (piece.starts_with("data:")) piece = trim_ascii(piece.substr(5));
    if (piece.empty() || piece == "[DONE]") continue;
    Json chunk;
    try {
      chunk = parse_json_value(piece);
    } catch (const JsonReadError&) {
      // Pieces that are no JSON, such as keep-alive comments, are passed over. If no piece had
      // choices, finish() throws.
      continue;
    }
    rebuild.chunk(chunk);
  }
  return rebuild.finish();
}

// `recordings` must not be empty, which parse_recordings_jsonl ensures by throwing. Members are
// initialised in the order the class declares them, so provider_ and model_id_ have to be declared
// before recordings_, which moves the list away.
MockReplayModel::MockReplayModel(std::vector<Recording> recordings)
    : provider_(recordings.front().provider.provider),
      model_id_(recordings.front().provider.model_id),
      recordings_(std::move(recordings)) {}

// Recordings of another provider or model than the first one's are skipped. Only a higher score
// replaces the best, so the earliest of equal ones wins and a score of 0 never does. The reference
// points into recordings_.
const Recording& MockReplayModel::match(const CallOptions& options) const {
  const Recording* best = nullptr;
  std::uint64_t best_score = 0;
  for (const Recording& rec : recordings_) {
    if (rec.provider.provider != provider_ || rec.provider.model_id != model_id_) continue;
    const std::uint64_t score = score_recording(rec, options);
    if (score > best_score) {
      best = &rec;
      best_score = score;
    }
  }
  if (!best) throw CoreError::invalid_argument("mock replay: no scoring match for this input");
  return *best;
}

// `options` is held by reference, so it must live until the awaitable has finished.
boost::asio::awaitable<GenerateResult> MockReplayModel::do_generate(const CallOptions& options) const {
  co_return replay_generate_result(answer_body(match(options)));
}

boost::asio::awaitable<StreamResult> MockReplayModel::do_stream(const CallOptions& options) const {
  // All parts are built before the stream is handed out, so an unusable recording fails the call
  // itself and not a half-read stream.
  std::vector<StreamPart> parts = replay_stream_parts(answer_body(match(options)));
  std::deque<StreamItem> items;
  for (StreamPart& p : parts) items.emplace_back(std::move(p));
  StreamResult r;
  r.stream = std::make_unique<ListPartStream>(std::move(items));
  co_return r;
}

ProviderRecord MockReplayModel::describe() const { return new_provider_record(provider_, model_id_); }

std::vector<Recording> parse_recordings_jsonl(std::string_view text) {
  std::vector<Recording> out;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // The second condition lets an empty text through once; it then ends in "no recordings" below. A
  // final line feed starts no further line.
  while (pos < text.size() || (pos == text.size() && line_no == 0)) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // Blank lines are counted as well, so the number in an error is the line's place in the text.
    ++line_no;
    const std::string_view line = trim_unicode_whitespace(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    try {
      out.push_back(parse_recording(line));
    } catch (const JsonReadError& e) {
      // A last line without its line feed was cut short by a crash; it is
      // reported only when there is nothing else to replay.
      if (end == text.size() && !out.empty()) break;
      throw CoreError::invalid_argument("recordings line " + std::to_string(line_no) + ": " + e.located());
    }
  }
  if (out.empty()) throw CoreError::invalid_argument("no recordings");
  return out;
}

std::shared_ptr<const MockReplayModel> make_mock_replay_model(std::string_view recordings_jsonl) {
  return std::make_shared<const MockReplayModel>(parse_recordings_jsonl(recordings_jsonl));
}

}  // namespace drelvo::core
