#include "core/common/logging.hpp"

#include "core/common/clock.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode_space.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/base_sink.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/common/fork_safe_mutex.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::core {
namespace {

// The sink takes no lock: each line goes out in one write, which holds no
// lock of ours while it waits, so a full stderr pipe (drained by a thread
// that wants the interpreter lock, as notebook kernels do) cannot hold a
// fork that waits for fork-safe locks. spdlog's sink needs a mutex type.
struct NoLock {
  void lock() {}
  void unlock() {}
};

// Lines to standard error, each handed to the kernel whole in a single
// write: a line under the pipe's atomic size (4 KiB) is never mixed with
// another thread's or process's lines.
class StderrLineSink final : public spdlog::sinks::base_sink<NoLock> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line;
    line.reserve(msg.payload.size() + 1);
    line.append(msg.payload.data(), msg.payload.size()).push_back('\n');
    write_all(line);
  }
  void flush_() override {}

 private:
  static void write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      } else {
        return;  // a closed or failing stderr loses the line, never the call
      }
    }
  }
};

struct LogState {
  ForkSafeMutex mutex;  // guards targets and filter
  std::vector<LogTarget*> targets;
  std::optional<std::vector<LogDirective>> filter;
  std::shared_ptr<spdlog::logger> logger;
  bool colour = true;
  std::atomic<bool> installed{false};
  std::once_flag once;
};

LogState& state() {
  static LogState* s = new LogState();  // never destroyed: events may come late
  return *s;
}
// Built at load, before any thread can fork: a fork while another thread
// is inside the first construction would leave its guard held in the child.
[[maybe_unused]] LogState& g_state_built_at_load = state();

constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kLevelColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};

std::optional<LogLevel> parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, LogLevel> kWords[] = {
      {"off", LogLevel::Off},     {"error", LogLevel::Error}, {"warn", LogLevel::Warn},
      {"info", LogLevel::Info},   {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace}};
  for (auto [name, level] : kWords) {
    if (name.size() == word.size() && ascii_istarts_with(word, name)) return level;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (c <= ' ' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == 0x7F) return false;
  return true;
}

// A field value: bare when it is a simple token, else quoted with escapes, so
// that no value can break a line or pass for another field.
void append_value(std::string& out, const LogValue& v) {
  if (auto* s = std::get_if<std::string_view>(&v)) {
    bool bare = !s->empty();
    for (unsigned char c : *s)
      if (c <= ' ' || c == '"' || c == '\\' || c == 0x7F) bare = false;
    if (bare) {
      out += *s;
    } else {
      append_json_string(out, utf8_lossy(*s));
    }
  } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
    out += std::to_string(*u);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else {
    out += std::get<bool>(v) ? "true" : "false";
  }
}

void append_span(std::string& out, const LogSpan* span, bool colour) {
  if (!span) return;
  append_span(out, span->parent, colour);
  if (colour) out += "\x1b[1m";
  out += span->name;
  if (colour) out += "\x1b[0m";
  if (!span->fields.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : span->fields) {
      if (!first) out += ' ';
      first = false;
      out += name;
      out += '=';
      out += value;
    }
    out += '}';
  }
  out += ':';
}

void append_time(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto days = us / 86'400'000'000LL;
  auto rem = us % 86'400'000'000LL;
  if (rem < 0) {
    rem += 86'400'000'000LL;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3'600'000'000LL), static_cast<long long>(rem / 60'000'000LL % 60),
                static_cast<long long>(rem / 1'000'000LL % 60), static_cast<long long>(rem % 1'000'000LL));
  out += buf;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (check_utf8(s)) return std::nullopt;
  return s;
}

bool is_blank(std::string_view s) { return trim_unicode_whitespace(s).empty(); }

// A logging variable that cannot be used is said once, at set-up, where the
// log lines would go; the level in force stays.
void say_ignored(const char* variable, const std::string& value, const char* why) {
  const std::string line = std::string("drelvo: ") + variable + "=" + value + " is ignored: " + why + "\n";
  std::fputs(line.c_str(), stderr);
}

