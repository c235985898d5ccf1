// Containers for secrets (passwords, keys, passphrases, random bytes). Their storage is wiped
// before it is released, on every reallocation too, and they never convert into a plain string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kesra {

// Overwrites memory with zeros in a way the optimiser keeps.
void secure_wipe(void* p, std::size_t n) noexcept;

// Compares two byte ranges in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

template <class T> class SecretBuffer {
    static_assert(sizeof(T) == 1, "secret buffers hold bytes or chars");

public:
    SecretBuffer() = default;
    SecretBuffer(const T* p, std::size_t n) { assign(p, n); }
    explicit SecretBuffer(std::size_t n) { resize(n); }
    ~SecretBuffer() { release(); }

    SecretBuffer(SecretBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)) {}
    SecretBuffer& operator=(SecretBuffer&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    // Copies are explicit, so that a secret is not duplicated by accident.
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer clone() const { return SecretBuffer(data_, size_); }

    void assign(const T* p, std::size_t n) {
        clear();
        append(p, n);
    }
    void append(const T* p, std::size_t n) {
        if (n > max_size() - size_)
            throw std::length_error("secret buffer too large");
        reserve(size_ + n);
        if (n)
            std::memcpy(data_ + size_, p, n);
        size_ += n;
        terminate();
    }
    void push_back(T c) { append(&c, 1); }
    void pop_back() noexcept {
        if (size_) {
            data_[--size_] = T{};
        }
    }
    void resize(std::size_t n) {
        reserve(n);
        // The storage past the size is always zero (allocated so, wiped so), so growing writes
        // nothing: a buffer made large and then written pays for its bytes once.
        if (n < size_)
            secure_wipe(data_ + n, size_ - n);
        size_ = n;
        terminate();
    }
    void reserve(std::size_t n) {
        // n + 1 and the doubling below must not wrap around.
        if (n > max_size())
            throw std::length_error("secret buffer too large");
        if (n + 1 <= cap_)
            return;
        std::size_t cap = cap_ ? cap_ : 32;
        while (cap < n + 1)
            cap *= 2;
        T* fresh = new T[cap]();
        const std::size_t kept = size_;
        if (kept)
            std::memcpy(fresh, data_, kept);
        release();
        data_ = fresh;
        cap_ = cap;
        size_ = kept;
    }
    // Wipes the contents; keeps the storage.
    void clear() noexcept {
        if (data_)
            secure_wipe(data_, cap_);
        size_ = 0;
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return cap_; }
    // Far beyond any real allocation; keeps size arithmetic from wrapping.
    static constexpr std::size_t max_size() noexcept {
        return (std::size_t{1} << (sizeof(std::size_t) * 8 - 2)) - 1;
    }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data_), size_};
    }
    bool operator==(const SecretBuffer& o) const noexcept { return constant_time_equal(bytes(), o.bytes()); }

protected:

    void terminate() noexcept {
        if (data_)
            data_[size_] = T{};
    }
    void release() noexcept {
        if (data_) {
            secure_wipe(data_, cap_);
            delete[] data_;
        }
        data_ = nullptr;
        size_ = 0;
        cap_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

class SecretBytes : public SecretBuffer<std::uint8_t> {
public:
    using SecretBuffer::SecretBuffer;
    explicit SecretBytes(std::span<const std::uint8_t> b) : SecretBuffer(b.data(), b.size()) {}
    SecretBytes clone() const { return SecretBytes(bytes()); }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    // Exact, so that C++20's reversed candidates over the base make no ambiguity.
    bool operator==(const SecretBytes& o) const noexcept { return constant_time_equal(bytes(), o.bytes()); }
};

// Text secrets: always NUL-terminated, viewable, never copied into std::string.
class SecretString : public SecretBuffer<char> {
public:
    using SecretBuffer::SecretBuffer;
    explicit SecretString(std::string_view s) : SecretBuffer(s.data(), s.size()) {}
    SecretString clone() const { return SecretString(view()); }

    std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    void append(std::string_view s) { SecretBuffer::append(s.data(), s.size()); }
    using SecretBuffer::append;
    using SecretBuffer::operator==;
    bool operator==(const SecretString& o) const noexcept { return constant_time_equal(bytes(), o.bytes()); }
    bool operator==(std::string_view s) const noexcept {
        return constant_time_equal(bytes(), {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    }
};

// Storage for library containers that pass secrets through (a JSON parser's text, its values):
// wiped before it goes back. Their inline storage (a short string's) is not the allocator's.
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(static_cast<void*>(p), n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using WipingText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

} // namespace kesra
