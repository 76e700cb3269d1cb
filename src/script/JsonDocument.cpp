#include "script/JsonDocument.h"

#include <QJSEngine>
#include <QString>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>

#include "platform/CodePage.h"
#include "script/JsonGrammar.h"
#include "script/ScriptEngine.h"

namespace Script {
namespace {

// Replies and update documents are a few kilobytes. Far beyond that a text is not worth
// compiling on the window thread: 8 MiB already takes seconds and some 400 MB.
constexpr std::size_t kMaxJsonTextBytes = 8u << 20;

// The engine has a JSON object of its own, so only the helpers the operations call are
// defined here. toJSONString and parseJSON are kept for scripts written against older
// engines; they are not enumerable, so member listings and merges never meet them.
constexpr char16_t kPrelude[] = uR"JS(
function get__count(value) {
    return Object.prototype.toString.call(value) === '[object Array]' ? value.length : 0;
}

function get__name_All(value) {
    if (Object.prototype.toString.call(value) !== '[object Object]') return '';
    var names = [];
    for (var name in value) {
        if (typeof value[name] !== 'function') names.push(name);
    }
    return names.join('\r\n');
}

function get__extend(target, source) {
    if (Object.prototype.toString.call(target) === '[object Array]') {
        for (var i = 0; i < source.length; i++) target.push(source[i]);
        return target;
    }
    for (var name in source) {
        var kind = typeof target[name];
        if (kind === 'string' || kind === 'boolean' || kind === 'undefined' || target[name] === null) {
            target[name] = source[name];
        } else if (kind === 'object') {
            target[name] = get__extend(target[name], source[name]);
        } else if (kind === 'number') {
            throw new TypeError('a number member cannot be merged: ' + name);
        }
    }
    return target;
}

if (typeof Object.prototype.toJSONString !== 'function') {
    Object.defineProperty(Object.prototype, 'toJSONString', {
        value: function (filter) { return JSON.stringify(this, filter); },
        writable: true, configurable: true, enumerable: false
    });
}
if (typeof Object.prototype.parseJSON !== 'function') {
    Object.defineProperty(Object.prototype, 'parseJSON', {
        value: function (filter) { return JSON.parse(String(this), filter); },
        writable: true, configurable: true, enumerable: false
    });
}
)JS";

// Turns backslashes held as U+2400 back into backslashes on the way out.
const QString kUnprotect = QStringLiteral(".replace(str_reg, '\\\\')");

QString Q(const Text& text) {
    return Platform::ToQString(text);
}

QString Q(std::int32_t number) {
    return QString::number(number);
}

// Line and paragraph separators end a script line, so inside a string literal they
// would be a syntax error.
void EscapeLineSeparators(QString& script) {
    script.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    script.replace(QChar(0x2029), QStringLiteral("\\u2029"));
}

// A text for a single-quoted script string; the order of the replacements matters.
// Escaping works on characters, not on 936 bytes, whose trail byte may be a backslash.
QString SingleQuoted(const Text& value) {
    QString escaped = Q(value);
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    escaped.replace(QStringLiteral("'"), QStringLiteral("\\'"));
    escaped.replace(QStringLiteral("\""), QStringLiteral("\\\""));
    escaped.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
    escaped.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    EscapeLineSeparators(escaped);
    return escaped;
}

// The value of Push and SetArrayMember: the expression itself, or the text as a string
// literal. The text is escaped: quoted as it stands, a quote in it would end the literal
// and let the rest run as script, and its backslashes would be read as escapes.
QString ValueExpression(const Text& value, bool valueIsExpression) {
    if (valueIsExpression) return Q(value);
    return QStringLiteral("'") + SingleQuoted(value) + QStringLiteral("'");
}

// "%.13g", but never with a locale's decimal comma, which the script would read as an
// operator.
QString NumberText(double number) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 13);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::int32_t TruncatedInt(double number) {
    if (!std::isfinite(number)) return 0;
    if (number >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (number <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(number);
}

}  // namespace

JsonDocument::JsonDocument() : variableName_("da") {
    InitEngine();
}

JsonDocument::JsonDocument(NoEngine) : variableName_("da") {}

JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

JsonDocument JsonDocument::Copy() const {
    JsonDocument copy{NoEngine{}};
    copy.variableName_ = variableName_;
    copy.engine_ = engine_;
    return copy;
}

void JsonDocument::InitEngine() {
    engine_.reset();
    std::shared_ptr<ScriptEngine> engine;
    try {
        engine = std::make_shared<ScriptEngine>();
    } catch (const std::bad_alloc&) {
        return;  // no engine: every operation gives its empty result
    }
    const QString name = Q(variableName_);
    if (!engine->Evaluate(QString::fromUtf16(kPrelude)) ||
        !engine->Evaluate(QStringLiteral("var ") + name +
                          QStringLiteral(" = {}, str_Code = String.fromCharCode(9216), "
                                         "str_reg = new RegExp(str_Code, 'g')"))) {
        return;
    }
    engine->MarkPristine();
    engine_ = std::move(engine);
}

bool JsonDocument::Parse(const Text& json) {
    // Every parse starts in a fresh engine. One that nothing has touched since it was set
    // up, and that no copy shares, is as fresh as a new one and much cheaper.
    if (!engine_ || engine_.use_count() != 1 || !engine_->Pristine()) InitEngine();
    if (!engine_) return false;
    const QString name = Q(variableName_);
    Run(QStringLiteral("var ") + name + QStringLiteral(" = null"));
    if (json.size() > kMaxJsonTextBytes) return false;

    QString text = Q(json);
    // The text is evaluated as script, so only JSON gets that far: anything else could run
    // code from the network. The inner eval would run a string's content as a program as
    // well, so a string document is assigned as the literal it is.
    QString script;
    switch (CheckJsonText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<std::size_t>(text.size())))) {
    case JsonTextKind::Invalid:
        return false;
    case JsonTextKind::String:
        EscapeLineSeparators(text);
        script = QStringLiteral("var ") + name + QStringLiteral(" = ") + text;
        break;
    case JsonTextKind::Other:
        EscapeLineSeparators(text);
        script = QStringLiteral("var ") + name + QStringLiteral(" = eval(") + text + QStringLiteral(")");
        break;
    }
    Run(script);
    return Truth(name + QStringLiteral(" != null"));
}

