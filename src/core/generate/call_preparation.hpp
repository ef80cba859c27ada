// The first steps of every text-generation call: the standard-form prompt,
// the call options, and the hooks into the recorder and the session store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/call_options.hpp"
#include "core/model/content_part.hpp"
#include "core/model/file_data.hpp"
#include "core/model/language_model.hpp"
#include "core/model/prompt.hpp"
#include "core/options/generate_text_options.hpp"

namespace drelvo::core {

// Moves every setting over; an absent tool choice becomes "auto" and the
// instructions are dropped (the prompt already holds them).
CallOptions into_call_options(GenerateTextOptions options, std::vector<LanguageModelPromptMessage> prompt);

// The signature of a reasoning block, from the "anthropic", "bedrock" or
// "amazonBedrock" member of its provider metadata, in that order.
std::optional<std::string> reasoning_signature(const std::optional<Json>& provider_metadata);

// A file the model made as a part of the answer's response message, its
// provider metadata as the part's options so that it goes back as it came:
// inline base64 as `file_base64`, bytes as `file`, a URL as `file_url`, a
// reference as `file_reference`, a text as `file` of its bytes.
ContentPart generated_file_part(const GeneratedFileData& data, const std::string& media_type,
                                const std::optional<Json>& provider_metadata);

// What a text-generation call is given.
struct GenerationCall {
  LanguageModelPtr model;
  ModelPrompt prompt;
  GenerateTextOptions options;
};

struct PreparedCall {
  CallOptions options;
  std::shared_ptr<Recorder> recorder;  // null when nothing is recorded
  std::string call_id;                 // empty without a recorder
  // Warnings about the caller's options (members nothing reads, a tool
  // choice without tools), put before the model's own.
  std::vector<Warning> warnings;
};

// Standardises the prompt, builds the options and, when a recorder is
// installed, begins the recording; then resolves and records the session.
// Takes the prompt's texts and the options' settings over.
PreparedCall prepare_call(const LanguageModelPtr& model, ModelPrompt&& prompt, GenerateTextOptions&& options);

}  // namespace drelvo::core
