// Streaming text generation: the call is prepared and recorded like a blocking
// one, and the model's stream is wrapped so that its outcome is recorded once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/model/language_model.hpp"
#include "core/options/generate_text_options.hpp"

namespace drelvo::core {

// Passes every item through, the stream start with `warnings` before its
// own, and records the outcome at the first finish part (success), error
// part or error item (error), at the end (incomplete), or when dropped
// before any of these (cancelled).
class RecordedStream final : public PartStream {
 public:
  RecordedStream(std::string call_id, std::unique_ptr<PartStream> inner, std::shared_ptr<Recorder> recorder,
                 std::vector<Warning> warnings = {});
  ~RecordedStream() override;
  boost::asio::awaitable<std::optional<StreamItem>> next() override;

 private:
  void record(const OutcomeRecord& outcome);

  std::string call_id_;
  std::unique_ptr<PartStream> inner_;
  std::shared_ptr<Recorder> recorder_;
  std::vector<Warning> warnings_;
  bool done_ = false;
};

// Completes once the model's stream is open; errors of `do_stream` are
// thrown unchanged after the recorder got them.
boost::asio::awaitable<StreamResult> core_stream_text(LanguageModelPtr model, ModelPrompt prompt,
                                                      GenerateTextOptions options);

}  // namespace drelvo::core
