#include "core/generate/json_repair.hpp"

#include <cstdint>
#include <vector>

#include "core/text/hex_digit.hpp"

namespace drelvo::core {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
// Longest lead-in line read before a fence ("Here is the JSON:").
constexpr std::size_t kMaxLeadIn = 200;

enum class State : std::uint8_t {
  Root,
  RootDone,
  InsideString,
  InsideStringEscape,
  InsideStringUnicode,
  InsideLiteral,
  InsideNumber,
  InsideObjectStart,
  InsideObjectKey,
  InsideObjectAfterKey,
  InsideObjectBeforeValue,
  InsideObjectAfterValue,
  InsideObjectAfterComma,
  InsideArrayStart,
  InsideArrayAfterValue,
  InsideArrayAfterComma,
};

bool is_literal_prefix(std::string_view s) {
  for (std::string_view word : {"false", "true", "null"})
    if (s.size() <= word.size() && word.substr(0, s.size()) == s) return true;
  return false;
}

// Length in bytes of the character starting with `lead`; an invalid lead
// byte counts as a character of its own.
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Characters a container may drop without losing anything the model wrote.
bool is_droppable(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '}':
    case ']': return true;
    default: return false;
  }
}

bool is_container(State s) { return s != State::Root && s != State::RootDone; }

class Repair {
 public:
  explicit Repair(std::string_view text) : text_(text) {}

  RepairedJson run() {
    for (std::size_t i = 0; i < text_.size();) {
      const std::size_t len = std::min(char_length(static_cast<unsigned char>(text_[i])), text_.size() - i);
      // Only ASCII characters steer the state machine; others compare unequal to all of them.
      const char c = len == 1 ? text_[i] : '\x80';
      step(c, i, i + len);
      i += len;
    }
    std::string out(text_.substr(0, marked_end_));
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      switch (*it) {
        case State::InsideString: out += '"'; break;
        case State::InsideLiteral: out += literal_rest(); break;
        case State::InsideObjectStart:
        case State::InsideObjectKey:
        case State::InsideObjectAfterKey:
        case State::InsideObjectBeforeValue:
        case State::InsideObjectAfterValue:
        case State::InsideObjectAfterComma: out += '}'; break;
        case State::InsideArrayStart:
        case State::InsideArrayAfterValue:
        case State::InsideArrayAfterComma: out += ']'; break;
        default: break;
      }
    }
    RepairedJson result{std::move(out), skipped_, std::nullopt};
    if (stack_.size() == 1 && top() == State::RootDone)
      if (const std::size_t rest = text_.find_first_not_of(kWhiteSpace, marked_end_); rest != std::string_view::npos)
        result.rest_at = rest;
    return result;
  }

 private:
  State& top() { return stack_.back(); }
  void mark(std::size_t end) {
    marked_end_ = end;
    skipped_.reset();
  }
  // A character a container could not read; it is lost unless a later mark
  // keeps it.
  void skip(char c, std::size_t start) {
    if (!skipped_ && is_container(top()) && !is_droppable(c)) skipped_ = start;
  }
  void replace(State s) { stack_.back() = s; }
  void push(State s) { stack_.push_back(s); }
  void pop() { stack_.pop_back(); }

  std::string_view literal_rest() const {
    const std::string_view lit = text_.substr(literal_start_);
    for (std::string_view word : {"true", "false", "null"})
      if (lit.size() <= word.size() && word.substr(0, lit.size()) == lit) return word.substr(lit.size());
    return {};
  }

  // False when `c` starts no value (the state stays).
  bool value_start(State follow, char c, std::size_t start, std::size_t end) {
    switch (c) {
      case '"': mark(end); replace(follow); push(State::InsideString); return true;
      case '-': replace(follow); push(State::InsideNumber); return true;
      case '[': mark(end); replace(follow); push(State::InsideArrayStart); return true;
      case '{': mark(end); replace(follow); push(State::InsideObjectStart); return true;
      case 'f':
      case 'n':
      case 't':
        mark(end);
        literal_start_ = start;
        replace(follow);
        push(State::InsideLiteral);
        return true;
      default:
        if (c < '0' || c > '9') return false;
        mark(end);
        replace(follow);
        push(State::InsideNumber);
        return true;
    }
  }

  void after_value(char c, std::size_t start, std::size_t end) {
    if (top() == State::InsideObjectAfterValue && c == '}') {
      mark(end);
      pop();
    } else if (top() == State::InsideObjectAfterValue && c == ',') {
      replace(State::InsideObjectAfterComma);
    } else if (top() == State::InsideArrayAfterValue && c == ']') {
      mark(end);
      pop();
    } else if (top() == State::InsideArrayAfterValue && c == ',') {
      replace(State::InsideArrayAfterComma);
    } else {
      skip(c, start);
    }
  }

  void step(char c, std::size_t start, std::size_t end) {
    switch (top()) {
      case State::Root: value_start(State::RootDone, c, start, end); return;
      case State::RootDone: return;
      case State::InsideString:
        if (c == '"') {
          mark(end);
          pop();
        } else if (c == '\\') {
          push(State::InsideStringEscape);
        } else {
          mark(end);
        }
        return;
      case State::InsideStringEscape:
        if (c == 'u') {
          replace(State::InsideStringUnicode);
          unicode_digits_ = 0;
        } else {
          pop();
          mark(end);
        }
        return;
      case State::InsideStringUnicode:
        if (!is_hex_digit(c)) {
          skip(c, start);
        } else if (++unicode_digits_ == 4) {
          mark(end);
          pop();
        }
        return;
      case State::InsideLiteral:
        if (is_literal_prefix(text_.substr(literal_start_, end - literal_start_))) {
          mark(end);
        } else {
          pop();
          after_value(c, start, end);
        }
        return;
      case State::InsideNumber:
        if (c >= '0' && c <= '9') {
          mark(end);
        } else if (c == '-' || c == '.' || c == 'E' || c == 'e') {
        } else if (c == ',') {
          pop();
          after_value(c, start, end);
        } else if (c == ']') {
          pop();
          if (top() == State::InsideArrayAfterValue) {
            mark(end);
            pop();
          }
        } else if (c == '}') {
          pop();
          if (top() == State::InsideObjectAfterValue) {
            mark(end);
            pop();
          }
        } else {
          pop();
          skip(c, start);
        }
        return;
      case State::InsideObjectStart:
        if (c == '"') {
          replace(State::InsideObjectKey);
        } else if (c == '}') {
          mark(end);
          pop();
        } else {
          skip(c, start);
        }
        return;
      case State::InsideObjectKey:
        if (c == '"') replace(State::InsideObjectAfterKey);
        return;
      case State::InsideObjectAfterKey:
        if (c == ':') {
          replace(State::InsideObjectBeforeValue);
        } else {
          skip(c, start);
        }
        return;
      case State::InsideObjectBeforeValue:
        if (!value_start(State::InsideObjectAfterValue, c, start, end)) skip(c, start);
        return;
      case State::InsideObjectAfterValue: after_value(c, start, end); return;
      case State::InsideObjectAfterComma:
        if (c == '"') {
          replace(State::InsideObjectKey);
        } else {
          skip(c, start);
        }
        return;
      case State::InsideArrayStart:
        mark(end);
        if (c == ']') {
          pop();
        } else {
          value_start(State::InsideArrayAfterValue, c, start, end);
        }
        return;
      case State::InsideArrayAfterValue:
        if (c == ',') {
          replace(State::InsideArrayAfterComma);
        } else if (c == ']') {
          mark(end);
          pop();
        } else {
          mark(end);
        }
        return;
      case State::InsideArrayAfterComma:
        if (!value_start(State::InsideArrayAfterValue, c, start, end)) skip(c, start);
        return;
    }
  }

  std::string_view text_;
  std::vector<State> stack_{State::Root};
  std::size_t marked_end_ = 0;  // bytes kept: the end of the last marked character
  std::size_t literal_start_ = 0;
  int unicode_digits_ = 0;
  std::optional<std::size_t> skipped_;  // the first character skipped since the last mark
};

}  // namespace

