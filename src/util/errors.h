// Refusals carried from any layer to the request pipeline.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// A refusal with an HTTP status and a detail. The detail is either a text or a JSON value
// (kept serialised, so this header needs no JSON library): `detail_is_json` tells which.
// Extra response headers travel with it (a 303 carries its Location this way).
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}

    static HttpError json(int status, std::string detail_json) {
        HttpError e(status, detail_json);
        e.detail_is_json_ = true;
        return e;
    }
    static HttpError redirect(std::string location, int status = 303) {
        HttpError e(status, "");
        e.headers_.emplace_back("Location", std::move(location));
        return e;
    }

    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    bool detail_is_json() const { return detail_is_json_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    HttpError& with_header(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers_)
            if (k == name) return v;
        return {};
    }

  private:
    int status_;
    std::string detail_;
    bool detail_is_json_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// A refusal whose detail is an object with a machine code, {"code": "<code>"}, that a page's
// script maps to a message of its own. `code` is a plain identifier (letters, digits and
// underscores), so it needs no escaping.
[[noreturn]] inline void refuse_code(int status, const std::string& code) {
    throw HttpError::json(status, "{\"code\":\"" + code + "\"}");
}

}  // namespace qm
