// The recorder that appends every finished recording as one line of
// {dir}/recordings.jsonl. Calls only queue their events, and wait for room
// when the queue is full rather than lose any; one writer thread assembles
// the recordings and writes each line with a single write. A crash in the
// middle of a long write may still leave part of a line at the end of the
// file: the next recorder on the file starts on a new line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include <thread>

#include "core/recording/recording_events.hpp"

namespace drelvo::core {

class JsonlRecorder final : public EventRecorder {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  // Creates `dir` (new directories 0700) and opens the file for appending
  // (created 0600), never through a symbolic link. Refuses a directory or
  // file that another user owns or that its group or others may read or
  // write. Throws CoreError naming the path and the cause.
  explicit JsonlRecorder(const std::string& dir);
  // Writes what is still in flight (as incomplete) and waits for the writer.
  ~JsonlRecorder() override;

  void flush() override;
  // Waits up to 30 s for the writer; gives the first write failure, if any.
  // In a forked child, which records nothing, it does nothing.
  std::optional<std::string> try_flush() override;

  const std::string& path() const { return path_; }

 protected:
  void submit(RecorderEvent event) override;

 private:
  struct FlushRequest;
  struct Item;

  void writer_loop();
  void write_line(const Recording& recording);
  void store_error(std::string text);

  struct State;  // the queue, its lock and signal, and the first failure

  std::string path_;
  int fd_ = -1;
  // The child of a fork has no writer thread: it records nothing, and it
  // leaks the state and the thread handle, which the parent's writer may
  // have held at the fork, instead of destroying them.
  int owner_pid_ = 0;
  std::unique_ptr<State> state_;
  std::unique_ptr<std::thread> writer_;
};

}  // namespace drelvo::core
