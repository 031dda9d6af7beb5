// Growable byte buffer that keeps its first N bytes inside the object, so frames and RTP packets of
// ordinary size never touch the heap.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tunnel {

// Byte buffer behind a size-independent interface. A pointer from getArray() is good only until
// the next call that grows or clears the buffer.
class IMemBuffer {
public:
    virtual ~IMemBuffer() = default;
    virtual void write(size_t pos, const void* bytes, size_t n) = 0;
    virtual void write(size_t pos, uint64_t value) = 0;
    virtual void write(size_t pos, uint32_t value) = 0;
    virtual void write(size_t pos, uint16_t value) = 0;
    virtual void write(size_t pos, uint8_t value) = 0;
    virtual void append(const void* bytes, size_t n) = 0;
    virtual void append(uint64_t value) = 0;
    virtual void append(uint32_t value) = 0;
    virtual void append(uint16_t value) = 0;
    virtual void append(uint8_t value) = 0;
    // One receive of up to n bytes; -1 when it returned 0 or less.
    virtual ssize_t appendFromSocket(int fd, size_t n) = 0;
    // One datagram of up to 4000 bytes; -1 when it returned 0 or less.
    virtual ssize_t appendDatagram(int fd) = 0;
    virtual ssize_t writeToSocket(int fd) const = 0;
    virtual ssize_t writeAsDatagram(int fd, const sockaddr_storage& address) const = 0;
    virtual void clear() = 0;
    virtual size_t getSize() const = 0;
    virtual uint8_t* getArray() = 0;
    virtual const uint8_t* getArray() const = 0;
    // A delivery mark carried with the bytes; the multiplexer reads it to choose between TCP and
    // UDP.
    virtual bool isReliable() const = 0;
    virtual void setReliable(bool reliable) = 0;
    virtual bool shrink(size_t n) = 0;
    virtual std::string toString() const = 0;
};

// Shared helpers of every MemBufferImpl size.
namespace membuffer {
ssize_t recvInto(int fd, uint8_t* dst, size_t n);
ssize_t sendAll(int fd, const uint8_t* src, size_t n);
ssize_t sendDatagram(int fd, const uint8_t* src, size_t n, const sockaddr_storage& address);
std::string describe(const uint8_t* data, size_t size);
}  // namespace membuffer

// m_data points either at m_inline or at a heap block this object owns, m_capacity is the size of
// that storage, and m_length never exceeds it.
template <size_t N>
class MemBufferImpl final : public IMemBuffer {
public:
    MemBufferImpl() = default;
    MemBufferImpl(const void* bytes, size_t n, bool reliable = true) : m_reliable(reliable) {
        append(bytes, n);
    }
    // Must be written out: a generated copy would take the other object's m_data, which may point
    // into that object, and a template constructor never counts as the copy constructor.
    MemBufferImpl(const MemBufferImpl& other) { *this = other; }
    template <size_t M>
    MemBufferImpl(const MemBufferImpl<M>& other) {
        *this = other;
    }
    ~MemBufferImpl() override { freeHeap(); }

    MemBufferImpl& operator=(const MemBufferImpl& other) {
        // assignFrom() zeroes m_length before reading the source, so self-assignment would lose
        // the contents.
        if (this != &other)
            assignFrom(other);
        return *this;
    }
    template <size_t M>
    MemBufferImpl& operator=(const MemBufferImpl<M>& other) {
        assignFrom(other);
        return *this;
    }

    void write(size_t pos, const void* bytes, size_t n) override {
        // Growth frees the old heap block before the copy, so bytes must not point into this
        // buffer.
        refineBufferSize(pos, n);
        if (n)
            std::memcpy(m_data + pos, bytes, n);
        // Overwriting inside the contents keeps the length: with 4 bytes held, 2 at position 0
        // leave 4, while 2 at position 3 make 5. Writing past the end leaves the gap's bytes unset
        // by this call.
        if (pos + n > m_length)
            m_length = pos + n;
    }
    // The integer overloads copy the value as it lies in memory, so the byte order is the host's.
    void write(size_t pos, uint64_t v) override { write(pos, &v, sizeof v); }
    void write(size_t pos, uint32_t v) override { write(pos, &v, sizeof v); }
    void write(size_t pos, uint16_t v) override { write(pos, &v, sizeof v); }
    void write(size_t pos, uint8_t v) override { write(pos, &v, sizeof v); }
    void append(const void* bytes, size_t n) override { write(m_length, bytes, n); }
    void append(uint64_t v) override { write(m_length, v); }
    void append(uint32_t v) override { write(m_length, v); }
    void append(uint16_t v) override { write(m_length, v); }
    void append(uint8_t v) override { write(m_length, v); }

