// The blocking text generation: one model call, recorded, its answer held in
// a GenerateTextResult.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "core/generate/call_preparation.hpp"
#include "core/model/language_model.hpp"
#include "core/options/generate_text_options.hpp"
#include "core/results/generate_text_result.hpp"

namespace drelvo::core {

// Prepares the call, awaits the model, records the outcome and puts the
// call's own warnings before the model's. Errors of the model are thrown
// unchanged, after the recorder got them. The call comes boxed, which keeps
// the coroutine frames small.
boost::asio::awaitable<GenerateTextResult> core_generate_text(std::unique_ptr<GenerationCall> call);
// The same, boxing the call's parts.
boost::asio::awaitable<GenerateTextResult> core_generate_text(LanguageModelPtr model, ModelPrompt prompt,
                                                              GenerateTextOptions options);

}  // namespace drelvo::core
