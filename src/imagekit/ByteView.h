#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imagekit {

// A non-owning view of bytes (file head, whole file, chunk payload).
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool startsWith(const void* magic, size_t n) const {
        return size >= n && std::memcmp(data, magic, n) == 0;
    }
    ByteView sub(size_t offset, size_t n) const {
        if (offset > size) return {};
        if (n > size - offset) n = size - offset;
        return {data + offset, n};
    }
};

} // namespace imagekit
