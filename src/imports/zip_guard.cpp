#include "imports/zip_guard.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qm::imports {

namespace {

uint64_t le(std::string_view b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

struct Entry {
    std::string name;
    uint64_t method = 0, csize = 0, usize = 0, local = 0, crc = 0;
};

ZipCheck refuse(ZipVerdict v, std::string detail) {
    ZipCheck c;
    c.verdict = v;
    c.detail = std::move(detail);
    return c;
}

// The zip64 sizes and offset of a central entry whose 32-bit fields are full.
void read_zip64_extra(std::string_view extra, Entry& e) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint64_t id = le(extra, at, 2), len = le(extra, at + 2, 2);
        size_t body = at + 4;
        if (body + len > extra.size()) return;
        if (id == 1) {
            size_t p = body, end = body + len;
            auto take = [&](uint64_t& field) {
                if (field == 0xFFFFFFFFu && p + 8 <= end) {
                    field = le(extra, p, 8);
                    p += 8;
                }
            };
            take(e.usize);
            take(e.csize);
            take(e.local);
            return;
        }
        at = body + len;
    }
}

// The shape of an XML part, read a byte at a time across inflated chunks: every tag,
// quoted value, comment, processing instruction and CDATA section closes, and every element
// opened is closed. The spreadsheet library's parser runs past the end of a part that
// breaks this (an open quote, an element left open after stray text) and asserts, which
// aborts the process; this is no validation of the XML beyond that.
class XmlShape {
  public:
    void feed(const char* p, size_t n) {
        for (size_t i = 0; i < n && !broken_; ++i)
            step(p[i]);
    }
    bool whole() const { return !broken_ && state_ == State::text && depth_ == 0; }

  private:
    enum class State { text, open, bang, tag, quote, comment, pi, cdata };
    void step(char c) {
        switch (state_) {
            case State::text:
                if (c == '<') state_ = State::open;
                return;
            case State::open:
                if (c == '?') {
                    state_ = State::pi;
                } else if (c == '!') {
                    state_ = State::bang;
                    bang_.clear();
                } else {
                    state_ = State::tag;
                    closing_ = c == '/';
                    prev_ = c;
                }
                return;
            case State::bang:
                bang_ += c;
                if (bang_ == "--") {
                    state_ = State::comment;
                } else if (bang_ == "[CDATA[") {
                    state_ = State::cdata;
                } else if (!std::string_view("--").starts_with(bang_) &&
                           !std::string_view("[CDATA[").starts_with(bang_)) {
                    broken_ = true;  // a declaration: refused as a DTD, or not XML
                }
                end_ = 0;
                return;
            case State::tag:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::quote;
                } else if (c == '<') {
                    broken_ = true;
                } else if (c == '>') {
                    if (closing_) {
                        if (depth_ == 0) broken_ = true;
                        --depth_;
                    } else if (prev_ != '/') {
                        ++depth_;
                    }
                    state_ = State::text;
                }
                prev_ = c;
                return;
            case State::quote:
                if (c == quote_) state_ = State::tag;
                prev_ = c;
                return;
            case State::comment:
            case State::cdata: {
                const char close = state_ == State::comment ? '-' : ']';
                if (c == '>' && end_ >= 2) state_ = State::text;
                end_ = c == close ? end_ + 1 : 0;
                return;
            }
            case State::pi:
                if (c == '>' && prev_ == '?') state_ = State::text;
                prev_ = c;
                return;
        }
    }
    State state_ = State::text;
    std::string bang_;
    char quote_ = 0, prev_ = 0;
    int end_ = 0;
    bool closing_ = false, broken_ = false;
    int64_t depth_ = 0;
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