std::string repair_json(std::string_view text) { return Repair(text).run().text; }

RepairedJson repair_json_reporting(std::string_view text) { return Repair(text).run(); }

std::optional<FencedJson> fenced_json(std::string_view text) {
  constexpr std::string_view kFence = "```";
  // The line starting at `at`, without its line break.
  const auto line_at = [&](std::size_t at) { return text.substr(at, text.find('\n', at) - at); };
  std::size_t open = text.find_first_not_of(kWhiteSpace);
  if (open == std::string_view::npos) return std::nullopt;
  if (!text.substr(open).starts_with(kFence)) {
    const std::string_view lead_in = line_at(open);
    if (lead_in.size() > kMaxLeadIn || lead_in.find_first_of("{[") != std::string_view::npos) return std::nullopt;
    open = text.find_first_not_of(kWhiteSpace, open + lead_in.size());
    if (open == std::string_view::npos || !text.substr(open).starts_with(kFence)) return std::nullopt;
  }
  const std::size_t line_end = text.find('\n', open);
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view info = text.substr(open + kFence.size(), line_end - open - kFence.size());
  const std::size_t info_start = info.find_first_not_of(kWhiteSpace);
  info = info_start == std::string_view::npos ? std::string_view{}
                                              : info.substr(info_start, info.find_last_not_of(kWhiteSpace) + 1 - info_start);
  const bool json_info = info.size() == 4 && (info[0] | 0x20) == 'j' && (info[1] | 0x20) == 's' &&
                         (info[2] | 0x20) == 'o' && (info[3] | 0x20) == 'n';
  if (!info.empty() && !json_info) return std::nullopt;
  const std::size_t start = line_end + 1;
  for (std::size_t at = start; at <= text.size();) {
    const std::size_t next = text.find('\n', at);
    const std::string_view line = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (line.starts_with(kFence) && line.find_first_not_of(kWhiteSpace, kFence.size()) == std::string_view::npos)
      // The line break before the closing fence belongs to neither part.
      return FencedJson{text.substr(start, at > start ? at - 1 - start : 0),
                        next == std::string_view::npos ? std::string_view{} : text.substr(next + 1)};
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return FencedJson{text.substr(start), {}};
}

}  // namespace drelvo::core
