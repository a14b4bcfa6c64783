// A bar chart drawn as inline SVG markup on the server: no script and no chart library in
// the page. Every text in it (title, summary, labels, each bar's value) is escaped here, so
// the caller may hand it names people typed.
//
// The picture scales with its box (a viewBox, width 100 %); it is drawn for a phone 360 px
// wide (labels of about 11 px there) and grows with the page to the width its CSS allows.
// For readers who do not see it, the SVG is an image named by its title and described by
// the summary, and every bar carries its label and value as a tooltip; the page should show
// the same figures as a table too (the chart does not replace them).
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

namespace qm::util {

struct ChartBar {
    std::string label;       // shown under some bars and in the bar's tooltip ("04.01")
    double value = 0;        // a negative value is drawn as 0
    std::string value_text;  // the value as the page shows it ("1,234.50")
};

struct BarChart {
    std::string id;        // unique on the page: the ids of the title and the summary
    std::string title;     // names the image
    std::string summary;   // describes it in a sentence
    std::string max_text;  // the scale's top, as shown ("2,000.00"); blank for none
    std::vector<ChartBar> bars;
    int label_every = 7;  // a label under the first bar, every n-th, and the last
};

std::string bar_chart_svg(const BarChart& chart);

}  // namespace qm::util
