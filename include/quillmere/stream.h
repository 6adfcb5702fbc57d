// Byte streams: the decoder reads from a ByteReader, the writer writes to a
// ByteWriter. A file, a memory buffer and a failing sink in tests all fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quillmere/error.h"

namespace quillmere {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes into buf and returns how many were read; 0 means the
  // stream has ended. A failure is returned with the stream's own text.
  virtual Result<size_t> read(uint8_t* buf, size_t n) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all n bytes, or fails with the sink's own text.
  virtual Error write(const uint8_t* data, size_t n) = 0;
};

// Reads from bytes that the caller keeps alive.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;
  size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Collects everything written.
class MemoryWriter final : public ByteWriter {
 public:
  Error write(const uint8_t* data, size_t n) override;
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace quillmere
