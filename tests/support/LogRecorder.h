/*
 * Captures Qt log output for a test. The constructor empties the shared line list and installs
 * Record as Qt's handler, and the destructor puts back the handler it replaced. Lines are static
 * because a Qt handler is a plain function, so every instance shares one list under one mutex.
 */
#pragma once
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Collects what goes to the log (from any thread) while it lives, each line as
// "<category>: <message>".
class LogRecorder {
public:
    LogRecorder() {
        std::lock_guard guard(mutex);
        lines.clear();
        previous = qInstallMessageHandler(&Record);
    }
    ~LogRecorder() { qInstallMessageHandler(previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    static std::vector<std::string> Lines() {
        std::lock_guard guard(mutex);
        return lines;
    }

private:
    static void Record(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard guard(mutex);
        // A message without a category gives a line that starts with ": ".
        lines.push_back(std::string(context.category ? context.category : "") + ": " + message.toStdString());
    }
    QtMessageHandler previous = nullptr;
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
};

}  // namespace TestSupport
