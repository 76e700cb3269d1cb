// The generated online catalogue the catalogue benchmarks read, written one way for all
// of them so their figures are for the same files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CodePage.h"

namespace Bench {

// The shape the server's author keeps: a root heading, categories of 200 entries below
// it, sub-categories of 25, atlases with long names; every entry from section 2 on has a
// share link (categories included), sections 0 and 1 none; one atlas in a hundred is
// downloaded already. Writes dir/ZXData.ini and those atlases into dir/网络下载PDF.
inline void WriteCatalogue(const std::filesystem::path& dir, int entries) {
    const auto gbk = [](const std::string& utf8) { return Platform::Utf8ToTextLossless(utf8); };
    std::filesystem::create_directories(dir / "网络下载PDF");
    const Text atlasWords = gbk("混凝土结构施工图平面整体表示方法制图规则和构造详图（现浇混凝土框架、剪力墙、梁、板）");
    const Text link = "https://wwi.lanzoui.com/iAbCdEf";
    std::string out;
    out.reserve(static_cast<std::size_t>(entries) * 160);
    int category = 0, subCategory = 0;
    for (int k = 0; k < entries; ++k) {
        Text name;
        int parent;
        if (k == 0) {
            name = gbk("国家建筑标准设计图集");
            parent = -1;
        } else if (k == 1 || k % 200 == 0) {
            name = gbk("专业分类") + std::to_string(k);
            parent = 0;
            category = k;
        } else if (k % 25 == 0) {
            name = gbk("分册") + std::to_string(k);
            parent = category;
            subCategory = k;
        } else {
            name = std::to_string(22 + k % 3) + "G" + std::to_string(100 + k) + "-" + std::to_string(k % 4) + atlasWords;
            parent = subCategory > category ? subCategory : category;
            if (k % 100 == 7)
                std::ofstream(dir / "网络下载PDF" / (Platform::TextToUtf8(name) + ".pdf"), std::ios::binary) << "%PDF";
        }
        out += "[" + std::to_string(k) + "]\r\ntest=" + name + "@@" + std::to_string(parent);
        if (k >= 2) out += "%%" + link + std::to_string(k);
        out += "\r\n";
    }
    std::ofstream(dir / "ZXData.ini", std::ios::binary) << out;
}

}  // namespace Bench
