// The handle a benchmark routine receives, in a header of its own so that
// the registration macros can offer it without the table's heavier types.
#pragma once

#include <cstdint>
#include <type_traits>

namespace runner {

// `iter` times the given callable; the measuring side decides how often it
// is called.
class Bencher {
 public:
  virtual ~Bencher() = default;

  template <class F>
  void iter(F&& routine) {
    run({[](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &routine});
  }
  // Bytes processed by one call of the routine; gives the MB/s figure.
  void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }
  std::uint64_t bytes() const { return bytes_; }

 protected:
  struct Routine {
    void (*call)(void*);
    void* context;
  };
  virtual void run(Routine routine) = 0;

 private:
  std::uint64_t bytes_ = 0;
};

}  // namespace runner
