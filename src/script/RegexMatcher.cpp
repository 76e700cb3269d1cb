#include "script/RegexMatcher.h"

#include <QJSEngine>
#include <QString>
#include <new>

#include "platform/CodePage.h"
#include "script/ScriptEngine.h"

namespace Script {
namespace {

// "#引号" in code page 936. '#' is never the trail byte of a double-byte character, so a
// byte search cannot start inside one.
const Text kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

// The helpers the matcher calls. Executing collects every match up front, as the
// collection of a search does; an empty match moves the next search on by one so that a
// global search always ends.
constexpr char16_t kHelpers[] = uR"JS(
({
    compile: function (pattern, flags) { return new RegExp(pattern, flags); },
    execute: function (expression, subject) {
        var all = [];
        expression.lastIndex = 0;
        for (;;) {
            var match = expression.exec(subject);
            if (match === null) break;
            all.push(match);
            if (!expression.global) break;
            if (match[0].length === 0) expression.lastIndex++;
        }
        return all;
    },
    replace: function (expression, subject, replacement) {
        expression.lastIndex = 0;
        return subject.replace(expression, replacement);
    }
})
)JS";

// The script's "." also refuses CR and the Unicode line separators; this dialect refuses
// only a line feed.
QString ToScriptPattern(const QString& pattern) {
    QString out;
    out.reserve(pattern.size() + 8);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
        } else if (inClass) {
            out += c;
            if (c == u']') inClass = false;
        } else if (c == u'[') {
            out += c;
            inClass = true;
        } else if (c == u'.') {
            out += QStringLiteral("[^\\n]");
        } else {
            out += c;
        }
    }
    return out;
}

Text ReplaceAll(Text text, const Text& from, const Text& to) {
    for (std::size_t at = text.find(from); at != Text::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// How many UTF-16 units the conversion of a 936/GB18030 text makes of the character at
// `pos`, and how many bytes that character takes. Follows the converter: an undecodable
// byte becomes one replacement character on its own.
struct Step {
    std::size_t bytes;
    qsizetype units;
};

Step StepAt(const Text& text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80 || lead == 0xFF || pos + 1 >= text.size()) return {1, 1};
    if (lead == 0x80) return {1, 1};
    const unsigned char second = byte(pos + 1);
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return {2, 1};
    if (second >= 0x30 && second <= 0x39 && pos + 3 < text.size() && byte(pos + 2) >= 0x81 &&
        byte(pos + 2) <= 0xFE && byte(pos + 3) >= 0x30 && byte(pos + 3) <= 0x39) {
        // Four-byte sequences from 0x90 on are the characters beyond the basic plane.
        return {4, lead >= 0x90 ? 2 : 1};
    }
    return {1, 1};
}

// The byte offset in `text` of the character at UTF-16 index `unit` of `text16`, the
// conversion of `text`; -1 when it cannot be told.
std::int32_t ByteOffset(const Text& text, const QString& text16, qsizetype unit) {
    std::size_t pos = 0;
    qsizetype units = 0;
    std::size_t found = Text::npos;
    while (pos < text.size()) {
        if (units == unit && found == Text::npos) found = pos;
        const Step step = StepAt(text, pos);
        pos += step.bytes;
        units += step.units;
    }
    if (units == unit && found == Text::npos) found = pos;
    if (units == text16.size() && found != Text::npos) return static_cast<std::int32_t>(found);
    // The walk disagrees with the converter (bytes it decodes some other way): find the
    // character's text at or after its index, as a byte offset is never smaller.
    const Text rest = Platform::FromQString(text16.mid(unit));
    const std::size_t at = text.find(rest.substr(0, 16), static_cast<std::size_t>(unit));
    return at == Text::npos ? -1 : static_cast<std::int32_t>(at);
}

}  // namespace

// QJSValues must go before the engine they live in: members are destroyed in reverse.
struct RegexMatcher::Engine {
    ScriptEngine script;
    QJSValue compile;
    QJSValue execute;
    QJSValue replace;
};

struct RegexMatcher::Expression {
    std::shared_ptr<Engine> engine;
    QJSValue regExp;
    Text pattern;
};

struct RegexMatcher::Matches {
    std::shared_ptr<Engine> engine;
    QJSValue list;
    qsizetype count = 0;
    QString subject;
};

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(RegexMatcher&&) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&&) noexcept = default;

RegexMatcher RegexMatcher::Copy() const {
    RegexMatcher copy;
    copy.engine_ = engine_;
    copy.expression_ = expression_;
    copy.matches_ = matches_;
    copy.subject_ = subject_;
    return copy;
}

