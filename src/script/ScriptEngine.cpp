#include "script/ScriptEngine.h"

#include <QJSEngine>
#include <QStringList>

#include "script/ScriptWatchdog.h"

namespace Script {
namespace {

// Compiling is not interruptible and the interrupt flag is only looked at while code runs,
// so the limit grows with the program: a large document must never be cut off by a flag
// that was raised while it was still being compiled.
std::chrono::milliseconds TimeLimit(qsizetype programLength) {
    constexpr std::chrono::milliseconds kBase{2000};
    constexpr std::chrono::milliseconds kPerMegaChar{1000};
    return kBase + kPerMegaChar * (programLength >> 20);
}

// Arms the watchdog for one evaluation and leaves the engine usable afterwards.
class EvaluationGuard {
public:
    EvaluationGuard(QJSEngine& engine, std::chrono::milliseconds limit)
        : engine_(engine), ticket_(ScriptWatchdog::Instance().Arm(&engine, limit)) {}
    ~EvaluationGuard() {
        ScriptWatchdog::Instance().Disarm(ticket_);
        engine_.setInterrupted(false);
    }
    EvaluationGuard(const EvaluationGuard&) = delete;
    EvaluationGuard& operator=(const EvaluationGuard&) = delete;

private:
    QJSEngine& engine_;
    std::uint64_t ticket_;
};

}  // namespace

ScriptEngine::ScriptEngine() : engine_(std::make_unique<QJSEngine>()) {}

ScriptEngine::~ScriptEngine() = default;

std::optional<QJSValue> ScriptEngine::Evaluate(const QString& program) {
    pristine_ = false;
    QStringList trace;
    QJSValue result;
    {
        EvaluationGuard guard(*engine_, TimeLimit(program.size()));
        result = engine_->evaluate(program, QString(), 1, &trace);
    }
    // A thrown value that is not an Error object is only recognisable by its stack trace.
    if (!trace.isEmpty() || result.isError()) return std::nullopt;
    return result;
}

std::optional<QJSValue> ScriptEngine::Call(const QJSValue& function, const QJSValueList& arguments) {
    pristine_ = false;
    QJSValue result;
    {
        qsizetype length = 0;
        for (const QJSValue& argument : arguments)
            if (argument.isString()) length += argument.toString().size();
        EvaluationGuard guard(*engine_, TimeLimit(length));
        result = function.call(arguments);
    }
    if (result.isError() || engine_->hasError()) {
        engine_->catchError();
        return std::nullopt;
    }
    return result;
}

}  // namespace Script
