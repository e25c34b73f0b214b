#include "foundation/large_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace vx {

CLargeBuffer::CLargeBuffer(size_t size) {
    if (size == 0)
        return;
    // One huge page more than needed, so that an aligned start always lies inside.
    const size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
    const size_t mappingSize = whole + kHugePage;
    void* mapping =
        ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) / kHugePage * kHugePage;
    data_ = reinterpret_cast<uint8_t*>(aligned);
    size_ = size;
    mapping_ = mapping;
    mappingSize_ = mappingSize;
    // Only a request: where the system has no huge pages to give, small pages serve.
    ::madvise(data_, whole, MADV_HUGEPAGE);
}

CLargeBuffer::~CLargeBuffer() {
    Free();
}

CLargeBuffer::CLargeBuffer(CLargeBuffer&& other) noexcept {
    *this = std::move(other);
}

CLargeBuffer& CLargeBuffer::operator=(CLargeBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapping_, other.mapping_);
        std::swap(mappingSize_, other.mappingSize_);
    }
    return *this;
}

void CLargeBuffer::Free() {
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappingSize_);
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappingSize_ = 0;
}

}  // namespace vx
