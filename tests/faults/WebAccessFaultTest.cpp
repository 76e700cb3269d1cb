// The synchronous requests (page reads, the post, the redirect probe) against servers that
// misbehave: each returns within its limits and never gives bytes the server did not
// announce as its body.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "faults/FaultServer.h"
#include "http/WebAccess.h"
#include "http/WebAccessByRequestObject.h"
#include "http/WebAccessNoCache.h"
#include "retrieval/RedirectProbe.h"

namespace {

using namespace std::chrono_literals;
using Faults::Fault;
using Faults::FaultServer;

// Each routine with its limits shortened to about 1 s, as the program's are set in seconds.
struct Routine {
    const char* name;
    std::function<Text(const Text& url)> call;
    bool returnsLocation;  // the probe gives the redirect target, never a body
};

const std::vector<Routine>& Routines() {
    static const std::vector<Routine> routines = {
        {"WebAccess", [](const Text& url) { return Http::WebAccess(url, {.timeouts = {1000, 1000}}); }, false},
        {"WebAccessNoCache",
         [](const Text& url) { return Http::WebAccessNoCache(url, {.timeouts = {1000, 1000, 1000, 1000}}); }, false},
        {"WebAccessByRequestObject",
         [](const Text& url) { return Http::WebAccessByRequestObject(url, {.timeout = 1}); }, false},
        {"ProbeRedirect",
         [](const Text& url) { return Retrieval::ProbeRedirect(url, {1000ms, 1000ms, 1000ms, 1000ms}); }, true},
    };
    return routines;
}

struct Case {
    std::size_t routine;
    Fault fault;
};

class WebAccessFaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(WebAccessFaultTest, ReturnsInTimeWithNothingOrTheAnnouncedBody) {
    const Routine& routine = Routines()[GetParam().routine];
    const Fault fault = GetParam().fault;
    FaultServer server(fault, "%PDF-1.4 a short page\n");
    const Text url = server.Url("/page", fault == Fault::TlsFailure);

    const auto started = std::chrono::steady_clock::now();
    const Text result = routine.call(url);
    const auto took = std::chrono::steady_clock::now() - started;

    // The longest path is a stall: about one limit, plus the connection's own closing.
    EXPECT_LT(took, 10s);
    if (routine.returnsLocation) {
        if (fault == Fault::RedirectLoop) {
            EXPECT_EQ(result, server.Url("/page"));
        } else {
            EXPECT_EQ(result, "");
        }
        return;
    }
    if (fault == Fault::LongBody) {
        EXPECT_TRUE(result.empty() || result == server.Body()) << result.size() << " bytes";
    } else if (fault == Fault::ShortBody || fault == Fault::ResetMidBody) {
        // WebAccess and WebAccessNoCache read until the platform delivers nothing more, so
        // a cut-off body comes back as far as it arrived (their callers look for markers
        // and a whole JSON text in it); the request object gives nothing. Never more.
        EXPECT_EQ(server.Body().compare(0, result.size(), result), 0) << result.size() << " bytes";
        EXPECT_LT(result.size(), server.Body().size());
    } else if (fault == Fault::RedirectLoop) {
        // Following a loop ends at the redirect limit with the last (empty) answer.
        EXPECT_EQ(result, "");
    } else {
        EXPECT_EQ(result, "") << result.size() << " bytes";
    }
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (std::size_t r = 0; r < Routines().size(); ++r)
        for (Fault fault : {Fault::Silent, Fault::HalfHeader, Fault::LongBody, Fault::ShortBody,
                            Fault::ResetMidBody, Fault::TlsFailure, Fault::RedirectLoop})
            cases.push_back({r, fault});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, WebAccessFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(Routines()[info.param.routine].name) + "_" +
                                    Faults::FaultName(info.param.fault);
                         });

}  // namespace
