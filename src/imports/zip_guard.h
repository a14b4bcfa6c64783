// The bounds an uploaded workbook must keep before a spreadsheet reader sees it. A workbook
// is a zip of XML parts; a hostile one can be tiny on the wire and inflate to gigabytes, or
// carry a DTD whose entities expand without end. The spreadsheet reader has no limit of its
// own for either, so the zip is walked here first: the central directory (entry count,
// declared sizes, compression ratio), then every entry inflated for real and counted (the
// declared sizes are the sender's word), its XML searched for a DTD.
//
// Thread-safety: plain functions over the bytes they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::imports {

struct ZipLimits {
    int64_t max_entries = 2000;
    // Inflated bytes of all entries together, and of one entry.
    int64_t max_total = 128LL << 20;
    int64_t max_entry = 64LL << 20;
    // Inflated ÷ compressed of one entry, checked once the entry is past `ratio_floor` bytes
    // (small parts compress far better than data and mean nothing).
    int64_t max_ratio = 250;
    int64_t ratio_floor = 1LL << 20;
};

// Why a file was refused, in words for the page; `none` when it passed.
enum class ZipVerdict { ok, not_zip, too_many_entries, too_large, bomb, dtd, damaged };

struct ZipCheck {
    ZipVerdict verdict = ZipVerdict::ok;
    std::string detail;  // for the log: which entry, which figure
    int64_t entries = 0;
    int64_t inflated = 0;
};

ZipCheck check_zip(std::string_view bytes, const ZipLimits& limits = {});

}  // namespace qm::imports
