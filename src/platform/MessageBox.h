#pragma once
#include <functional>

#include "platform/Text.h"

namespace Platform {

inline constexpr const char kMessageBoxTitle[] = "\xD0\xC5\xCF\xA2\xA3\xBA";  // "信息："

// The program's only user-visible report: a message with the title "信息：" and one OK
// button, modal for the application. Logic calls ShowMessage; the window layer installs
// the handler that draws the box, and tests install one that records and answers it.
// ShowMessage returns when the box has been closed. Without a handler, messages go to
// standard error.
using MessageHandler = std::function<void(const Text& message)>;

void ShowMessage(const Text& message);
// Installs a handler and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace Platform
