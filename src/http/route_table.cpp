/*
 * Compiles a route pattern into two parallel lists, one entry per slash-separated segment, and
 * checks request paths against them.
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
            param.name = inner.substr(0, colon);
            // "item_id:int" gives the name item_id and is_int true; with no colon the whole text
            // is the name.
            param.is_int = colon != std::string::npos && inner.substr(colon + 1) == "int";
            p.segments.emplace_back();
            p.params.emplace_back(param);
        } else {
            p.segments.push_back(seg);
            p.params.emplace_back(std::nullopt);
        }
    }
    return p;
}

bool match_pattern(const CompiledPattern& p, const std::string& path,
                   std::map<std::string, std::string>& values) {
    auto segs = util::split(path, '/');
    if (segs.size() != p.segments.size()) return false;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (p.params[i]) {
            if (segs[i].empty()) return false;
            // Decoded after the split, so an encoded slash stays inside its value. A later
            // mismatch leaves this entry in the map, so pass a fresh map for each pattern.
            values[p.params[i]->name] = util::url_decode(segs[i], false);
        } else if (segs[i] != p.segments[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace qm::http
