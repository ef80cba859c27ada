// Hostile service answers, among them those that fuzzing the media answer
// readers turned up: every reader reads each or fails with a CoreError, and
// whatever it reads can be written back for Python. Anything else would
// reach Python as a panic.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "core/model/core_error.hpp"
#include "support/media_answer_readers.hpp"

using namespace drelvo;

namespace {

std::string nested_media(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<std::string> hostile_answers() {
  return {
      // Deeper than a JSON value may be: whole, and inside a member that
      // the typed readers skip.
      nested_media(200),
      R"({"results":[],"data":[],"text":"t","id":"f","extra":)" + nested_media(200) + "}",
      R"({"type":"error","error":{"message":"m"},"x":)" + nested_media(129) + "}",
      // Numbers beyond every range the readers hold.
      R"({"data":[{"embedding":[1e400]}],"usage":{"prompt_tokens":18446744073709551616}})",
      R"({"results":[{"index":4294967296,"relevance_score":1e400}]})",
      R"({"results":[{"index":-1,"relevance_score":0.5}]})",
      R"({"created":-9223372036854775809,"data":[{"b64_json":"SU1H"}],"usage":{"input_tokens":1e30}})",
      R"({"text":"t","duration":1e400,"segments":[{"text":"a","start":-1e400,"end":1e308}]})",
      R"({"usageMetadata":{"promptTokenCount":18446744073709551615,"candidatesTokenCount":18446744073709551615}})",
      R"({"results":[{"score":1e400}]})",
      // Found by the fuzzer: a member the Tavily reader skips, beyond what a
      // JSON value may hold, failed the second reading of the body.
      R"({"done":true,"error":{"code":31e400,"message":"m"}})",
      // Members of the wrong type.
      R"({"data":"x","embeddings":{"float":"x"},"results":{},"candidates":"x","predictions":5})",
      R"({"data":[5,"x",null],"embeddings":[5],"results":[5],"candidates":[{"content":{"parts":"x"}}]})",
      R"({"done":true,"response":{"videos":"x","generateVideoResponse":{"generatedSamples":5}}})",
      R"({"done":true,"error":"x"})",
      R"({"name":5})",
      R"({"name":"../../x"})",
      R"({"text":5,"segments":"x","words":[1]})",
      R"({"id":5,"bytes":"x","created_at":{}})",
      R"({"type":"conversation.item.input_audio_transcription.completed","transcript":5,"item_id":[]})",
      R"({"type":5})",
      R"({"error":5,"detail":[]})",
      // Text that is not UTF-8, and escapes that name no character.
      "{\"text\":\"\xff\xfe\",\"results\":[{\"title\":\"\xc3\"}]}",
      R"({"text":"\ud800","results":[{"title":"\udfff"}],"type":"error","error":{"message":"\ud800"}})",
      "\xef\xbb\xbf{}",
      "",
      "{}",
      "null",
  };
}

}  // namespace

TEST(MediaAnswers, EveryReaderReadsOrFailsWithACoreError) {
  for (const auto& answer : hostile_answers()) {
    for (const auto& reader : test::kMediaAnswerReaders) {
      try {
        reader.read(answer);
      } catch (const core::CoreError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << reader.name << " on " << answer.substr(0, 120) << ": " << e.what();
      }
    }
  }
}
