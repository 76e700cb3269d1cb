#pragma once
#include <QJSValue>
#include <memory>
#include <optional>

class QJSEngine;
class QString;

namespace Script {

// A JavaScript engine whose every evaluation runs under the watchdog. Results that the
// script did not produce normally (an exception, a syntax error, an interruption) come
// back as nullopt, so callers turn them into their empty results without looking further.
// Belongs to the thread that created it.
class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    QJSEngine& Js() { return *engine_; }

    // Runs global code.
    std::optional<QJSValue> Evaluate(const QString& program);
    // Calls a function of this engine with plain arguments.
    std::optional<QJSValue> Call(const QJSValue& function, const QJSValueList& arguments);

    // True until something other than the set-up has been evaluated, which lets a caller
    // that wants a fresh engine keep this one instead of building another.
    bool Pristine() const { return pristine_; }
    void MarkPristine() { pristine_ = true; }

private:
    std::unique_ptr<QJSEngine> engine_;
    bool pristine_ = false;
};

}  // namespace Script
