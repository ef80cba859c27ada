/*
 * Keeps a per-thread stack of documents being read, linked through `outer_`, and the textual place
 * within the current one. Steps append to that place and cut it back to the returned mark.
 */
#include "core/json/reading_place.hpp"

namespace drelvo::core {

thread_local CallerDocument* CallerDocument::current_ = nullptr;

CallerDocument::CallerDocument(std::vector<SkippedMember>* skipped, bool objects_only)
    : outer_(current_), skipped_(skipped), objects_only_(objects_only) {
  current_ = this;
}

// Restoring the outer document requires nested instances to end in reverse order of construction,
// on the same thread.
CallerDocument::~CallerDocument() { current_ = outer_; }

std::size_t CallerDocument::push(std::string_view step, bool index) {
  const std::size_t mark = place_.size();
  if (index) {
    place_ += '[';
    place_ += step;
    place_ += ']';
  } else {
    // No dot at the start: steps `a`, 0, `b` give `a[0].b`.
    if (!place_.empty()) place_ += '.';
    place_ += step;
  }
  return mark;
}

void CallerDocument::note_skipped(std::string_view key, std::string nearest) {
  if (!skipped_) return;
  std::string place = place_;
  if (!place.empty()) place += '.';
  place += key;
  skipped_->push_back({std::move(place), std::move(nearest)});
}

void refuse_array_form(JsonReader& r, std::string_view expecting, const std::string& user_expected) {
  const std::size_t at = r.pos();
  // Moves the cursor, hence the position saved above.
  r.skip_value();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (r.text()[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  try {
    throw_invalid_type("sequence", expecting, user_expected);
  } catch (JsonReadError& e) {
    e.set_position(line, at + 1 - line_start);
    throw;
  }
}

}  // namespace drelvo::core
