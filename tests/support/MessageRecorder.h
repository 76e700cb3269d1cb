#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace TestSupport {

// Answers every message box at once while it lives and keeps the messages (as UTF-8).
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<std::string> Messages() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    Platform::MessageHandler previous_;
};

}  // namespace TestSupport
