#include "core/recording/jsonl_recorder.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>
#include <mutex>
#include <unordered_map>

#include "core/common/process_id.hpp"
#include "core/model/core_error.hpp"

namespace drelvo::core {

struct JsonlRecorder::FlushRequest {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> result;
};

struct JsonlRecorder::Item {
  std::optional<RecorderEvent> event;
  std::shared_ptr<FlushRequest> flush;  // set for a flush request
};

struct JsonlRecorder::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;  // the writer took the queue
  std::size_t waiting = 0;       // callers waiting for room
  // Swapped with the writer's emptied batch, so that both keep their
  // storage and queueing an event allocates nothing.
  std::vector<Item> queue;
  bool closed = false;
  std::optional<std::string> error;  // the first failure
};

namespace {

constexpr std::size_t kWakeAt = JsonlRecorder::kQueueCapacity / 4;
constexpr auto kGatherTime = std::chrono::milliseconds(2);

constexpr const char* kFileName = "recordings.jsonl";

std::string cause(int err) { return std::strerror(err); }

// Creates the directory and its missing parents; new ones are private.
void make_dirs(const std::string& dir) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    prefix = dir.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw CoreError::other("recording: cannot create directory '" + prefix + "': " + cause(errno));
    }
  }
}

// Prompts and answers go only where nobody else can read or redirect them:
// what was opened must belong to this process's user, and neither its group
// nor others may read or write it. Gives `fd`, or closes it and throws.
int checked_private(int fd, const std::string& path, bool directory) {
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw CoreError::other("recording: cannot use '" + path + "': " + cause(errno));
    if (directory && !S_ISDIR(st.st_mode)) throw CoreError::other("recording: '" + path + "' is not a directory");
    if (st.st_uid != ::geteuid()) {
      throw CoreError::other("recording: '" + path + "' belongs to another user (uid " + std::to_string(st.st_uid) +
                             "); recordings hold every prompt and answer, so they are kept only where no one else "
                             "can read or replace them");
    }
    if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw CoreError::other("recording: '" + path + "' can be read or written by its group or others (mode " + mode +
                             "); recordings hold every prompt and answer: make it private (chmod " +
                             (directory ? "700" : "600") + ")");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

// The directory, opened and checked; the file is then opened relative to
// it, so that what was checked is where the file lands.
int open_private_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) throw CoreError::other("recording: '" + dir + "' is not a directory");
    throw CoreError::other("recording: cannot use directory '" + dir + "': " + cause(errno));
  }
  return checked_private(fd, dir, true);
}

// What a recording may be written to: only a regular file of its own. A
// FIFO would hand every prompt to whoever reads it (and, without a reader,
// hold the opening call), a device writes who knows where, and a second
// link is a second name someone else may reach the file by.
void check_regular_file(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw CoreError::other("recording: cannot use '" + path + "': " + cause(errno));
  const char* kind = S_ISREG(st.st_mode)    ? nullptr
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISDIR(st.st_mode)  ? "a directory"
                                            : "no regular file";
  if (kind) {
    throw CoreError::other("recording: '" + path + "' is " + kind +
                           "; recordings are written only to a regular file of their own");
  }
  if (st.st_nlink != 1) {
    throw CoreError::other("recording: '" + path + "' has " + std::to_string(st.st_nlink) +
                           " hard links; recordings are written only to a file no other name leads to");
  }
}