bool JsonDocument::Clear() {
    return Run(Q(variableName_) + QStringLiteral(" = {}"));
}

Text JsonDocument::ToJson() const {
    return TextOf(QStringLiteral("JSON.stringify(") + Q(variableName_) + QStringLiteral(")") + kUnprotect);
}

bool JsonDocument::SetValue(const Text& path, const Text& value, bool valueIsJson) {
    Text resolved = path;
    const bool exists = ResolvePath(resolved);
    const QString target = Q(resolved);
    if (valueIsJson) {
        if (exists) {
            const QString source = value.empty() ? QStringLiteral("{}") : Q(value);
            return Run(target + QStringLiteral(" = get__extend(") + target + QStringLiteral(", ") +
                       source + QStringLiteral(")"));
        }
        return Run(target + QStringLiteral(" = eval(") + Q(value) + QStringLiteral(")"));
    }
    return Run(target + QStringLiteral(" = '") + SingleQuoted(value) +
               QStringLiteral("'.replace(/\\\\/g, str_Code)"));
}

bool JsonDocument::SetExpression(const Text& path, const Text& expression) {
    return Run(Resolved(path) + QStringLiteral(" = eval(") + Q(expression) + QStringLiteral(")"));
}

bool JsonDocument::ResolvePath(Text& path) const {
    if (path.starts_with(variableName_) && Truth(Q(path) + QStringLiteral(" != null"))) return true;
    if (path.empty())
        path = variableName_;
    else if (path.front() == '[')
        path = variableName_ + path;
    else
        path = variableName_ + "." + path;
    return Truth(Q(path) + QStringLiteral(" != null"));
}

std::int32_t JsonDocument::TypeOf(const Text& path) const {
    if (!engine_) return 0;
    const QString target = Resolved(path);
    if (Truth(target + QStringLiteral(" == null"))) return 0;
    const auto kind = engine_->Evaluate(QStringLiteral("Object.prototype.toString.call(") + target +
                                        QStringLiteral(")"));
    if (!kind) return 0;
    const QString name = kind->toString();
    if (name == QLatin1String("[object String]")) return 6;
    if (name == QLatin1String("[object Array]")) return 5;
    if (name == QLatin1String("[object Object]")) return 4;
    if (name == QLatin1String("[object Number]")) return 2;
    if (name == QLatin1String("[object Boolean]")) return 1;
    return -1;
}

