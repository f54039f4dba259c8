// Ownership of COM interfaces and of memory the system hands out with CoTaskMemAlloc.
#pragma once

#include <objbase.h>

#include <memory>
#include <utility>

// Releases a COM interface when it goes out of scope.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    T** out() {
        reset();
        return &pointer_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }

  private:
    T* pointer_ = nullptr;
};

// Memory the system allocated with CoTaskMemAlloc (ids, mix formats).
template <class T>
struct CoTaskFree {
    void operator()(T* pointer) const { CoTaskMemFree(pointer); }
};
template <class T>
using CoTaskPtr = std::unique_ptr<T, CoTaskFree<T>>;
