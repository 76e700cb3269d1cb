// What one atlas click costs in the script utilities: reading the service's JSON reply,
// and finding the sign in the download frame page. The std::regex run is the alternative
// engine over the same page, for comparison.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <regex>
#include <string>

#include "platform/CodePage.h"
#include "script/JsonDocument.h"
#include "script/RegexMatcher.h"

namespace {

// About 1 KB, shaped like the reply to the ajax post.
Text TypicalReply() {
    std::string reply =
        R"({"zt":1,"dom":"https:\/\/developer-oss.example-share.com","url":"?BmBTPgk9AjFVXAI3ADNXbFxtVWxTM1A6AzhSYA)"
        R"(dQCwNhVmoFMVEnV2YAM1AhUi4BNQNjVjwDNVIzUjYCMwJnXD0HMwFnVDoHYFIjBnVROQ==","inf":")";
    reply += "标准图集 22G101-1 混凝土结构施工图平面整体表示方法制图规则和构造详图.pdf";
    reply += R"(","size":"12.3 M","time":"2023-06-01","pwd":"","share":{"owner":"atlas","views":12345,)";
    reply += R"("tags":["结构","混凝土","平法","施工图","国标"],"note":")";
    while (reply.size() < 1150) reply += "说明文字 description text ";
    reply += R"("}})";
    return Platform::Utf8ToTextLossless(reply);
}

// About 200 KB of markup and script with one sign near the end, as a frame page looks
// after the resolver has marked its underscores.
Text FramePage() {
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>下载</title></head><body>\n";
    const std::string block =
        "<div class=\"d1\"><a href=\"/fn?ID=c1\" target=\"_blank\">下载 file</a><span id=\"s1\">12.3 M</span></div>\n"
        "<script>var cpp = 'QWERTYASDFGH1Z'; var ajaxdata = '?ctdf'; function down_p(){ return cpp; }</script>\n";
    while (page.size() < 200 * 1024) page += block;
    page += "<script>var wp_sign = 'BmBTPgk9AjFVXAI3ADNXbFxtVWxTM1A6AzhSYAdQCwNhVmoFMVEnV2YAM1AhUi4BNQNj';\n"
            "data : { 'action':'downprocess','signs':ajaxdata,'sign':wp_sign,'websign':'' }</script></body></html>\n";
    return Platform::Utf8ToTextLossless(page);
}

const Text kSignPattern = "[A-Z a-z 0-9]{32,128}";

void BM_ReplyParseAndRead(benchmark::State& state) {
    const Text reply = TypicalReply();
    for (auto _ : state) {
        Script::JsonDocument document;
        benchmark::DoNotOptimize(document.Parse(reply));
        benchmark::DoNotOptimize(document.GetText("dom"));
        benchmark::DoNotOptimize(document.GetText("url"));
        benchmark::DoNotOptimize(document.GetText("inf"));
    }
    state.SetLabel(std::to_string(reply.size()) + " bytes");
}
BENCHMARK(BM_ReplyParseAndRead)->Unit(benchmark::kMicrosecond);

// The part of the above that is only starting an engine with the prelude.
void BM_DocumentCreate(benchmark::State& state) {
    for (auto _ : state) {
        Script::JsonDocument document;
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_DocumentCreate)->Unit(benchmark::kMicrosecond);

void BM_SignSearch(benchmark::State& state) {
    const Text page = FramePage();
    for (auto _ : state) {
        Script::RegexMatcher matcher;
        benchmark::DoNotOptimize(matcher.Search(kSignPattern, page));
        benchmark::DoNotOptimize(matcher.MatchText(1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SignSearch)->Unit(benchmark::kMillisecond);

void BM_SignSearchStdRegex(benchmark::State& state) {
    const std::u16string page16 = Platform::TextToUtf16(FramePage());
    const std::wstring page(page16.begin(), page16.end());
    for (auto _ : state) {
        const std::wregex expression(L"[A-Z a-z 0-9]{32,128}",
                                     std::regex::ECMAScript | std::regex::icase | std::regex::multiline);
        std::wsmatch match;
        benchmark::DoNotOptimize(std::regex_search(page, match, expression));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SignSearchStdRegex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