    ssize_t appendFromSocket(int fd, size_t n) override {
        // Room for all n bytes is made first, but only the bytes received are added to the length.
        // A closed connection and an error both give -1 and leave the contents alone.
        refineBufferSize(m_length, n);
        ssize_t got = membuffer::recvInto(fd, m_data + m_length, n);
        if (got <= 0)
            return -1;
        m_length += static_cast<size_t>(got);
        return got;
    }
    ssize_t appendDatagram(int fd) override { return appendFromSocket(fd, 4000); }
    ssize_t writeToSocket(int fd) const override {
        // An empty buffer returns 0 without a system call.
        return m_length ? membuffer::sendAll(fd, m_data, m_length) : 0;
    }
    ssize_t writeAsDatagram(int fd, const sockaddr_storage& address) const override {
        return m_length ? membuffer::sendDatagram(fd, m_data, m_length, address) : 0;
    }

    // Goes back to the inline storage and keeps the reliability mark.
    void clear() override {
        freeHeap();
        m_length = 0;
    }
    size_t getSize() const override { return m_length; }
    uint8_t* getArray() override { return m_data; }
    const uint8_t* getArray() const override { return m_data; }
    bool isReliable() const override { return m_reliable; }
    void setReliable(bool reliable) override { m_reliable = reliable; }
    bool shrink(size_t n) override {
        // Only cuts: asking for the current length or more changes nothing and returns false. The
        // storage is kept.
        if (n >= m_length)
            return false;
        m_length = n;
        return true;
    }
    std::string toString() const override { return membuffer::describe(m_data, m_length); }
    size_t capacity() const { return m_capacity; }
    // For writers that filled getArray() directly; n must not exceed the capacity.
    void setSize(size_t n) { m_length = n <= m_capacity ? n : m_capacity; }

private:
    // Each size is a distinct class, and assignFrom() reads the private fields of another size.
    template <size_t M>
    friend class MemBufferImpl;

    // Leaves m_length as it is; a caller that goes on using the buffer must reset it.
    void freeHeap() {
        if (m_data != m_inline)
            delete[] m_data;
        m_data = m_inline;
        m_capacity = N;
    }

    void refineBufferSize(size_t pos, size_t n) {
        if (pos + n <= m_capacity)
            return;
        // Adds the old capacity to what is needed, so repeated appends reallocate less often. A
        // 4-byte buffer asked for 8 bytes at position 0 gets 0 + 8 + 4 = 12.
        size_t newCapacity = pos + n + m_capacity;
        uint8_t* grown = new uint8_t[newCapacity];
        if (m_length)
            std::memcpy(grown, m_data, m_length);
        if (m_data != m_inline)
            delete[] m_data;
        m_data = grown;
        m_capacity = newCapacity;
    }

    template <size_t M>
    void assignFrom(const MemBufferImpl<M>& other) {
        // With the length at zero, growing does not copy old contents that are about to be
        // replaced.
        m_length = 0;
        // Grows by the source's capacity, which is at least its length. A SmallMemBuffer taking 10
        // bytes from an inline MemBuffer ends with 0 + 4000 + 4 = 4004.
        if (other.m_length > m_capacity)
            refineBufferSize(0, other.m_capacity);
        if (other.m_length)
            std::memcpy(m_data, other.m_data, other.m_length);
        m_length = other.m_length;
        m_reliable = other.m_reliable;
    }

    size_t m_length = 0;
    size_t m_capacity = N;
    uint8_t* m_data = m_inline;
    uint8_t m_inline[N];
    bool m_reliable = true;
};

using MemBuffer = MemBufferImpl<4000>;
using SmallMemBuffer = MemBufferImpl<4>;

}  // namespace tunnel
