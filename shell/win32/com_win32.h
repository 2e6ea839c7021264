#pragma once

// COM helpers of the WebView2 engine: an owned interface pointer, texts allocated for the
// caller, and callback objects made from lambdas.

#include <windows.h>
// After windows.h:
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/text_win32.h"

namespace vl::shell::com {

// An owned reference to a COM object.
template <typename T>
class Ptr {
  public:
    Ptr() = default;
    explicit Ptr(T* adopted) : p_(adopted) {}
    Ptr(const Ptr& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Ptr& operator=(Ptr other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ptr() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    // Takes a reference that the callee does not keep (an argument of a callback).
    static Ptr borrow(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return Ptr(p);
    }
    // The object's interface U, when it has it.
    template <typename U>
    Ptr<U> query(const GUID& iid) const {
        Ptr<U> result;
        if (p_ != nullptr) {
            p_->QueryInterface(iid, reinterpret_cast<void**>(result.out()));
        }
        return result;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        *this = Ptr();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// Text that COM allocated for the caller, as UTF-8; the memory is freed.
inline std::string take_text(LPWSTR text) {
    std::string result = text != nullptr ? win32::to_utf8(text) : std::string();
    ::CoTaskMemFree(text);
    return result;
}

// A copy of the text that the caller frees with CoTaskMemFree (what COM getters hand out).
inline LPWSTR allocated_copy(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    }
    return copy;
}

// A callback object for the handler interface I, whose one method is Invoke(Args...). It
// deletes itself when released for the last time. An exception of the body is reported
// through the crash hook and stays here: nothing may unwind into the caller's frames.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename I, typename... Args>
class Handler final : public I {
  public:
    Handler(const GUID& iid, std::function<HRESULT(Args...)> body)
        : iid_(iid), body_(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualGUID(riid, IID_IUnknown) || ::IsEqualGUID(riid, iid_)) {
            *object = static_cast<I*>(this);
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
        try {
            return body_(args...);
        } catch (...) {
            report_current_exception(std::source_location::current());
            return E_FAIL;
        }
    }

  private:
    ~Handler() = default;

    GUID iid_;
    std::function<HRESULT(Args...)> body_;
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// The handler of interface I whose Invoke takes Args, all named by the caller.
template <typename I, typename... Args>
Ptr<I> make_handler(const GUID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> body) {
    return Ptr<I>(new Handler<I, Args...>(iid, std::move(body)));
}

}  // namespace vl::shell::com