Text JsonDocument::GetText(const Text& path, bool asJson) const {
    const QString target = Resolved(path);
    if (asJson) return TextOf(QStringLiteral("JSON.stringify(") + target + QStringLiteral(")") + kUnprotect);
    return TextOf(target + QStringLiteral(".toString()") + kUnprotect);
}

std::int32_t JsonDocument::MemberNames(std::vector<Text>& names, const Text& path) const {
    names.clear();
    const Text all = TextOf(QStringLiteral("get__name_All(") + Resolved(path) + QStringLiteral(")"));
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find("\r\n", start);
        if (end == Text::npos) {
            names.push_back(all.substr(start));
            break;
        }
        names.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return static_cast<std::int32_t>(names.size());
}

std::int32_t JsonDocument::ArrayLength(const Text& path) const {
    if (!engine_) return 0;
    const auto count =
        engine_->Evaluate(QStringLiteral("get__count(") + Resolved(path) + QStringLiteral(")"));
    return count ? TruncatedInt(count->toNumber()) : 0;
}

JsonDocument JsonDocument::GetObject(const Text& path) const {
    JsonDocument member;
    member.Parse(MemberToJson(path));
    return member;
}

bool JsonDocument::Push(const Text& value, const Text& path, bool valueIsExpression) {
    const QString target = Resolved(path);
    return Run(QStringLiteral("if (Object.prototype.toString.call(") + target +
               QStringLiteral(") != '[object Array]') { ") + target + QStringLiteral(" = new Array() } ") +
               target + QStringLiteral(".push(") + ValueExpression(value, valueIsExpression) +
               QStringLiteral(")"));
}

JsonDocument JsonDocument::GetArrayObject(std::int32_t index, const Text& path) const {
    JsonDocument element;
    element.Parse(GetArrayText(index, path, true));
    return element;
}

Text JsonDocument::GetArrayText(std::int32_t index, const Text& path, bool asJson) const {
    const QString element = Resolved(path) + QStringLiteral("[") + Q(index) + QStringLiteral("]");
    if (asJson) return TextOf(QStringLiteral("JSON.stringify(") + element + QStringLiteral(")") + kUnprotect);
    return TextOf(element + kUnprotect);
}

bool JsonDocument::SetArrayMember(std::int32_t index, const Text& path, const Text& value,
                                  bool valueIsExpression) {
    return Run(Resolved(path) + QStringLiteral("[") + Q(index) + QStringLiteral("] = ") +
               ValueExpression(value, valueIsExpression));
}

bool JsonDocument::RemoveArrayMember(std::int32_t index, const Text& path) {
    return Run(Resolved(path) + QStringLiteral(".splice(") + Q(index) + QStringLiteral(", 1)"));
}

bool JsonDocument::Delete(const Text& path) {
    if (!engine_) return false;
    // The script answers false itself for a member that cannot be deleted.
    const auto deleted = engine_->Evaluate(QStringLiteral("delete ") + Resolved(path));
    return deleted && deleted->toBool();
}

bool JsonDocument::SetNumber(const Text& path, double number) {
    return Run(Resolved(path) + QStringLiteral(" = ") + NumberText(number));
}

double JsonDocument::EvalNumber(const Text& path) const {
    if (!engine_) return 0;
    const auto value = engine_->Evaluate(Resolved(path));
    if (!value) return 0;
    const double number = value->toNumber();
    return std::isnan(number) ? 0 : number;
}

Text JsonDocument::MemberToJson(const Text& path) const {
    return TextOf(QStringLiteral("JSON.stringify(") + Resolved(path) + QStringLiteral(")") + kUnprotect);
}

std::shared_ptr<QJSEngine> JsonDocument::Engine() const {
    if (!engine_) return nullptr;
    return std::shared_ptr<QJSEngine>(engine_, &engine_->Js());
}

bool JsonDocument::Run(const QString& script) const {
    return engine_ && engine_->Evaluate(script).has_value();
}

Text JsonDocument::TextOf(const QString& script) const {
    if (!engine_) return {};
    const auto value = engine_->Evaluate(script);
    if (!value || value->isUndefined() || value->isNull()) return {};
    return Platform::FromQString(value->toString());
}

bool JsonDocument::Truth(const QString& script) const {
    if (!engine_) return false;
    const auto value = engine_->Evaluate(script);
    return value && value->toBool();
}

QString JsonDocument::Resolved(const Text& path) const {
    Text resolved = path;
    ResolvePath(resolved);
    return Q(resolved);
}

}  // namespace Script
