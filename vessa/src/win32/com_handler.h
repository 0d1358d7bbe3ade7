#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vessa::win32 {

// A COM object implementing one of the SDK's single-method handler interfaces (`Invoke`) with a
// C++ callable. Reference-counted like any COM object: it starts with one reference, which
// `make_handler` hands to a ComPtr-like owner or the caller releases.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
    virtual ~Handler() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return function_ ? function_(args...) : S_OK;
    }

  private:
    IID iid_;
    Function function_;
    std::atomic<ULONG> references_{1};
};

// Owns one COM reference.
template <class T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller holds.
    explicit ComRef(T* owned) : p_(owned) {}
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }

    // A new reference to `p` (AddRef).
    static ComRef share(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return ComRef(p);
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    // Asks for another interface of the same object; empty when it has none.
    template <class U>
    ComRef<U> query(const IID& iid) const {
        ComRef<U> other;
        if (p_ != nullptr) {
            p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        }
        return other;
    }

  private:
    T* p_ = nullptr;
};

// A new handler object for `Interface` (whose interface id is `iid`) calling `function`.
template <class Interface, class Function>
ComRef<Interface> make_handler(const IID& iid, Function function) {
    return ComRef<Interface>(new Handler<Interface>(iid, std::move(function)));
}

// A string the SDK allocated with CoTaskMemAlloc, as UTF-16, freed here.
std::wstring take_co_string(LPWSTR text);

}  // namespace vessa::win32
