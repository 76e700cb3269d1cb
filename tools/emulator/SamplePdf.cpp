/*
 * Generates a deterministic PDF 1.4 document of drawing-like pages from a seed, writing the page
 * content streams by hand as PDF operators. MakeSamplePdf numbers the objects so that the
 * catalogue, page tree and font come first, then a page object and its content stream for each
 * page. Every page's content comes from PageContent, which draws a frame, a grid and one of three
 * sheet kinds, then adds a title block. One mt19937 is passed down through all pages in order, so
 * the same seed and page count always give the same bytes. At the end the code records each
 * object's byte offset and writes the cross-reference table and trailer from those offsets.
 */
#include "SamplePdf.h"

#include <cstdio>
#include <random>
#include <vector>

namespace Emulator {
namespace {

// Makes text fit inside a PDF literal string: parentheses and backslashes get a backslash in
// front, and any byte outside printable ASCII becomes '?'.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += (u < 0x20 || u > 0x7E) ? '?' : c;
    }
    return out;
}

// A floor plan: a bay grid with axis bubbles, double-line walls, door swings, dimension
// chains and hatched rooms. Dense sheets hatch closer, which is where the bytes go.
std::string FloorPlan(std::mt19937& rng, bool dense) {
    // Each drawing command is formatted into buf and then appended to s.
    char buf[256];
    std::string s;
    // Six bays across and four up, so there are seven column lines and five row lines.
    const int left = 110, bottom = 170, cols = 6, rows = 4;
    std::uniform_int_distribution<int> bay(110, 150);
    std::vector<int> xs{left}, ys{bottom};
    // Column widths are drawn from 110 to 150 pt. Row heights are shifted 15 lower, to 95 to 135
    // pt.
    for (int c = 0; c < cols; ++c) xs.push_back(xs.back() + bay(rng));
    for (int r = 0; r < rows; ++r) ys.push_back(ys.back() + bay(rng) - 15);
    const int right = xs.back(), top = ys.back();

    // Axis lines (dash-dot) and bubbles.
    s += "0.3 w 0.55 0.1 0.1 RG [12 3 2 3] 0 d\n";
    // Axis lines run past the plan: 50 pt below and 30 pt above, then 50 pt to the left and 30 pt
    // to the right.
    for (int x : xs) {
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", x, bottom - 50, x, top + 30);
        s += buf;
    }
    for (int y : ys) {
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", left - 50, y, right + 30, y);
        s += buf;
    }
    // Clears the dash pattern so that the bubbles and everything after are solid.
    s += "[] 0 d 0.6 w\n";
    // Draws a circle as four cubic Béziers; control points at 0.5523 times the radius from each
    // end give close quarter arcs.
    auto circle = [&](double cx, double cy, double r) {
        const double k = 0.5523 * r;
        std::snprintf(buf, sizeof buf,
                      "%.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c %.1f %.1f %.1f %.1f %.1f %.1f c "
                      "%.1f %.1f %.1f %.1f %.1f %.1f c %.1f %.1f %.1f %.1f %.1f %.1f c S\n",
                      cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r, cx - k, cy + r, cx - r, cy + k, cx - r, cy,
                      cx - r, cy - k, cx - k, cy - r, cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
        s += buf;
    };
    // Column bubbles are numbered from 1, and row bubbles below are lettered from 'A', so five
    // rows give A to E.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        circle(xs[i], bottom - 62, 12);
        std::snprintf(buf, sizeof buf, "BT /F1 11 Tf %d %d Td (%zu) Tj ET\n", xs[i] - 4, bottom - 66, i + 1);
        s += buf;
    }
    for (std::size_t i = 0; i < ys.size(); ++i) {
        circle(left - 62, ys[i], 12);
        std::snprintf(buf, sizeof buf, "BT /F1 11 Tf %d %d Td (%c) Tj ET\n", left - 66, ys[i] - 4, static_cast<char>('A' + i));
        s += buf;
    }

    // Hatched rooms, clipped to the room.
    std::bernoulli_distribution hatched(dense ? 0.85 : 0.3);
    // A step of 3 pt gives about twice as many hatch lines as 6 pt. This, with the higher chance
    // of hatching, makes dense sheets much larger.
    const int step = dense ? 3 : 6;
    s += "0.15 w 0.35 0.35 0.45 RG\n";
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            // Rooms that are not hatched draw nothing here, but they still use one random draw
            // each.
            if (!hatched(rng)) continue;
            const int x0 = xs[c], y0 = ys[r], x1 = xs[c + 1], y1 = ys[r + 1];
            // q saves the graphics state and "re W n" sets the room as the clip; the Q below
            // restores the state, so the clip does not carry on to the next room.
            std::snprintf(buf, sizeof buf, "q %d %d %d %d re W n\n", x0, y0, x1 - x0, y1 - y0);
            s += buf;
            // Diagonal lines at 45 degrees start a full room height to the left, so that the clip
            // fills the room corner to corner with them.
            for (int d = -(y1 - y0); d < x1 - x0; d += step) {
                std::snprintf(buf, sizeof buf, "%d %d m %d %d l\n", x0 + d, y0, x0 + d + (y1 - y0), y1);
                s += buf;
            }
            // All of a room's hatch lines are stroked at once, then the clip is dropped.
            s += "S Q\n";
        }

    // Walls: outer and inner, drawn as double lines 6 pt apart.
    s += "1.2 w 0 0 0 RG\n";
    // The outer wall is two rectangles, 3 pt outside and 3 pt inside the grid line, which makes
    // them 6 pt apart.
    std::snprintf(buf, sizeof buf, "%d %d %d %d re S %d %d %d %d re S\n", left - 3, bottom - 3, right - left + 6,
                  top - bottom + 6, left + 3, bottom + 3, right - left - 6, top - bottom - 6);
    s += buf;
    s += "0.8 w\n";
    // Inner walls stand only on the interior grid lines; the outer wall already covers the first
    // and last lines.
    for (int c = 1; c < cols; ++c) {
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S %d %d m %d %d l S\n", xs[c] - 3, bottom + 3, xs[c] - 3,
                      top - 3, xs[c] + 3, bottom + 3, xs[c] + 3, top - 3);
        s += buf;
    }
    for (int r = 1; r < rows; ++r) {
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S %d %d m %d %d l S\n", left + 3, ys[r] - 3, right - 3,
                      ys[r] - 3, left + 3, ys[r] + 3, right - 3, ys[r] + 3);
        s += buf;
    }
    // Doors: an opening with a quarter-circle swing in each room's lower wall.
    s += "0.4 w\n";
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            // The door sits 18 pt in from the room's left grid line, just above the lower wall,
            // with a 30 pt leaf.
            const double dx = xs[c] + 18, dy = ys[r] + 3, leaf = 30;
            // A white rectangle covers the wall to make the opening, and the fill colour is set
            // back to black. Then the leaf is drawn upright, and one Bézier draws the
            // quarter-circle swing back down to the wall.
            std::snprintf(buf, sizeof buf,
                          "1 1 1 rg %.1f %.1f %.1f 7 re f 0 0 0 rg %.1f %.1f m %.1f %.1f l S "
                          "%.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c S\n",
                          dx, dy - 6, leaf, dx, dy, dx, dy + leaf, dx, dy + leaf, dx + 0.55 * leaf, dy + leaf,
                          dx + leaf, dy + 0.55 * leaf, dx + leaf, dy);
            s += buf;
        }
    // Dimension chains below and to the left, with ticks and figures in millimetres.
    s += "0.3 w 0.1 0.3 0.1 RG\n";
    // Dimension lines sit 28 pt below and 28 pt to the left of the plan.
    const int dimY = bottom - 28, dimX = left - 28;
    std::snprintf(buf, sizeof buf, "%d %d m %d %d l S %d %d m %d %d l S\n", left, dimY, right, dimY, dimX, bottom, dimX, top);
    s += buf;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // Ticks are short 45-degree strokes through each grid point.
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", xs[i] - 3, dimY - 3, xs[i] + 3, dimY + 3);
        s += buf;
        if (i + 1 < xs.size()) {
            // Each bay figure is its width in points times 30, so a 120 pt bay is labelled 3600.
            // The left chain has ticks only and no figures.
            std::snprintf(buf, sizeof buf, "BT /F1 8 Tf %d %d Td (%d) Tj ET\n", (xs[i] + xs[i + 1]) / 2 - 10, dimY + 3,
                          (xs[i + 1] - xs[i]) * 30);
            s += buf;
        }
    }
    for (std::size_t i = 0; i < ys.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", dimX - 3, ys[i] - 3, dimX + 3, ys[i] + 3);
        s += buf;
    }
    return s;
}

