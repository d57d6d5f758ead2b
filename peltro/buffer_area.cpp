#include "peltro/buffer_area.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace peltro {

EditBufferArea::EditBufferArea(size_t paragraphs, size_t maxParagraphs)
    : mem_(std::make_unique<uint8_t[]>(paragraphs * kParagraph + kParagraph)),
      end_(paragraphs),
      limit_(std::max(paragraphs, maxParagraphs)) {}

bool EditBufferArea::Grow(size_t paragraphs) {
  if (paragraphs > limit_) return false;
  size_t size = std::min(limit_, std::max(paragraphs, end_ * 2));
  std::unique_ptr<uint8_t[]> next(new (std::nothrow) uint8_t[size * kParagraph + kParagraph]);
  if (!next) return false;
  std::memcpy(next.get(), mem_.get(), top_ * kParagraph);
  for (size_t p = 0; p < top_; p += ParagraphsFor(HeaderAt(p)->size))
    *HeaderAt(p)->owner = next.get() + (p + 1) * kParagraph;
  // The owners now point into the new block; its headers are the copies.
  mem_ = std::move(next);
  end_ = size;
  return true;
}

void EditBufferArea::NewBuffer(uint8_t** owner) {
  if (top_ >= end_ && !Grow(top_ + 1)) {
    *owner = nullptr;
    return;
  }
  Header* h = HeaderAt(top_);
  h->owner = owner;
  h->size = 0;
  *owner = mem_.get() + (top_ + 1) * kParagraph;
  ++top_;
}

bool EditBufferArea::SetBufferSize(uint8_t** owner, uint32_t bytes) {
  size_t header = ParagraphOf(*owner);
  size_t oldCount = ParagraphsFor(HeaderAt(header)->size), newCount = ParagraphsFor(bytes);
  if (top_ + newCount - oldCount > end_ && !Grow(top_ + newCount - oldCount)) return false;
  Resize(header, newCount);
  HeaderAt(header)->size = bytes;
  return true;
}

void EditBufferArea::DisposeBuffer(uint8_t** owner) {
  if (!*owner) return;
  Resize(ParagraphOf(*owner), 0);
  *owner = nullptr;
}

void EditBufferArea::Resize(size_t header, size_t newCount) {
  size_t oldCount = ParagraphsFor(HeaderAt(header)->size);
  size_t from = header + oldCount, to = header + newCount;
  // memmove copes with the overlap either way.
  std::memmove(mem_.get() + to * kParagraph, mem_.get() + from * kParagraph, (top_ - from) * kParagraph);
  top_ = top_ + newCount - oldCount;
  std::ptrdiff_t delta = (static_cast<std::ptrdiff_t>(newCount) - static_cast<std::ptrdiff_t>(oldCount)) *
                         static_cast<std::ptrdiff_t>(kParagraph);
  for (size_t p = to; p < top_; p += ParagraphsFor(HeaderAt(p)->size)) *HeaderAt(p)->owner += delta;
}

}  // namespace peltro
