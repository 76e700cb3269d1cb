#include "SamplePdf.h"

#include <cstdio>
#include <random>
#include <vector>

namespace Emulator {
namespace {

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += (u < 0x20 || u > 0x7E) ? '?' : c;
    }
    return out;
}

std::string PageContent(const std::string& title, int page, int pages, std::mt19937& rng) {
    char buf[256];
    std::string s;
    const int w = 1191, h = 842;  // A3 landscape
    s += "0.2 w 0 0 0 RG\n20 20 " + std::to_string(w - 40) + " " + std::to_string(h - 40) + " re S\n";
    s += "0.1 w 0.75 0.75 0.75 RG\n";
    for (int x = 60; x < w - 40; x += 40) {
        std::snprintf(buf, sizeof buf, "%d 40 m %d %d l S\n", x, x, h - 40);
        s += buf;
    }
    for (int y = 60; y < h - 40; y += 40) {
        std::snprintf(buf, sizeof buf, "40 %d m %d %d l S\n", y, w - 40, y);
        s += buf;
    }
    if (page % 3 == 1) {
        // A schedule: a ruled table with numbered rows.
        s += "0.6 w 0 0 0 RG\n";
        const int rows = 24, cols = 6, top = h - 80, rowH = 26, colW = 170, left = 70;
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
        for (int i = 0; i < 30; ++i) {
            std::snprintf(buf, sizeof buf, "BT /F1 12 Tf 80 %d Td (%d. %s) Tj ET\n", h - 120 - i * 22, i + 1, kNotes[i % 6]);
            s += buf;
        }
    }
    std::uniform_int_distribution<int> px(60, w - 300), py(140, h - 80), len(20, 220);
    // Thick sets carry dense sheets, so that one atlas runs to several MB.
    const int strokes = page % 3 == 0 ? (pages > 30 ? 8000 : 600) : 40;
    s += "0.8 w 0.1 0.1 0.3 RG\n";
    for (int i = 0; i < strokes; ++i) {
        const int x = px(rng), y = py(rng), l = len(rng);
        if (i % 3 == 0)
            std::snprintf(buf, sizeof buf, "%d %d %d %d re S\n", x, y, l, l / 2 + 10);
        else if (i % 3 == 1)
            std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", x, y, x + l, y);
        else
            std::snprintf(buf, sizeof buf, "%d %d m %d %d l S\n", x, y, x, y + l / 2);
        s += buf;
    }
    // Title block.
    s += "1 w 0 0 0 RG\n" + std::to_string(w - 420) + " 20 400 100 re S\n";
    s += "BT /F1 22 Tf " + std::to_string(w - 405) + " 85 Td (" + Escape(title) + ") Tj ET\n";
    std::snprintf(buf, sizeof buf, "BT /F1 14 Tf %d 45 Td (Sheet %d of %d) Tj ET\n", w - 405, page + 1, pages);
    s += buf;
    return s;
}

}  // namespace

std::string MakeSamplePdf(const std::string& title, unsigned seed, int pages) {
    std::mt19937 rng(seed);
    std::vector<std::string> objects;  // body of object i+1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1191 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * p) + " 0 R >>");
        const std::string content = PageContent(title, p, pages, rng);
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t off : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace Emulator
