#pragma once
// A large buffer of memory for data on its way to a file: zeroed, aligned for direct writes
// (see CAtomicFile), and backed by huge pages where the system gives them on request, so that
// filling it takes one page fault for each 2 MiB instead of one for each 4 KiB. Page faults are
// what a new buffer costs most where fresh memory is dear (a virtual machine whose host takes
// freed pages back).

#include <cstddef>
#include <cstdint>

namespace vx {

class CLargeBuffer {
public:
    static constexpr size_t kHugePage = size_t(2) << 20;

    CLargeBuffer() = default;
    // Raises std::bad_alloc when the memory cannot be had.
    explicit CLargeBuffer(size_t size);
    ~CLargeBuffer();
    CLargeBuffer(CLargeBuffer&& other) noexcept;
    CLargeBuffer& operator=(CLargeBuffer&& other) noexcept;
    CLargeBuffer(const CLargeBuffer&) = delete;
    CLargeBuffer& operator=(const CLargeBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void Free();

    uint8_t* data_ = nullptr;  // aligned to a huge page
    size_t size_ = 0;
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
};

}  // namespace vx
