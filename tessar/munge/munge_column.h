// A growing column of plain values for --munge's rows.
//
// Contract: MungeColumn<T> holds len values of a trivially copyable T in one
// malloc'd block that it owns and frees; it is moved, never copied. It
// offers the few vector operations the rows use. Growing doubles the block
// with realloc: glibc moves a large (mapped) block by remapping its pages,
// so a column of hundreds of megabytes grows without being copied and
// without being held twice while it moves, as std::vector's
// allocate-copy-free would. That copy stalled the thread reading the rows
// (and so the decompressing thread, whose buffer fills meanwhile), and the
// two copies raised peak memory. An allocation failure throws
// std::bad_alloc, as a vector's would. Not thread-safe for writers.
#ifndef VARNEL_TESSAR_MUNGE_MUNGE_COLUMN_H_
#define VARNEL_TESSAR_MUNGE_MUNGE_COLUMN_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace varnel2 {

template <class T>
class MungeColumn {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");

 public:
  MungeColumn() = default;
  ~MungeColumn() { free(ptr_); }
  MungeColumn(const MungeColumn&) = delete;
  MungeColumn& operator=(const MungeColumn&) = delete;
  MungeColumn(MungeColumn&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)),
        len_(std::exchange(o.len_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}

  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  T* data() { return ptr_; }
  const T* data() const { return ptr_; }
  T* begin() { return ptr_; }
  T* end() { return ptr_ + len_; }
  const T* begin() const { return ptr_; }
  const T* end() const { return ptr_ + len_; }
  T& operator[](size_t i) { return ptr_[i]; }
  const T& operator[](size_t i) const { return ptr_[i]; }

  void push_back(T v) {
    if (len_ == cap_) Grow(len_ + 1);
    ptr_[len_++] = v;
  }
  // Appends the n values at p.
  void append(const T* p, size_t n) {
    if (cap_ - len_ < n) Grow(len_ + n);
    memcpy(ptr_ + len_, p, n * sizeof(T));
    len_ += n;
  }
  // n values, each v.
  void assign(size_t n, T v) {
    if (cap_ < n) Grow(n);
    for (size_t i = 0; i < n; ++i) ptr_[i] = v;
    len_ = n;
  }
  // Frees the block; the column is empty.
  void release() {
    free(ptr_);
    ptr_ = nullptr;
    len_ = cap_ = 0;
  }
  // n values; those beyond the old size are zero.
  void resize(size_t n) {
    if (cap_ < n) Grow(n);
    if (n > len_) memset(static_cast<void*>(ptr_ + len_), 0, (n - len_) * sizeof(T));
    len_ = n;
  }

 private:
  void Grow(size_t want) {
    size_t cap = cap_ ? 2 * cap_ : 16;
    if (cap < want) cap = want;
    void* p = realloc(ptr_, cap * sizeof(T));
    if (!p) throw std::bad_alloc();
    ptr_ = static_cast<T*>(p);
    cap_ = cap;
  }

  T* ptr_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

}  // namespace varnel2

#endif  // VARNEL_TESSAR_MUNGE_MUNGE_COLUMN_H_
