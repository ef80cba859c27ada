// Structured logging: one target per module, events with a message and named
// fields inside optional spans, filtered by directive lists from
// DRELVO_LOG / DRELVO_LOG_LEVEL or init_logging, written as text lines to
// standard error. Until the set-up has run every event is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace drelvo::core {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// A log target; its level is fixed when logging is set up. Targets are
// long-lived objects (usually function-local statics).
class LogTarget {
 public:
  explicit LogTarget(std::string name);
  LogTarget(const LogTarget&) = delete;
  LogTarget& operator=(const LogTarget&) = delete;

  bool enabled(LogLevel level) const {
    return static_cast<std::uint8_t>(level) >= min_level_.load(std::memory_order_relaxed) && level != LogLevel::Off;
  }
  const std::string& name() const { return name_; }

 private:
  friend void apply_log_filter_to(LogTarget&);
  std::string name_;
  std::atomic<std::uint8_t> min_level_{static_cast<std::uint8_t>(LogLevel::Off)};
};

using LogValue = std::variant<std::string_view, std::uint64_t, std::int64_t, bool>;
struct LogField {
  std::string_view name;
  LogValue value;
};

// A span: context shown before the events logged inside it.
struct LogSpan {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // rendered values
  const LogSpan* parent = nullptr;

  void set(std::string_view field, LogValue value);
};

void log_event(const LogTarget& target, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields = {}, const LogSpan* span = nullptr);

struct LogDirective {
  std::string target;  // empty: every target
  LogLevel level;
};
// Nothing when any item of the list is invalid.
std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view list);
// A level text, as init_logging and DRELVO_LOG_LEVEL take it: a level for
// the module's own targets, and after a comma more directives of the list
// form ("info,engine=debug" is "drelvo=info,engine=debug"). Nothing when an
// item is not valid.
std::optional<std::vector<LogDirective>> parse_level_text(std::string_view text);
// The first item of a level text that is not valid, and its place (0: the
// first item, which must be a level); nothing when every item is valid.
struct LevelTextFault {
  std::string item;
  std::size_t index = 0;
};
std::optional<LevelTextFault> level_text_fault(std::string_view text);

// The level the most specific directive gives `target`; Off when none
// concerns it.
LogLevel level_for_target(const std::vector<LogDirective>& filter, std::string_view target);

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, const LogSpan* span,
                            std::string_view target, std::string_view message, std::initializer_list<LogField> fields,
                            bool colour);

// The set-up, at most once per process: by init_logging, or by the first
// request once a logging variable is present in the environment.
void init_logging_with_level(std::optional<std::string> level);
void ensure_logging_from_env();
bool logging_installed();

// "drelvo_core::generate".
LogTarget& generate_log();

}  // namespace drelvo::core
