// The memory in which every editor's text buffer lives: one block, counted in
// 16-byte paragraphs, with the buffers one after another in creation order
// and no holes. A buffer is a header paragraph (whose owner pointer variable
// the area corrects when the buffer moves) followed by its data; every resize
// slides the later buffers up or down. When a buffer needs more room than the
// block has, the block grows (at least doubling) up to its limit, and every
// owner is pointed into the new block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstddef>
#include <memory>

namespace peltro {

class EditBufferArea {
 public:
  static constexpr size_t kParagraph = 16;

  static constexpr size_t kNoLimit = SIZE_MAX / kParagraph / 2;

  // InitArea: takes the given number of paragraphs; DoneArea is the destructor.
  // The block never grows past maxParagraphs.
  explicit EditBufferArea(size_t paragraphs, size_t maxParagraphs = kNoLimit);
  EditBufferArea(const EditBufferArea&) = delete;
  EditBufferArea& operator=(const EditBufferArea&) = delete;

  // Sets the owner to a new empty buffer, or to null when the area is full.
  void NewBuffer(uint8_t** owner);
  // False (nothing changed) when the area has no room for the new size.
  bool SetBufferSize(uint8_t** owner, uint32_t bytes);
  void DisposeBuffer(uint8_t** owner);

  size_t Paragraphs() const { return end_; }
  size_t Limit() const { return limit_; }
  size_t Top() const { return top_; }  // first free paragraph
  static size_t ParagraphsFor(uint32_t bytes) { return (bytes + kParagraph - 1) / kParagraph + 1; }

 private:
  struct Header {
    uint8_t** owner;
    uint32_t size;
  };
  static_assert(sizeof(Header) <= kParagraph);
  Header* HeaderAt(size_t para) { return reinterpret_cast<Header*>(mem_.get() + para * kParagraph); }
  size_t ParagraphOf(uint8_t* data) const {
    return static_cast<size_t>(data - mem_.get()) / kParagraph - 1;
  }
  void Resize(size_t header, size_t newCount);
  // A block of at least the given paragraphs; false when the limit or memory is short.
  bool Grow(size_t paragraphs);

  std::unique_ptr<uint8_t[]> mem_;
  size_t end_;
  size_t limit_;
  size_t top_ = 0;
};

}  // namespace peltro
