/*
 * Builds the chart as one SVG string in fixed drawing units: title and description, grid line and
 * axis, the scale's text, then for each bar a rectangle and perhaps a label. Bars get equal slots
 * across the width and heights relative to the largest value. The caller's texts pass through
 * html_escape, and coordinates through num().
 */
#include "util/svg_chart.h"

#include <algorithm>
#include <cstdio>

#include "util/text.h"

namespace qm::util {

namespace {

// The drawing's own units: a phone's width, so a label of 11 units reads as 11 px there.
constexpr double kWidth = 320, kHeight = 160;
// SVG's y grows downward: bars rise from kBase towards kTop, and labels sit below the axis at
// kLabelY.
constexpr double kLeft = 4, kRight = 316, kTop = 18, kBase = 138, kLabelY = 154;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

std::string bar_chart_svg(const BarChart& chart) {
    // Escaped once and reused, so aria-labelledby matches the two ids.
    const std::string id = html_escape(chart.id);
    std::string out;
    out.reserve(256 + chart.bars.size() * 200);
    out += "<svg class=\"chart\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
           "\" width=\"100%\" role=\"img\" aria-labelledby=\"" + id + "-title " + id +
           "-desc\" xmlns=\"http://www.w3.org/2000/svg\" preserveAspectRatio=\"xMidYMid meet\">";
    out += "<title id=\"" + id + "-title\">" + html_escape(chart.title) + "</title>";
    out += "<desc id=\"" + id + "-desc\">" + html_escape(chart.summary) + "</desc>";

    double top = 0;
    for (const auto& b : chart.bars)
        top = std::max(top, b.value);
    // With no value above zero, 1 avoids a division by zero and the bars become hairlines.
    if (top <= 0) top = 1;
    const double plot = kBase - kTop;
    out += "<line class=\"chart-grid\" x1=\"" + num(kLeft) + "\" y1=\"" + num(kTop) + "\" x2=\"" +
           num(kRight) + "\" y2=\"" + num(kTop) + "\"/>";
    out += "<line class=\"chart-axis\" x1=\"" + num(kLeft) + "\" y1=\"" + num(kBase) + "\" x2=\"" +
           num(kRight) + "\" y2=\"" + num(kBase) + "\"/>";
    if (!chart.max_text.empty())
        out += "<text class=\"chart-label\" x=\"" + num(kLeft) + "\" y=\"12\">" +
               html_escape(chart.max_text) + "</text>";

    const size_t n = chart.bars.size();
    // No bars: the empty frame is returned before the division by n.
    if (n == 0) return out + "</svg>";
    // For 30 bars a slot is 312 / 30 = 10.4 units and the bar in it about 7.5, centred.
    const double slot = (kRight - kLeft) / static_cast<double>(n);
    const double width = std::max(1.0, slot * 0.72);
    // A zero or negative label_every would break the modulo below.
    const int every = std::max(1, chart.label_every);
    for (size_t i = 0; i < n; ++i) {
        const auto& b = chart.bars[i];
        // The plot is 120 units high, so 50 against a top of 200 gives 30.
        const double h = std::max(0.0, b.value) / top * plot;
        const double x = kLeft + slot * static_cast<double>(i) + (slot - width) / 2;
        // A day without takings still shows where it stands: a hairline on the axis.
        const double drawn = std::max(h, 0.8);
        out += "<rect class=\"chart-bar\" x=\"" + num(x) + "\" y=\"" + num(kBase - drawn) +
               "\" width=\"" + num(width) + "\" height=\"" + num(drawn) + "\"><title>" +
               html_escape(b.label) + ": " + html_escape(b.value_text) + "</title></rect>";
        // With 30 bars and every = 7, bars 0, 7, 14, 21, 28 and 29 qualify; 28 is then dropped
        // because it is fewer than 7 / 2 + 1 = 4 places from the last.
        const bool labelled = i == 0 || i + 1 == n || i % static_cast<size_t>(every) == 0;
        // The last label stands at the right edge; one too close to it is left out.
        if (!labelled || (i + 1 != n && n - 1 - i < static_cast<size_t>(every) / 2 + 1 && i != 0))
            continue;
        const double cx = x + width / 2;
        // The outer labels are anchored inward from the plot's edges; a single bar counts as the
        // first.
        const char* anchor = i == 0 ? "start" : (i + 1 == n ? "end" : "middle");
        const double tx = i == 0 ? kLeft : (i + 1 == n ? kRight : cx);
        out += "<text class=\"chart-label\" x=\"" + num(tx) + "\" y=\"" + num(kLabelY) +
               "\" text-anchor=\"" + anchor + "\">" + html_escape(b.label) + "</text>";
    }
    return out + "</svg>";
}

}  // namespace qm::util
