/*
 * Installs a handler that records each message box's text as UTF-8 under a mutex, so boxes raised
 * on other threads are kept too. The destructor restores the handler that was in place before.
 */
#include "support/MessageRecorder.h"

#include "platform/CodePage.h"

namespace TestSupport {

MessageRecorder::MessageRecorder() {
    previous_ = Platform::SetMessageHandler([this](const Text& message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(Platform::TextToUtf8(message));
    });
}

MessageRecorder::~MessageRecorder() { Platform::SetMessageHandler(previous_); }

std::vector<std::string> MessageRecorder::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void MessageRecorder::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}  // namespace TestSupport