// Never through a link, and without waiting: a FIFO without a reader would
// otherwise hold the open until one comes. What was opened is checked
// before anything is written to it.
int open_private_file(int dir_fd, const std::string& path) {
  const int fd = ::openat(dir_fd, kFileName,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) {
      throw CoreError::other("recording: '" + path +
                             "' is a symbolic link; recordings are not written through links, which could send "
                             "them anywhere");
    }
    // A FIFO without a reader refuses a writer that will not wait.
    struct stat st {};
    if (err == ENXIO && ::fstatat(dir_fd, kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode)) {
      throw CoreError::other("recording: '" + path +
                             "' is a FIFO; recordings are written only to a regular file of their own");
    }
    throw CoreError::other("recording: cannot open '" + path + "' for writing: " + cause(err));
  }
  try {
    check_regular_file(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Writes to the file wait as writes do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return checked_private(fd, path, false);
}

// A line cut short by a crash stays on its own line: the next one starts on
// a new line instead of being glued to the fragment. The last byte is read
// through a second descriptor, used only when it is the same file.
void end_torn_line(int dir_fd, int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  const int reader = ::openat(dir_fd, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0) return;
  struct stat seen {};
  char last = '\n';
  const bool torn = ::fstat(reader, &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino &&
                    ::pread(reader, &last, 1, st.st_size - 1) == 1 && last != '\n';
  ::close(reader);
  if (!torn) return;
  ssize_t n;
  do {
    n = ::write(fd, "\n", 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) throw CoreError::other("recording: cannot write to '" + path + "': " + cause(errno));
}

}  // namespace

JsonlRecorder::JsonlRecorder(const std::string& dir) : state_(std::make_unique<State>()) {
  if (dir.empty()) throw CoreError::other("recording: the directory name is empty");
  make_dirs(dir);
  path_ = dir + (dir.back() == '/' ? "" : "/") + "recordings.jsonl";
  const int dir_fd = open_private_dir(dir);
  try {
    fd_ = open_private_file(dir_fd, path_);
    try {
      end_torn_line(dir_fd, fd_, path_);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  } catch (...) {
    ::close(dir_fd);
    throw;
  }
  ::close(dir_fd);
  owner_pid_ = current_process_id();
  try {
    writer_ = std::make_unique<std::thread>([this] { writer_loop(); });
    // "drelvo-recording", of which the kernel keeps 15 bytes.
    ::pthread_setname_np(writer_->native_handle(), "drelvo-recordin");
  } catch (const std::system_error& e) {
    ::close(fd_);
    throw CoreError::other(std::string("recording: cannot start the writer thread: ") + e.what());
  }
}

JsonlRecorder::~JsonlRecorder() {
  if (current_process_id() != owner_pid_) {
    (void)writer_.release();
    (void)state_.release();
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
  state_->room.notify_all();
  if (writer_ && writer_->joinable()) writer_->join();
  if (fd_ >= 0) ::close(fd_);
}

void JsonlRecorder::submit(RecorderEvent event) {
  if (current_process_id() != owner_pid_) return;
  {
    std::unique_lock lock(state_->mutex);
    // A writer that falls behind holds its callers back rather than lose
    // their events; the queue's bound keeps the memory bounded. Callers
    // never hold the interpreter lock here.
    if (state_->queue.size() >= kQueueCapacity && !state_->closed) {
      ++state_->waiting;
      state_->ready.notify_one();
      state_->room.wait(lock, [&] { return state_->closed || state_->queue.size() < kQueueCapacity; });
      --state_->waiting;
    }
    if (state_->closed) return;
    state_->queue.push_back(Item{std::move(event), nullptr});
    // Only an empty queue can have left the writer asleep; a queue that
    // fills up while it gathers calls it back early.
    if (state_->queue.size() != 1 && state_->queue.size() != kWakeAt) return;
  }
  state_->ready.notify_one();
}

void JsonlRecorder::flush() { (void)try_flush(); }

std::optional<std::string> JsonlRecorder::try_flush() {
  // A forked child records nothing, so it has nothing to flush.
  if (current_process_id() != owner_pid_) return std::nullopt;
  auto request = std::make_shared<FlushRequest>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return "recording: the writer of '" + path_ + "' has stopped";
    state_->queue.push_back(Item{std::nullopt, request});
  }
  state_->ready.notify_one();
  std::unique_lock lock(request->mutex);
  if (!request->done_cv.wait_for(lock, std::chrono::seconds(30), [&] { return request->done; })) {
    return "recording: no answer from the writer of '" + path_ + "' within 30 s";
  }
  return request->result;
}

void JsonlRecorder::store_error(std::string text) {
  std::lock_guard lock(state_->mutex);
  if (!state_->error) state_->error = std::move(text);
}

void JsonlRecorder::write_line(const Recording& recording) {
  std::string line;
  try {
    line = redacted_recording_json_line(recording);
  } catch (const std::exception& e) {
    store_error("recording: cannot write a recording to '" + path_ + "': " + e.what());
    return;
  }
  // One write per line; a short write is cut back so that no partial line
  // stays in the file.
  ssize_t n;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return;
  const int err = n < 0 ? errno : ENOSPC;
  struct stat st {};
  if (n > 0 && ::fstat(fd_, &st) == 0 && st.st_size >= n) (void)::ftruncate(fd_, st.st_size - n);
  store_error("recording: cannot write to '" + path_ + "': " + cause(err));
}

void JsonlRecorder::writer_loop() {
  std::unordered_map<std::string, Recording> in_flight;
  FinishedCalls finished;
  std::vector<Item> batch;
  std::size_t next = 0;
  for (;;) {
    if (next == batch.size()) {
      batch.clear();
      next = 0;
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->closed || !state_->queue.empty(); });
      if (state_->queue.empty()) break;  // closed and drained
      // Woken by the first event, the writer lets the events of a few
      // milliseconds gather: one wake-up then serves many calls instead of
      // every event costing its call a context switch.
      if (!state_->closed && state_->queue.size() < kWakeAt) {
        state_->ready.wait_for(lock, kGatherTime, [&] { return state_->closed || state_->queue.size() >= kWakeAt; });
      }
      batch.swap(state_->queue);
      if (state_->waiting != 0) state_->room.notify_all();
    }
    Item item = std::move(batch[next++]);
    if (item.flush) {
      // Finished recordings are written as they finish; calls still in
      // flight keep their state and are written whole when they end.
      if (::fdatasync(fd_) != 0 && errno != EINVAL) store_error("recording: cannot flush '" + path_ + "': " + cause(errno));
      std::optional<std::string> result;
      {
        std::lock_guard lock(state_->mutex);
        result = state_->error;
      }
      std::lock_guard lock(item.flush->mutex);
      item.flush->result = std::move(result);
      item.flush->done = true;
      item.flush->done_cv.notify_all();
      continue;
    }
    RecorderEvent& event = *item.event;
    if (finished.contains(event.call_id)) continue;
    auto it = in_flight.find(event.call_id);
    if (it == in_flight.end()) it = in_flight.emplace(event.call_id, placeholder_recording(event.call_id)).first;
    const std::string call_id = event.call_id;
    if (apply_event(it->second, std::move(event)) && recording_finished(it->second)) {
      it->second.complete = true;
      write_line(it->second);
      in_flight.erase(it);
      finished.add(call_id);
    }
  }
  for (auto& [id, rec] : in_flight) {
    if (rec.outcome.status == OutcomeStatus::Pending) rec.outcome.status = OutcomeStatus::Incomplete;
    rec.complete = false;
    write_line(rec);
  }
}

}  // namespace drelvo::core
