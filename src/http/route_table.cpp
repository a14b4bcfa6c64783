/*
 * Compiles path patterns and matches request paths against them, segment by segment. Patterns and
 * paths are split by the same call, so their segment counts compare directly. A compiled pattern's
 * two lists run in step, with either a literal text or a parameter at each index.
 */
#include "http/route_table.h"

#include "util/text.h"

namespace qm::http {

CompiledPattern compile_pattern(const std::string& pattern) {
    CompiledPattern p;
    for (const auto& seg : util::split(pattern, '/')) {
        if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
            std::string inner = seg.substr(1, seg.size() - 2);
            PathParam param;
            auto colon = inner.find(':');
            // `{slug}` has no colon, so `colon` is npos and substr takes the whole text;
            // `{item_id:int}` gives `item_id` and sets is_int.
            param.name = inner.substr(0, colon);
            param.is_int = colon != std::string::npos && inner.substr(colon + 1) == "int";
            // The empty placeholder keeps both lists the same length, which match_segments relies
            // on when it indexes them together.
            p.segments.emplace_back();
            p.params.emplace_back(param);
        } else {
            p.segments.push_back(seg);
            p.params.emplace_back(std::nullopt);
        }
    }
    return p;
}

std::vector<std::string> path_segments(const std::string& path) {
    return util::split(path, '/');
}

bool match_segments(const CompiledPattern& p, const std::vector<std::string>& segs,
                    std::map<std::string, std::string>& values) {
    if (segs.size() != p.segments.size()) return false;
    // Checked whole before any value is taken, so a near miss leaves `values` as it was.
    for (size_t i = 0; i < segs.size(); ++i)
        if (p.params[i] ? segs[i].empty() : segs[i] != p.segments[i]) return false;
    // Decoding follows the split, so an encoded slash stays inside its value.
    for (size_t i = 0; i < segs.size(); ++i)
        if (p.params[i]) values[p.params[i]->name] = util::url_decode(segs[i], false);
    return true;
}

bool match_pattern(const CompiledPattern& p, const std::string& path,
                   std::map<std::string, std::string>& values) {
    return match_segments(p, path_segments(path), values);
}

}  // namespace qm::http
