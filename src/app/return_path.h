// Where a form may send the browser back to. Every return after a post (the staff pages'
// "back" to the referring page, a guest's return after choosing a language or signing in)
// goes through this one test, so a crafted Referer or field never leads off the site or
// into another store's pages.
#pragma once

#include <string>
#include <string_view>

namespace qm::app {

// The candidate's path (and query; never a fragment) when it stays inside `root` ("/" for
// the whole site, "/g/<slug>" for one store's pages and below), else `fallback` (`root`
// when none is given). Refused: blank text, control characters (a browser drops a tab or a
// line break from a Location, so "/\t/evil.example" would lead off the site), backslashes,
// a scheme or a host ("//host" included), a "%" anywhere in the path (no encoded dots or
// slashes), doubled slashes, and "." or ".." segments, which a browser resolves onto
// another store's pages. Surrounding blanks are trimmed.
std::string safe_return_path(std::string_view candidate, std::string_view root,
                             std::string_view fallback = {});

}  // namespace qm::app
