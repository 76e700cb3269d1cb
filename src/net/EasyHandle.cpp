/*
 * Owns an easy handle together with the error buffer libcurl writes into. ErrorBuffer instead
 * lends a buffer to a handle owned elsewhere, for as long as the ErrorBuffer object lives.
 */
#include "net/EasyHandle.h"

#include <utility>

namespace Net {

EasyHandle::EasyHandle() {
    InitialiseOnce();
    easy_ = curl_easy_init();
    if (!easy_) return;
    // The buffer sits on the heap, so its address survives a move of this object while the handle
    // keeps writing to it.
    error_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
    error_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_.get());
}

EasyHandle::~EasyHandle() {
    if (easy_) curl_easy_cleanup(easy_);
}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept
    : easy_(std::exchange(other.easy_, nullptr)), error_(std::move(other.error_)) {}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
    if (this != &other) {
        if (easy_) curl_easy_cleanup(easy_);
        easy_ = std::exchange(other.easy_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

std::string EasyHandle::ErrorText() const { return error_ ? std::string(error_.get()) : std::string(); }

ErrorBuffer::ErrorBuffer(CURL* easy) : easy_(easy) {
    if (easy_) curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, buffer_);
}

ErrorBuffer::~ErrorBuffer() {
    // The handle is unhooked before buffer_ goes, so libcurl never writes to freed memory.
    if (easy_) curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
}

}  // namespace Net