bool RegexMatcher::Search(const Text& pattern, const Text& subject, const SearchOptions& options) {
    expression_.reset();
    matches_.reset();
    subject_ = subject;
    if (!engine_) {
        try {
            auto engine = std::make_shared<Engine>();
            const auto helpers = engine->script.Evaluate(QString::fromUtf16(kHelpers));
            if (!helpers) return false;
            engine->compile = helpers->property(QStringLiteral("compile"));
            engine->execute = helpers->property(QStringLiteral("execute"));
            engine->replace = helpers->property(QStringLiteral("replace"));
            engine_ = std::move(engine);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    auto expression = std::make_shared<Expression>();
    expression->engine = engine_;
    expression->pattern = options.quotePlaceholder ? ReplaceAll(pattern, kQuotePlaceholder, "\"") : pattern;
    QString flags;
    if (options.global) flags += u'g';
    if (!options.caseSensitive) flags += u'i';
    if (options.multiLine) flags += u'm';
    const auto regExp = engine_->script.Call(
        engine_->compile, {QJSValue(ToScriptPattern(Platform::ToQString(expression->pattern))), QJSValue(flags)});
    if (!regExp) return false;
    expression->regExp = *regExp;

    auto matches = std::make_shared<Matches>();
    matches->engine = engine_;
    matches->subject = Platform::ToQString(subject);
    const auto list = engine_->script.Call(engine_->execute, {expression->regExp, QJSValue(matches->subject)});
    if (!list) return false;
    matches->list = *list;
    matches->count = list->property(QStringLiteral("length")).toInt();

    expression_ = std::move(expression);
    matches_ = std::move(matches);
    return true;
}

Text RegexMatcher::GetPattern() const {
    return expression_ ? expression_->pattern : Text();
}

Text RegexMatcher::Replace(const Text& replacement) const {
    if (!expression_) return {};
    const auto replaced = expression_->engine->script.Call(
        expression_->engine->replace, {expression_->regExp, QJSValue(Platform::ToQString(subject_)),
                                       QJSValue(Platform::ToQString(replacement))});
    if (!replaced || !replaced->isString()) return {};
    return Platform::FromQString(replaced->toString());
}

std::int32_t RegexMatcher::MatchCount() const {
    return matches_ ? static_cast<std::int32_t>(matches_->count) : 0;
}

Text RegexMatcher::MatchText(std::int32_t match) const {
    return Group(match, 0, nullptr);
}

Text RegexMatcher::MatchText(std::int32_t match, std::int32_t& bytePosition) const {
    return Group(match, 0, &bytePosition);
}

Text RegexMatcher::SubmatchText(std::int32_t match, std::int32_t group) const {
    if (group < 1) return {};
    return Group(match, group, nullptr);
}

Text RegexMatcher::SubmatchText(std::int32_t match, std::int32_t group, std::int32_t& bytePosition) const {
    bytePosition = -1;
    if (group < 1) return {};
    return Group(match, group, &bytePosition);
}

std::int32_t RegexMatcher::SubmatchCount() const {
    if (!matches_ || matches_->count < 1) return 0;
    const QJSValue first = matches_->list.property(0);
    return std::max(0, first.property(QStringLiteral("length")).toInt() - 1);
}

// Group 0 is the whole match.
Text RegexMatcher::Group(std::int32_t match, std::int32_t group, std::int32_t* bytePosition) const {
    if (bytePosition) *bytePosition = -1;
    if (!matches_ || match < 1 || match > matches_->count) return {};
    const QJSValue found = matches_->list.property(static_cast<quint32>(match - 1));
    if (group >= found.property(QStringLiteral("length")).toInt()) return {};
    const QJSValue part = found.property(static_cast<quint32>(group));
    if (!part.isString()) return {};  // a group that took no part in the match
    const QString text = part.toString();
    if (bytePosition) {
        qsizetype unit = found.property(QStringLiteral("index")).toInt();
        if (group > 0) unit = matches_->subject.indexOf(text, unit);
        if (unit >= 0) *bytePosition = ByteOffset(subject_, matches_->subject, unit);
    }
    Text value = Platform::FromQString(text);
    // An undecodable byte of the subject comes back as the encoding of U+FFFD, which the
    // subject does not hold: no position then, or a caller would cut past the match.
    if (bytePosition && *bytePosition >= 0 &&
        subject_.compare(static_cast<std::size_t>(*bytePosition), value.size(), value) != 0)
        *bytePosition = -1;
    return value;
}

}  // namespace Script
