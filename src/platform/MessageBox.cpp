/*
 * Sends each message to the installed handler, read under a mutex, or else prints it to standard
 * error as UTF-8.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/CodePage.h"

namespace Platform {
namespace {
std::mutex gMutex;
MessageHandler gHandler;
}  // namespace

void ShowMessage(const Text& message) {
    // The handler is copied and called outside the lock, so a handler that calls SetMessageHandler
    // does not deadlock.
    MessageHandler handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    if (handler) {
        handler(message);
        return;
    }
    std::fprintf(stderr, "%s\n", TextToUtf8(message).c_str());
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(gMutex);
    std::swap(gHandler, handler);
    return handler;
}

}  // namespace Platform
