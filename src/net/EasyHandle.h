#pragma once
#include <memory>
#include <string>

#include "net/Curl.h"

namespace Net {

// An easy handle with its error buffer, cleaned up with the object. Empty (false) only
// when libcurl cannot allocate one.
class EasyHandle {
public:
    EasyHandle();
    ~EasyHandle();
    EasyHandle(EasyHandle&& other) noexcept;
    EasyHandle& operator=(EasyHandle&& other) noexcept;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    CURL* Get() const { return easy_; }
    explicit operator bool() const { return easy_ != nullptr; }
    // What libcurl wrote about the last failure; empty when it wrote nothing.
    std::string ErrorText() const;

private:
    CURL* easy_ = nullptr;
    std::unique_ptr<char[]> error_;
};

// Lends an error buffer to a handle owned elsewhere for one transfer.
class ErrorBuffer {
public:
    explicit ErrorBuffer(CURL* easy);
    ~ErrorBuffer();
    ErrorBuffer(const ErrorBuffer&) = delete;
    ErrorBuffer& operator=(const ErrorBuffer&) = delete;
    std::string Text() const { return buffer_; }

private:
    CURL* easy_;
    char buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace Net