// page is zero-based; the title block shows page + 1.
std::string PageContent(const std::string& title, int page, int pages, bool dense, std::mt19937& rng) {
    char buf[256];
    std::string s;
    // 1191 x 842 pt, matching the MediaBox that MakeSamplePdf writes for each page.
    const int w = 1191, h = 842;  // A3 landscape
    s += "0.2 w 0 0 0 RG\n20 20 " + std::to_string(w - 40) + " " + std::to_string(h - 40) + " re S\n";
    s += "0.1 w 0.75 0.75 0.75 RG\n";
    // A light background grid every 40 pt, inside a 40 pt margin.
    for (int x = 60; x < w - 40; x += 40) {
        std::snprintf(buf, sizeof buf, "%d 40 m %d %d l S\n", x, x, h - 40);
        s += buf;
    }
    for (int y = 60; y < h - 40; y += 40) {
        std::snprintf(buf, sizeof buf, "40 %d m %d %d l S\n", y, w - 40, y);
        s += buf;
    }
    // The sheet kind turns on page % 3: 1 gives a schedule, 2 gives notes and 0 gives a floor
    // plan, so the first sheet is always a plan.
    if (page % 3 == 1) {
        // A schedule: a ruled table with numbered rows.
        s += "0.6 w 0 0 0 RG\n";
        const int rows = 24, cols = 6, top = h - 80, rowH = 26, colW = 170, left = 70;
        // 25 horizontal rules give 24 rows; row 0 holds the headings and rows 1 to 23 hold data.
        for (int r = 0; r <= rows; ++r) {
            std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", left, top - r * rowH, left + cols * colW, top - r * rowH);
            s += buf;
        }
        for (int c = 0; c <= cols; ++c) {
            std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", left + c * colW, top, left + c * colW, top - rows * rowH);
            s += buf;
        }
        static const char* kHeads[] = {"Item", "Type", "Size (mm)", "Grade", "Qty", "Remark"};
        for (int c = 0; c < cols; ++c) {
            std::snprintf(buf, sizeof buf, "BT /F1 12 Tf %d %d Td (%s) Tj ET\n", left + c * colW + 8, top - 18, kHeads[c]);
            s += buf;
        }
        std::uniform_int_distribution<int> num(100, 4800);
        // Each row moves across by colW with relative Td steps, putting one value in each column.
        for (int r = 1; r < rows; ++r) {
            std::snprintf(buf, sizeof buf,
                          "BT /F1 11 Tf %d %d Td (%02d) Tj %d 0 Td (B-%d) Tj %d 0 Td (%d x %d) Tj %d 0 Td (C%d) Tj %d 0 Td (%d) Tj ET\n",
                          left + 8, top - r * rowH - 18, r, colW, num(rng) % 9 + 1, colW, num(rng), num(rng), colW,
                          20 + 5 * (num(rng) % 5), colW, num(rng) % 40 + 1);
            s += buf;
        }
    } else if (page % 3 == 2) {
        // General notes: lines of text.
        s += "BT /F1 16 Tf 70 " + std::to_string(h - 80) + " Td (General notes) Tj ET\n";
        static const char* kNotes[] = {
            "Dimensions are in millimetres, levels in metres.",
            "Concrete cover to reinforcement: 25 mm unless noted otherwise.",
            "Read this sheet together with the structural and services drawings.",
            "Do not scale from the drawing; use written dimensions only.",
            "All steel to be hot-dip galvanised after fabrication.",
            "Setting out to be checked on site before work begins."};
        // Thirty numbered lines, 22 pt apart, cycling through the six notes.
        for (int i = 0; i < 30; ++i) {
            std::snprintf(buf, sizeof buf, "BT /F1 12 Tf 80 %d Td (%d. %s) Tj ET\n", h - 120 - i * 22, i + 1, kNotes[i % 6]);
            s += buf;
        }
    }
    // A floor plan takes many more random draws than the other sheet kinds. Those draws move the
    // generator state, so they change every later page.
    if (page % 3 == 0) s += FloorPlan(rng, dense);
    // Title block.
    s += "1 w 0 0 0 RG\n" + std::to_string(w - 420) + " 20 400 100 re S\n";
    // The title is escaped here, so any text can be given without breaking the string syntax.
    s += "BT /F1 22 Tf " + std::to_string(w - 405) + " 85 Td (" + Escape(title) + ") Tj ET\n";
    std::snprintf(buf, sizeof buf, "BT /F1 14 Tf %d 45 Td (Sheet %d of %d) Tj ET\n", w - 405, page + 1, pages);
    s += buf;
    return s;
}

}  // namespace

// Object i+1 in the file is objects[i]: 1 is the catalogue, 2 the page tree and 3 the font, then
// page p is object 4+2p and its content stream is 5+2p.
std::string MakeSamplePdf(const std::string& title, unsigned seed, int pages) {
    std::mt19937 rng(seed);
    std::vector<std::string> objects;  // body of object i+1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // The page-tree kids must use the same 4+2p numbers as the page objects pushed below.
    for (int p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1191 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * p) + " 0 R >>");
        // Sheets with more than 30 pages use dense hatching.
        const std::string content = PageContent(title, p, pages, pages > 30, rng);
        // /Length is the exact byte count of the content. That content ends in a newline, so
        // "endstream" starts on its own line.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    // The second line is a comment of high bytes, the usual PDF marker that the file holds binary
    // data.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken just before its "N 0 obj" line, which is where the xref entry must
        // point.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table starts with object 0 as the head of the free list, with generation 65535, so it
    // holds one entry more than there are objects.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t off : offsets) {
        // Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, 'n' and a
        // two-byte end of line.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // startxref gives the byte offset of the "xref" keyword, which a reader uses to find the
    // table.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace Emulator
