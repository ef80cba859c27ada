#include "core/results/generate_text_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

// `[{"role":"assistant","content":[...]}]` with a text part per item, each
// keeping its provider metadata as provider options; a lone item's text is
// the document's text, copied from where that was written.
void write_text_message(JsonWriter& w, const std::vector<OutputContent>& content, WrittenText text) {
  w.opening(R"([{"role":"assistant","content":[)");
  for (const OutputContent& item : content) {
    const auto& t = std::get<OutputContent::Text>(item.value);
    w.opening(R"({"type":"text","text":)");
    if (content.size() == 1) {
      w.repeat(text.from, text.size);
    } else {
      w.string(t.text);
    }
    w.member("provider_options"_key, t.provider_metadata, IfAbsent::Omit).end_object();
  }
  w.closing("]}]");
}

// The members most answers leave empty, written out of the common road.
template <class T>
[[gnu::cold, gnu::noinline]] void full_list_member(JsonWriter& w, const JsonKey& key, const std::vector<T>& list) {
  w.member(key, list);
}

[[gnu::cold, gnu::noinline]] void derived_members(JsonWriter& w, const GenerateTextResultView& r) {
  w.member("reasoning"_key, r.reasoning);
  w.member("reasoning_text"_key, r.reasoning_text);
  w.member("sources"_key, r.sources);
  w.member("files"_key, r.files);
}

[[gnu::noinline]] void write_messages(JsonWriter& w, const std::vector<ModelMessage>& messages) { w.write(messages); }

// A list member, in one append when empty (as it mostly is).
template <class T>
void list_member(JsonWriter& w, const JsonKey& key, std::string_view empty, const std::vector<T>& list) {
  if (list.empty()) [[likely]] {
    w.members(empty);
  } else {
    full_list_member(w, key, list);
  }
}

}  // namespace

void write_json(JsonWriter& w, const GenerateTextResultView& r) {
  // The members a result written straight from an answer shares with it
  // are written once and copied where they come again.
  AnswerTexts written;
  const auto shared = [&w](bool same, WrittenText& text, auto&& write) {
    if (same) {
      w.once(text, write);
    } else {
      write();
    }
  };
  w.begin_object();
  WrittenText text;
  w.key("text"_key).once(text, [&] { w.string(r.text); });
  list_member(w, "tool_calls"_key, R"(,"tool_calls":[])", r.tool_calls);
  w.key("finish_reason"_key);
  shared(&r.finish_reason == &r.raw.finish_reason, written.finish_reason, [&] { w.write(r.finish_reason); });
  w.key("usage"_key);
  WrittenText usage;
  w.once(usage, [&] { w.write(r.usage); });
  if (&r.usage == &r.raw.usage) written.usage = usage;
  // Written from the answer, the text of a lone text item is the document's.
  if (!r.response_messages) written.text = text;
  list_member(w, "warnings"_key, R"(,"warnings":[])", r.warnings);
  w.key("raw"_key);
  write_generate_result(w, r.raw, written);
  if (r.reasoning.empty() && r.reasoning_text.empty() && r.sources.empty() && r.files.empty()) [[likely]] {
    w.members(R"(,"reasoning":[],"reasoning_text":"","sources":[],"files":[])");
  } else {
    derived_members(w, r);
  }
  w.key("response_messages"_key);
  if (r.response_messages) {
    write_messages(w, *r.response_messages);
  } else {
    write_text_message(w, r.raw.content, text);
  }
  w.member("raw_finish_reason"_key, r.raw_finish_reason, IfAbsent::Null);
  w.key("provider_metadata"_key);
  shared(&r.provider_metadata == &r.raw.provider_metadata, written.provider_metadata,
         [&] { w.write(r.provider_metadata); });
  w.key("response"_key);
  shared(&r.response == &r.raw.response, written.response,
         [&] { serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w); });
  w.key("total_usage"_key);
  // A one-step call's total is its usage: its text is copied, not written again.
  shared(&r.total_usage == &r.usage, usage, [&] { w.write(r.total_usage); });
  w.end_object();
}

void write_json(JsonWriter& w, const GenerateTextResult& r) {
  write_json(w, GenerateTextResultView{r.text, r.tool_calls, r.finish_reason, r.usage, r.warnings, r.raw, r.reasoning,
                                       r.reasoning_text, r.sources, r.files, &r.response_messages, r.raw_finish_reason,
                                       r.provider_metadata, r.response, r.total_usage});
}

std::string serialize_generate_text_result(const GenerateTextResult& result) { return json_text(result); }

}  // namespace drelvo::core