void init_logging_once(const std::optional<std::string>& level) {
  auto& st = state();
  if (st.installed.load()) return;
  std::optional<std::vector<LogDirective>> filter;
  if (auto spec = env_text("DRELVO_LOG"); spec && !is_blank(*spec)) {
    filter = parse_log_filter(*spec);
    if (!filter) say_ignored("DRELVO_LOG", *spec, "not a list of log directives such as drelvo=debug,warn");
  }
  if (!filter) {
    std::string text = "warn";
    if (level && parse_level_text(trim_unicode_whitespace(*level))) text = trim_unicode_whitespace(*level);
    if (auto env_level = env_text("DRELVO_LOG_LEVEL"); env_level && !is_blank(*env_level)) {
      if (auto fault = level_text_fault(*env_level)) {
        std::string why = fault->index == 0 ? "not one of off, error, warn, info, debug, trace"
                                            : "not a level or target=level, such as engine=debug";
        if (fault->item != *env_level) why = "`" + fault->item + "` is " + why;
        say_ignored("DRELVO_LOG_LEVEL", *env_level, why.c_str());
      } else {
        text = *env_level;
      }
    }
    filter = parse_level_text(text);
  }
  if (!filter) filter = parse_log_filter("warn");
  // Colour codes are for a person at a terminal; a file or a pipe gets
  // uncoloured lines.
  const char* no_colour = std::getenv("NO_COLOR");
  const bool colour = isatty(STDERR_FILENO) == 1 && !(no_colour && *no_colour);
  try {
    auto sink = std::make_shared<StderrLineSink>();
    auto logger = std::make_shared<spdlog::logger>("drelvo", std::move(sink));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    std::lock_guard lock(st.mutex);
    st.logger = std::move(logger);
    st.colour = colour;
    st.filter = std::move(filter);
    for (LogTarget* t : st.targets) apply_log_filter_to(*t);
    st.installed.store(true);
  } catch (...) {
    // A failed installation stays silent; events keep being dropped.
  }
}

}  // namespace

void apply_log_filter_to(LogTarget& target) {
  auto& st = state();
  LogLevel level = st.filter ? level_for_target(*st.filter, target.name_) : LogLevel::Off;
  target.min_level_.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

LogTarget& generate_log() {
  static LogTarget* t = new LogTarget("drelvo_core::generate");
  return *t;
}
namespace {
// Built at load, before any thread can fork.
[[maybe_unused]] LogTarget& g_generate_log_built_at_load = generate_log();
}  // namespace

LogTarget::LogTarget(std::string name) : name_(std::move(name)) {
  auto& st = state();
  std::lock_guard lock(st.mutex);
  st.targets.push_back(this);
  apply_log_filter_to(*this);
}

void LogSpan::set(std::string_view field, LogValue value) {
  std::string rendered;
  append_value(rendered, value);
  for (auto& [name, v] : fields) {
    if (name == field) {
      v = std::move(rendered);
      return;
    }
  }
  fields.emplace_back(std::string(field), std::move(rendered));
}

std::optional<std::vector<LogDirective>> parse_log_filter(std::string_view list) {
  std::vector<LogDirective> out;
  while (true) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        out.push_back({std::string(), *level});
      } else {
        auto target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        out.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::vector<LogDirective>> parse_level_text(std::string_view text) {
  return parse_log_filter("drelvo=" + std::string(text));
}

std::optional<LevelTextFault> level_text_fault(std::string_view text) {
  std::size_t index = 0;
  while (true) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    const bool valid = index == 0 ? parse_level(item).has_value() : item.empty() || parse_log_filter(item);
    if (!valid) return LevelTextFault{std::string(item), index};
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
    ++index;
  }
}

LogLevel level_for_target(const std::vector<LogDirective>& filter, std::string_view target) {
  std::optional<LogLevel> best;
  std::size_t best_len = 0;
  for (const auto& d : filter) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    if (!best || d.target.size() >= best_len) {
      best = d.level;
      best_len = d.target.size();
    }
  }
  return best.value_or(LogLevel::Off);
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, const LogSpan* span,
                            std::string_view target, std::string_view message, std::initializer_list<LogField> fields,
                            bool colour) {
  std::string out;
  out.reserve(160);
  append_time(out, time);
  out += ' ';
  const auto li = static_cast<std::size_t>(level);
  if (colour) out += kLevelColours[li];
  out += kLevelNames[li];
  if (colour) out += "\x1b[0m";
  out += ' ';
  if (span) {
    append_span(out, span, colour);
    out += ' ';
  }
  if (colour) out += "\x1b[2m";
  out += target;
  out += ':';
  if (colour) out += "\x1b[0m";
  out += ' ';
  out += message;
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    append_value(out, f.value);
  }
  return out;
}

void log_event(const LogTarget& target, LogLevel level, std::string_view message, std::initializer_list<LogField> fields,
               const LogSpan* span) {
  if (!target.enabled(level)) return;
  auto& st = state();
  auto line = format_log_line(std::chrono::system_clock::now(), level, span, target.name(), message, fields, st.colour);
  static constexpr spdlog::level::level_enum kSpd[] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                                       spdlog::level::warn, spdlog::level::err};
  st.logger->log(kSpd[static_cast<std::size_t>(level)], spdlog::string_view_t(line.data(), line.size()));
}

void init_logging_with_level(std::optional<std::string> level) {
  auto& st = state();
  if (st.installed.load(std::memory_order_acquire)) return;
  std::call_once(st.once, [&] { init_logging_once(level); });
}

void ensure_logging_from_env() {
  auto& st = state();
  if (st.installed.load(std::memory_order_acquire)) return;
  if (std::getenv("DRELVO_LOG") || std::getenv("DRELVO_LOG_LEVEL"))
    std::call_once(st.once, [] { init_logging_once(std::nullopt); });
}

bool logging_installed() { return state().installed.load(std::memory_order_acquire); }

}  // namespace drelvo::core
