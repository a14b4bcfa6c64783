// The refusal matchers: what a call refused (our one refusal type, HttpError, with its
// status and detail) and what an HTTP answer said (its status and the detail of its body).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <utility>

#include "util/errors.h"

namespace qm::test {

// Runs `fn` and returns the refusal's status and detail; {0, ""} when nothing was refused.
// Any other exception goes on to the test.
template <typename F>
std::pair<int, std::string> refusal(F&& fn) {
    try {
        fn();
    } catch (const HttpError& e) {
        return {e.status(), e.detail()};
    }
    return {0, ""};
}

// Succeeds when `fn` throws our refusal with exactly this status and detail:
//   EXPECT_TRUE(test::refuses([&] { save(...); }, 400, "Name is required"));
template <typename F>
::testing::AssertionResult refuses(F&& fn, int status, const std::string& detail) {
    const auto got = refusal(std::forward<F>(fn));
    if (got.first == status && got.second == detail) return ::testing::AssertionSuccess();
    if (got.first == 0)
        return ::testing::AssertionFailure()
               << "accepted; expected the refusal " << status << " \"" << detail << "\"";
    return ::testing::AssertionFailure() << "refused with " << got.first << " \"" << got.second
                                         << "\"; expected " << status << " \"" << detail << "\"";
}

// The detail of an answer: the "detail" member of a JSON body when it is a text, else the
// whole body.
std::string detail(const httplib::Result& r);
// True when the answer's body holds `text`.
bool has(const httplib::Result& r, const std::string& text);
// Succeeds when the server answered with this status and this detail (see `detail`).
::testing::AssertionResult answers(const httplib::Result& r, int status, const std::string& detail);

}  // namespace qm::test
