// The blocking text generation road: one model call, recorded, folded into a
// GenerateTextResult.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "core/generate/call_preparation.hpp"
#include "core/model/language_model.hpp"
#include "core/options/generate_text_options.hpp"
#include "core/results/generate_text_result.hpp"

namespace drelvo::core {

// Errors of the model are thrown unchanged, after the recorder got them.
boost::asio::awaitable<GenerateTextResult> core_generate_text(LanguageModelPtr model, ModelPrompt prompt,
                                                              GenerateTextOptions options);
// The same call, giving the model's answer as it came.
boost::asio::awaitable<GenerateResult> core_generate_answer(LanguageModelPtr model, ModelPrompt prompt,
                                                            GenerateTextOptions options);

// core_generate_answer's work before and after the model's own call, for a
// caller that awaits the model in its own frame: one coroutine frame fewer.
// Kept on the heap, it keeps that frame small.
struct AnswerCall {
  // Prepares the call and starts its clock.
  AnswerCall(const LanguageModelPtr& model, ModelPrompt&& prompt, GenerateTextOptions&& options);

  // Hands the model's error to the recorder.
  void failed(const CoreError& e) const;
  // Logs the end, records the success and puts the call's warnings first.
  void finish(GenerateResult& answer);

  PreparedCall prepared;
  std::chrono::steady_clock::time_point start;
};

// Folds a model's answer into the result document, the answer itself under `raw`.
GenerateTextResult build_generate_text_result(GenerateResult answer);
// The text of build_generate_text_result(answer)'s document, written without
// copying what the document shares with the answer; appended to `out`.
std::string serialize_generate_text_answer(const GenerateResult& answer);
void serialize_generate_text_answer(const GenerateResult& answer, std::string& out);

}  // namespace drelvo::core
