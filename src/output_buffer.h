// Where an operation writes its result once the result's exact size is known, so a
// caller can have it written straight into an object of its own (a Python str or
// bytes) instead of copying it out of a library buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sealwright {

class OutputBuffer {
 public:
  // Called at most once per operation. Throws std::bad_alloc when it cannot
  // provide the room; the contents are undefined until the operation succeeds.
  virtual std::uint8_t* reserve(std::size_t size) = 0;

 protected:
  ~OutputBuffer() = default;
};

// The plain case: the result in a std::string.
class StringOutput final : public OutputBuffer {
 public:
  std::uint8_t* reserve(std::size_t size) override {
    text.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    return reinterpret_cast<std::uint8_t*>(text.data());
  }
  std::string text;
};

}  // namespace sealwright
