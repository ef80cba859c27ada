// Ids the module generates differ from run to run: lines with each one
// replaced by "<id1>", "<id2>", ... in the order they first appear, so that
// a test still says which ids are the same.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace drelvo::test {

// `id` matches an id: its first group when it has one, else the whole match.
inline std::vector<std::string> with_ids_named(std::vector<std::string> lines, const std::regex& id) {
  std::map<std::string, std::string> names;
  for (auto& line : lines) {
    std::string out;
    std::size_t done = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), id), end; it != end; ++it) {
      const int group = (*it)[1].matched ? 1 : 0;
      const auto at = static_cast<std::size_t>(it->position(group));
      const std::string found = it->str(group);
      auto [name, added] = names.try_emplace(found, "<id" + std::to_string(names.size() + 1) + ">");
      out.append(line, done, at - done).append(name->second);
      done = at + found.size();
    }
    line = out.append(line, done, std::string::npos);
  }
  return lines;
}

// A Gemini call id the module generated: "call-" and nine letters and digits.
inline const std::regex kGeminiCallId("call-[0-9A-Za-z]{9}(?![0-9A-Za-z])");
// A Mistral one, nine letters and digits, as a tool part or call line names it.
inline const std::regex kMistralCallId("(?:ToolInputStart|ToolInputDelta|ToolInputEnd|ToolCall) ([0-9A-Za-z]{9})(?![0-9A-Za-z])");

}  // namespace drelvo::test
