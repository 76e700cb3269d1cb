#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Text.h"

class QJSEngine;
class QString;

namespace Script {

class ScriptEngine;

// One JSON value held as a variable inside its own JavaScript engine, read and changed
// through member paths. A path is a script expression relative to the document: "dom",
// "a.b", "[0]", "a[2].b", or "" for the whole document; a path that already starts with
// the variable name and names an existing member is used as it stands.
//
// Every operation builds a short script and evaluates it. A failed evaluation (no such
// member, a script error, a text that is not JSON) gives the empty text, 0 or false and
// never a message. Texts are code page 936 on both sides. Text stored by SetValue keeps
// its backslashes as U+2400 inside the engine; every reading operation turns U+2400 back
// into a backslash.
//
// Operations that change the document return true when their script ran without error.
// A document belongs to the thread that created it. Copy() shares the engine, and so the
// content, with the original; Parse() moves this document to a fresh engine.
class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    JsonDocument Copy() const;
    // Starts a new engine with the prelude and an empty object as the document.
    void InitEngine();
    // Only JSON texts are evaluated; anything else leaves the document null.
    bool Parse(const Text& json);
    bool Clear();
    Text ToJson() const;
    bool SetValue(const Text& path, const Text& value, bool valueIsJson = false);
    bool SetExpression(const Text& path, const Text& expression);
    // Rewrites `path` into a full expression; true when it names an existing member.
    bool ResolvePath(Text& path) const;
    // 0 null or missing, 1 boolean, 2 number, 4 object, 5 array, 6 string, -1 other.
    std::int32_t TypeOf(const Text& path) const;
    Text GetText(const Text& path, bool asJson = false) const;
    std::int32_t MemberNames(std::vector<Text>& names, const Text& path) const;
    std::int32_t ArrayLength(const Text& path) const;
    JsonDocument GetObject(const Text& path) const;
    bool Push(const Text& value, const Text& path, bool valueIsExpression = false);
    JsonDocument GetArrayObject(std::int32_t index, const Text& path) const;
    Text GetArrayText(std::int32_t index, const Text& path, bool asJson = false) const;
    bool SetArrayMember(std::int32_t index, const Text& path, const Text& value,
                        bool valueIsExpression = false);
    bool RemoveArrayMember(std::int32_t index, const Text& path);
    bool Delete(const Text& path);
    bool SetNumber(const Text& path, double number);
    double EvalNumber(const Text& path) const;
    Text MemberToJson(const Text& path) const;
    // A new reference to this document's engine (null when it has none).
    std::shared_ptr<QJSEngine> Engine() const;

private:
    struct NoEngine {};
    explicit JsonDocument(NoEngine);

    bool Run(const QString& script) const;
    Text TextOf(const QString& script) const;
    bool Truth(const QString& script) const;
    QString Resolved(const Text& path) const;

    Text variableName_;
    std::shared_ptr<ScriptEngine> engine_;
};

}  // namespace Script
