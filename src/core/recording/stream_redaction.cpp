#include "core/recording/stream_redaction.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {
namespace {

struct Event {
  std::size_t begin;  // the JSON text's place in the body
  std::size_t end;
  Json value;
  bool changed = false;
};

struct Piece {
  std::size_t event;
  Json* text;
  std::size_t at;  // where it starts in its joined text
};

struct Place {
  std::string joined;
  std::vector<Piece> pieces;
};

// The JSON of each "data:" line that holds an object or an array.
std::vector<Event> read_events(std::string_view body) {
  std::vector<Event> events;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::size_t b = pos;
    std::size_t e = end > b && body[end - 1] == '\r' ? end - 1 : end;
    pos = end + 1;
    if (body.substr(b, e - b).rfind("data:", 0) != 0) continue;
    b += 5;
    if (b < e && body[b] == ' ') ++b;
    if (b == e || (body[b] != '{' && body[b] != '[')) continue;
    try {
      events.push_back(Event{b, e, parse_json_value(body.substr(b, e - b))});
    } catch (const std::exception&) {
      // Not JSON (or cut short): its text is redacted as text.
    }
  }
  return events;
}

// Each string of `value` joined to the others at its place; the place is
// named by its member names and array indices.
void gather(Json& value, std::size_t event, std::string& path, std::unordered_map<std::string, Place>& places) {
  if (value.is_string()) {
    Place& place = places[path];
    place.pieces.push_back(Piece{event, &value, place.joined.size()});
    place.joined += value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    const std::size_t size = path.size();
    for (auto it = value.begin(); it != value.end(); ++it) {
      path.append(1, '\x1f').append(it.key());
      gather(it.value(), event, path, places);
      path.resize(size);
    }
  } else if (value.is_array()) {
    const std::size_t size = path.size();
    std::size_t index = 0;
    for (auto& item : value) {
      path.append(1, '\x1e').append(std::to_string(index++));
      gather(item, event, path, places);
      path.resize(size);
    }
  }
}

// Takes the parts of `spans` (sorted, apart) out of the pieces of `place`.
void cut_pieces(Place& place, const std::vector<CredentialMatcher::Span>& spans, std::string_view replacement,
                std::vector<Event>& events) {
  std::size_t si = 0;
  for (Piece& piece : place.pieces) {
    std::string& text = piece.text->get_ref<std::string&>();
    const std::size_t pb = piece.at;
    const std::size_t pe = pb + text.size();
    while (si < spans.size() && spans[si].end <= pb) ++si;
    if (si == spans.size() || spans[si].begin >= pe) continue;
    std::string out;
    std::size_t at = pb;
    while (si < spans.size() && spans[si].begin < pe) {
      const std::size_t b = std::max(spans[si].begin, pb);
      out.append(text, at - pb, b - at);
      if (spans[si].begin >= pb) out.append(replacement);
      at = std::min(spans[si].end, pe);
      if (spans[si].end > pe) break;  // it goes on in the next piece
      ++si;
    }
    if (at < pe) out.append(text, at - pb, std::string::npos);
    text = std::move(out);
    events[piece.event].changed = true;
  }
}

}  // namespace

bool redact_joined_event_text(std::string& body, const CredentialMatcher& matcher, bool cut) {
  if (matcher.empty()) return false;
  std::vector<Event> events = read_events(body);
  std::unordered_map<std::string, Place> places;
  std::string path;
  for (std::size_t i = 0; i < events.size(); ++i) gather(events[i].value, i, path, places);
  bool changed = false;
  std::vector<CredentialMatcher::Span> spans;
  for (auto& [name, place] : places) {
    // A place that goes on past a cut goes on in the last event read; the
    // others ended before it.
    const bool goes_on = cut && place.pieces.back().event + 1 == events.size();
    if (place.pieces.size() < 2 && !goes_on) continue;  // one whole string: redacted as text
    spans.clear();
    matcher.find(place.joined, goes_on, spans);
    if (spans.empty()) continue;
    merge_spans(spans);
    cut_pieces(place, spans, matcher.replacement(), events);
    changed = true;
  }
  if (!changed) return false;
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  for (const Event& e : events) {
    if (!e.changed) continue;
    out.append(body, copied, e.begin - copied).append(to_json_text(e.value));
    copied = e.end;
  }
  out.append(body, copied, std::string::npos);
  body = std::move(out);
  return true;
}

}  // namespace drelvo::core