ZipCheck check_zip(std::string_view b, const ZipLimits& lim) {
    if (b.size() < 22 || le(b, 0, 4) != 0x04034b50)
        return refuse(ZipVerdict::not_zip, "no zip signature");
    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
    size_t eocd = std::string_view::npos;
    size_t lowest = b.size() > 65557 ? b.size() - 65557 : 0;
    for (size_t i = b.size() - 22 + 1; i-- > lowest;)
        if (le(b, i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == std::string_view::npos) return refuse(ZipVerdict::not_zip, "no end record");
    uint64_t count = le(b, eocd + 10, 2), cd_size = le(b, eocd + 12, 4),
             cd_off = le(b, eocd + 16, 4);
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_off == 0xFFFFFFFFu) && eocd >= 20 &&
        le(b, eocd - 20, 4) == 0x07064b50) {
        uint64_t rec = le(b, eocd - 20 + 8, 8);
        if (rec + 56 > b.size() || le(b, rec, 4) != 0x06064b50)
            return refuse(ZipVerdict::damaged, "zip64 end record");
        count = le(b, rec + 32, 8);
        cd_size = le(b, rec + 40, 8);
        cd_off = le(b, rec + 48, 8);
    }
    if (count > static_cast<uint64_t>(lim.max_entries))
        return refuse(ZipVerdict::too_many_entries, std::to_string(count) + " entries");
    if (cd_off > b.size() || cd_size > b.size() - cd_off)
        return refuse(ZipVerdict::damaged, "central directory outside the file");

    std::vector<Entry> entries;
    size_t at = cd_off;
    uint64_t declared = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 46 > cd_off + cd_size || le(b, at, 4) != 0x02014b50)
            return refuse(ZipVerdict::damaged, "central entry " + std::to_string(i));
        Entry e;
        e.method = le(b, at + 10, 2);
        e.crc = le(b, at + 16, 4);
        e.csize = le(b, at + 20, 4);
        e.usize = le(b, at + 24, 4);
        uint64_t nlen = le(b, at + 28, 2), xlen = le(b, at + 30, 2), clen = le(b, at + 32, 2);
        e.local = le(b, at + 42, 4);
        if (at + 46 + nlen + xlen + clen > cd_off + cd_size)
            return refuse(ZipVerdict::damaged, "central entry " + std::to_string(i));
        e.name.assign(b.substr(at + 46, nlen));
        read_zip64_extra(b.substr(at + 46 + nlen, xlen), e);
        at += 46 + nlen + xlen + clen;
        if (e.method != 0 && e.method != 8)
            return refuse(ZipVerdict::damaged,
                          e.name + ": compression method " + std::to_string(e.method));
        if (e.usize > static_cast<uint64_t>(lim.max_entry))
            return refuse(ZipVerdict::too_large, e.name + " declares " + std::to_string(e.usize));
        declared += e.usize;
        if (declared > static_cast<uint64_t>(lim.max_total))
            return refuse(ZipVerdict::too_large, "declared total " + std::to_string(declared));
        if (e.usize > static_cast<uint64_t>(lim.ratio_floor) &&
            e.usize / std::max<uint64_t>(e.csize, 1) > static_cast<uint64_t>(lim.max_ratio))
            return refuse(ZipVerdict::bomb,
                          e.name + " declares ratio " +
                              std::to_string(e.usize / std::max<uint64_t>(e.csize, 1)));
        entries.push_back(std::move(e));
    }
    // The spreadsheet library walks the central directory for as long as entries follow,
    // whatever the end record counts, and trusts their sizes: an entry past the count would
    // never be checked here (a count of 0 with a 3 GB entry behind it made it allocate 3 GB).
    if (at + 4 <= b.size() && le(b, at, 4) == 0x02014b50)
        return refuse(ZipVerdict::damaged, "central entries past the count of the end record");

    // Every entry inflated and counted: the declared sizes may lie.
    ZipCheck out;
    out.entries = static_cast<int64_t>(entries.size());
    std::vector<unsigned char> buf(64 * 1024);
    for (const auto& e : entries) {
        if (e.local + 30 > b.size() || le(b, e.local, 4) != 0x04034b50)
            return refuse(ZipVerdict::damaged, e.name + ": local header");
        // The library may find a part by its local header: both must name the same part.
        const uint64_t local_name = le(b, e.local + 26, 2);
        if (e.local + 30 + local_name > b.size() || b.substr(e.local + 30, local_name) != e.name)
            return refuse(ZipVerdict::damaged, e.name + ": local header names another part");
        uint64_t data = e.local + 30 + local_name + le(b, e.local + 28, 2);
        if (data > b.size() || e.csize > b.size() - data)
            return refuse(ZipVerdict::damaged, e.name + ": data outside the file");
        std::string_view packed = b.substr(data, e.csize);
        // Every part is XML but pictures and printer settings: a part of any other name is
        // still read as XML by the library when a relationship points at it.
        bool xml =
            !(ends_with(e.name, ".png") || ends_with(e.name, ".jpeg") ||
              ends_with(e.name, ".jpg") || ends_with(e.name, ".gif") || ends_with(e.name, ".bin") ||
              ends_with(e.name, ".emf") || ends_with(e.name, ".wmf"));
        uLong crc = crc32(0L, Z_NULL, 0);
        // The end of the previous chunk, so a marker split between two chunks is still seen.
        std::string tail;
        XmlShape shape;
        int64_t produced = 0;
        auto scan = [&](const unsigned char* p, size_t n) -> bool {
            crc = crc32(crc, p, static_cast<uInt>(n));
            if (!xml) return true;
            shape.feed(reinterpret_cast<const char*>(p), n);
            std::string window = tail;
            window.append(reinterpret_cast<const char*>(p), n);
            if (window.find("<!DOCTYPE") != std::string::npos ||
                window.find("<!ENTITY") != std::string::npos)
                return false;
            tail = window.substr(window.size() > 16 ? window.size() - 16 : 0);
            return true;
        };
        auto over = [&](int64_t n) -> std::optional<ZipCheck> {
            if (n > lim.max_entry || out.inflated + n > lim.max_total)
                return refuse(ZipVerdict::too_large, e.name + " inflates past the limit");
            if (n > lim.ratio_floor &&
                n / std::max<int64_t>(static_cast<int64_t>(e.csize), 1) > lim.max_ratio)
                return refuse(ZipVerdict::bomb, e.name + " inflates past the ratio");
            return std::nullopt;
        };
        if (e.method == 0) {
            produced = static_cast<int64_t>(packed.size());
            if (auto r = over(produced)) return *r;
            if (!scan(reinterpret_cast<const unsigned char*>(packed.data()), packed.size()))
                return refuse(ZipVerdict::dtd, e.name);
        } else {
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return refuse(ZipVerdict::damaged, "inflate");
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
            z.avail_in = static_cast<uInt>(packed.size());
            int rc = Z_OK;
            while (rc != Z_STREAM_END) {
                z.next_out = buf.data();
                z.avail_out = static_cast<uInt>(buf.size());
                rc = inflate(&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END) {
                    inflateEnd(&z);
                    return refuse(ZipVerdict::damaged, e.name + ": inflate " + std::to_string(rc));
                }
                size_t n = buf.size() - z.avail_out;
                produced += static_cast<int64_t>(n);
                if (auto r = over(produced)) {
                    inflateEnd(&z);
                    return *r;
                }
                if (!scan(buf.data(), n)) {
                    inflateEnd(&z);
                    return refuse(ZipVerdict::dtd, e.name);
                }
                if (rc == Z_OK && n == 0 && z.avail_in == 0) {
                    inflateEnd(&z);
                    return refuse(ZipVerdict::damaged, e.name + ": truncated");
                }
            }
            inflateEnd(&z);
        }
        if (xml && produced > 0 && !shape.whole())
            return refuse(ZipVerdict::damaged, e.name + ": not whole XML");
        // What the library will read must be what was checked here: the sizes and the
        // checksum the archive declares for it.
        if (static_cast<uint64_t>(produced) != e.usize || crc != e.crc)
            return refuse(ZipVerdict::damaged, e.name + ": size or checksum differs");
        out.inflated += produced;
    }
    return out;
}

}  // namespace qm::imports
