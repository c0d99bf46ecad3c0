// Helpers for the reader tests: the fixture directory, a scratch directory,
// writers for plain and gzip files (whole or cut short), and a pipe whose
// data never ends on its own.
#ifndef VARNEL_TESTS_LDSCORE_TEST_UTIL_H_
#define VARNEL_TESTS_LDSCORE_TEST_UTIL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tests/scratch_dir.h"

namespace varnel2 {

inline std::string DataDir() { return VARNEL_SOURCE_DIR "/tests/data/ldscore"; }
inline std::string DataPath(const std::string& rel) { return DataDir() + "/" + rel; }

// A fresh directory under the system's temporary directory.
inline std::string MakeScratchDir() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ldscore_test_XXXXXX";
  if (!mkdtemp(&templ[0])) abort();
  RemoveTreeAtExit(templ);
  return templ;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// gzip of content; keep < 1 keeps only that fraction of the compressed bytes.
inline void WriteGzip(const std::string& path, const std::string& content,
                      double keep = 1.0) {
  uLongf cap = compressBound(content.size()) + 64;
  std::string out(cap, '\0');
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(cap);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (keep < 1.0) out.resize(static_cast<size_t>(static_cast<double>(out.size()) * keep));
  WriteFile(path, out);
}

// A pipe read through Path(). Its writer puts text in once *go is true (the
// pipe is made large enough to hold it all, so the write never waits for
// the reader; at most 1 MiB), then keeps its end open until Finish() (or for
// 20 seconds): a reader that reads on to the end of the data waits until
// then, one that stops early does not.
class UnendingPipe {
 public:
  UnendingPipe(std::string text, const std::atomic<bool>* go) {
    if (pipe(fds_) != 0) abort();
    const int room = fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(text.size()));
    if (room < 0 || static_cast<size_t>(room) < text.size()) abort();
    writer_ = std::thread([this, text = std::move(text), go] {
      while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (write(fds_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        abort();
      }
      std::unique_lock<std::mutex> lock(mutex_);
      timed_out_ = !finished_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; });
      close(fds_[1]);
    });
  }
  ~UnendingPipe() {
    if (writer_.joinable()) Finish();
  }
  std::string Path() const { return "/dev/fd/" + std::to_string(fds_[0]); }
  // Lets the writer close its end; false when a reader waited for that.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    writer_.join();
    close(fds_[0]);
    return !timed_out_;
  }

 private:
  int fds_[2];
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool timed_out_ = false;
};

}  // namespace varnel2

#endif  // VARNEL_TESTS_LDSCORE_TEST_UTIL_H_
