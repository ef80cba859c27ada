// Consuming a stream into one result: the streaming call, read to its first
// finish part inside the calling task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/model/language_model.hpp"
#include "core/options/generate_text_options.hpp"
#include "core/results/stream_text_result_aggregated.hpp"

namespace drelvo::core {

boost::asio::awaitable<StreamTextResultAggregated> core_consume_stream_text(LanguageModelPtr model, ModelPrompt prompt,
                                                                            GenerateTextOptions options);

}  // namespace drelvo::core
