// Where a reader stands: the place of the member or element being read, put
// in front of the errors that leave it, and, for the documents Python hands
// in, kept with the members their records skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_reader.hpp"

namespace drelvo::core {

// A member that a record skipped because none of its fields has the name:
// its place ("timeout.total") and the field name nearest to it, if one is close.
struct SkippedMember {
  std::string place;
  std::string nearest;
};

// The reading of a document that Python hands in (call options, a
// configuration, a prompt), while alive on this thread: records take their
// object form only (unless `objects_only` is false, as for a prompt, whose
// messages may be arrays), and with `skipped`, each member that a record
// skips is noted there.
class CallerDocument {
 public:
  explicit CallerDocument(std::vector<SkippedMember>* skipped = nullptr, bool objects_only = true);
  ~CallerDocument();
  CallerDocument(const CallerDocument&) = delete;
  CallerDocument& operator=(const CallerDocument&) = delete;

  // The document being read on this thread, or null.
  static CallerDocument* current() noexcept { return current_; }
  // Whether records read now must be objects.
  static bool objects_only() noexcept { return current_ && current_->objects_only_; }

  void note_skipped(std::string_view key, std::string nearest);

  // The place of the value being read, kept while members and elements are entered.
  class Step {
   public:
    // With the document current on this thread, looked up once by the caller.
    Step(CallerDocument* doc, std::string_view key) : doc_(doc) {
      if (doc_) mark_ = doc_->push(key, false);
    }
    Step(std::size_t index) : doc_(current_) {
      if (doc_) mark_ = doc_->push(std::to_string(index), true);
    }
    ~Step() {
      if (doc_) doc_->place_.resize(mark_);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    CallerDocument* doc_;
    std::size_t mark_ = 0;  // the place's length before this step
  };

 private:
  // Adds the step to the place; gives the place's length before it.
  std::size_t push(std::string_view step, bool index);

  static thread_local CallerDocument* current_;
  CallerDocument* outer_;
  std::vector<SkippedMember>* skipped_;
  bool objects_only_;
  std::string place_;
};

// Runs `read` for one member or element, so that an error leaving it names
// its place (JsonReadError::path). `doc`: the document current on this
// thread, when the caller has looked it up already.
template <class Read>
void at_member(CallerDocument* doc, std::string_view key, Read&& read) {
  const CallerDocument::Step step(doc, key);
  try {
    read();
  } catch (JsonReadError& e) {
    e.prepend_member(key);
    throw;
  }
}
template <class Read>
void at_member(std::string_view key, Read&& read) {
  at_member(CallerDocument::current(), key, std::forward<Read>(read));
}
template <class Read>
void at_index(std::size_t index, Read&& read) {
  const CallerDocument::Step step(index);
  try {
    read();
  } catch (JsonReadError& e) {
    e.prepend_index(index);
    throw;
  }
}

// In a caller's document, an array where a record stands (at the cursor) is
// refused once the text is known to be JSON; the error points at the "[".
[[noreturn]] void refuse_array_form(JsonReader& r, std::string_view expecting, const std::string& user_expected);

}  // namespace drelvo::core
