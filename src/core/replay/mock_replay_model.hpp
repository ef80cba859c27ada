// A language model that answers from recorded calls instead of a service:
// each call picks the recording whose prompt is most like its own and turns
// that recording's last successful OpenAI Chat Completions response (a JSON
// body, or server-sent events for a stream) back into a result or a stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/language_model.hpp"
#include "core/recording/recording.hpp"

namespace drelvo::core {

class MockReplayModel final : public LanguageModelV4 {
 public:
  // Provider and model id are those of the first recording; `recordings` is not empty.
  explicit MockReplayModel(std::vector<Recording> recordings);

  std::string_view provider() const override { return provider_; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const override;
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions& options) const override;
  ProviderRecord describe() const override;

  // The recording that answers `options` (invalid argument when none scores).
  const Recording& match(const CallOptions& options) const;

 private:
  std::string provider_;
  std::string model_id_;
  std::vector<Recording> recordings_;
};

// Reads a JSON Lines text of recordings: blank lines are skipped, the first
// line that is no recording fails with "recordings line {n}: {reader text}"
// (the member at fault and what it takes, in the user's words),
// and a text without recordings with "no recordings" (invalid argument). A
// last line without its line feed that is no recording (what a crash in the
// middle of a write leaves) is skipped when other recordings were read.
std::vector<Recording> parse_recordings_jsonl(std::string_view text);

std::shared_ptr<const MockReplayModel> make_mock_replay_model(std::string_view recordings_jsonl);

GenerateResult replay_generate_result(const std::string& body);
std::vector<StreamPart> replay_stream_parts(const std::string& body);

}  // namespace drelvo::core
