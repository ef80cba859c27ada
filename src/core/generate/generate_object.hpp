// Structured-object generation: one blocking generation whose text is repaired
// and read as a JSON value, folded into a GenerateObjectResult.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/model/language_model.hpp"
#include "core/options/generate_text_options.hpp"
#include "core/results/generate_object_result.hpp"

namespace drelvo::core {

// Adds no response format or instruction of its own; asking for JSON is the
// caller's affair. A value in a Markdown code fence is read from the fence;
// text after the value is left out with a warning that quotes it. Errors of
// the generation are thrown unchanged; text that is still not JSON after
// repair fails with the JSON-parse kind, carrying the model's answer.
boost::asio::awaitable<GenerateObjectResult> core_generate_object(LanguageModelPtr model, ModelPrompt prompt,
                                                                  GenerateTextOptions options);

}  // namespace drelvo::core
