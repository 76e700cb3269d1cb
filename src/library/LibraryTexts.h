#pragma once

#include "catalogue/Catalogue.h"

// Fixed texts of the local library, in code page 936 (the UTF-8 form in each comment).
namespace Library {

inline constexpr const char kLibraryFileName[] = "Data.ini";
inline constexpr const char kLibraryKey[] = "test";
inline constexpr const char kFieldSeparator[] = "@@";
inline constexpr const char kPdfPattern[] = "*.pdf";
inline constexpr const char kPdfExtension[] = ".pdf";
// "本地储存PDF"
inline constexpr const char kLocalFolderName[] = "\xB1\xBE\xB5\xD8\xB4\xA2\xB4\xE6PDF";
// "[√]": the prefix of the files the library already knows, the same presence mark the
// online tree uses.
using Catalogue::kCheckMark;

// InputPurpose values: "添加父分类", "添加子分类", "移动"
inline constexpr const char kPurposeAddTop[] = "\xCC\xED\xBC\xD3\xB8\xB8\xB7\xD6\xC0\xE0";
inline constexpr const char kPurposeAddChild[] = "\xCC\xED\xBC\xD3\xD7\xD3\xB7\xD6\xC0\xE0";
inline constexpr const char kPurposeMove[] = "\xD2\xC6\xB6\xAF";

// Titles of the input window: "请输入需要移动到项目的完整项目名", "请输入需要创建的父窗口名",
// "请输入需要创建的子窗口名"
inline constexpr const char kTitleMove[] =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xE8\xD2\xAA\xD2\xC6\xB6\xAF\xB5\xBD\xCF\xEE\xC4\xBF\xB5\xC4\xCD\xEA\xD5\xFB\xCF\xEE\xC4\xBF\xC3\xFB";
inline constexpr const char kTitleAddTop[] =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xE8\xD2\xAA\xB4\xB4\xBD\xA8\xB5\xC4\xB8\xB8\xB4\xB0\xBF\xDA\xC3\xFB";
inline constexpr const char kTitleAddChild[] =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xE8\xD2\xAA\xB4\xB4\xBD\xA8\xB5\xC4\xD7\xD3\xB4\xB0\xBF\xDA\xC3\xFB";

// Pop-up menu "树型框2菜单" and its items "添加父分类", "添加子分类", "删除此分类", "移动到..."
inline constexpr const char kMenuName[] = "\xCA\xF7\xD0\xCD\xBF\xF2" "2\xB2\xCB\xB5\xA5";
inline constexpr const char kMenuAddTop[] = "\xCC\xED\xBC\xD3\xB8\xB8\xB7\xD6\xC0\xE0";
inline constexpr const char kMenuAddChild[] = "\xCC\xED\xBC\xD3\xD7\xD3\xB7\xD6\xC0\xE0";
inline constexpr const char kMenuDelete[] = "\xC9\xBE\xB3\xFD\xB4\xCB\xB7\xD6\xC0\xE0";
inline constexpr const char kMenuMove[] = "\xD2\xC6\xB6\xAF\xB5\xBD...";

// "确定"
inline constexpr const char kConfirm[] = "\xC8\xB7\xB6\xA8";

// "暂只能移动PDF文件，不可移动目录"
inline constexpr const char kMessageOnlyPdf[] =
    "\xD4\xDD\xD6\xBB\xC4\xDC\xD2\xC6\xB6\xAFPDF\xCE\xC4\xBC\xFE\xA3\xAC\xB2\xBB\xBF\xC9\xD2\xC6\xB6\xAF\xC4\xBF\xC2\xBC";
// "您输入的分类名可能有误，请重新输入"
inline constexpr const char kMessageNoSuchCategory[] =
    "\xC4\xFA\xCA\xE4\xC8\xEB\xB5\xC4\xB7\xD6\xC0\xE0\xC3\xFB\xBF\xC9\xC4\xDC\xD3\xD0\xCE\xF3\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xCA\xE4\xC8\xEB";
// "重置完成，关闭软件重开以重新搜索本地文件"
inline constexpr const char kMessageResetDone[] =
    "\xD6\xD8\xD6\xC3\xCD\xEA\xB3\xC9\xA3\xAC\xB9\xD8\xB1\xD5\xC8\xED\xBC\xFE\xD6\xD8\xBF\xAA\xD2\xD4\xD6\xD8\xD0\xC2\xCB\xD1"
    "\xCB\xF7\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE";
// "不能移动到此项目自身或其下级项目，请重新输入": a move onto the atlas itself or below it
// would take the atlas out of the tree.
inline constexpr const char kMessageMoveIntoItself[] =
    "\xB2\xBB\xC4\xDC\xD2\xC6\xB6\xAF\xB5\xBD\xB4\xCB\xCF\xEE\xC4\xBF\xD7\xD4\xC9\xED\xBB\xF2\xC6\xE4\xCF\xC2\xBC\xB6\xCF\xEE"
    "\xC4\xBF\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xCA\xE4\xC8\xEB";
// "请先选中一个项目": adding a sub-category or deleting before anything was selected
inline constexpr const char kMessageSelectFirst[] = "\xC7\xEB\xCF\xC8\xD1\xA1\xD6\xD0\xD2\xBB\xB8\xF6\xCF\xEE\xC4\xBF";

// "请输入内容后提交": a name that is empty or only blanks
inline constexpr const char kMessageEnterText[] = "\xC7\xEB\xCA\xE4\xC8\xEB\xC4\xDA\xC8\xDD\xBA\xF3\xCC\xE1\xBD\xBB";
// "Data.ini 的文字编码无法识别，已按原样读取，原文件备份为 Data.ini.bak"
inline constexpr const char kMessageUnknownEncoding[] =
    "Data.ini \xB5\xC4\xCE\xC4\xD7\xD6\xB1\xE0\xC2\xEB\xCE\xDE\xB7\xA8\xCA\xB6\xB1\xF0\xA3\xAC\xD2\xD1\xB0\xB4\xD4\xAD"
    "\xD1\xF9\xB6\xC1\xC8\xA1\xA3\xAC\xD4\xAD\xCE\xC4\xBC\xFE\xB1\xB8\xB7\xDD\xCE\xAA Data.ini.bak";
// "Data.ini 的分类层级超过256层，未载入，文件保持原样"
inline constexpr const char kMessageTooDeepFile[] =
    "Data.ini \xB5\xC4\xB7\xD6\xC0\xE0\xB2\xE3\xBC\xB6\xB3\xAC\xB9\xFD" "256\xB2\xE3\xA3\xAC\xCE\xB4\xD4\xD8\xC8\xEB"
    "\xA3\xAC\xCE\xC4\xBC\xFE\xB1\xA3\xB3\xD6\xD4\xAD\xD1\xF9";
// "分类层级不能超过256层"
inline constexpr const char kMessageTooDeep[] = "\xB7\xD6\xC0\xE0\xB2\xE3\xBC\xB6\xB2\xBB\xC4\xDC\xB3\xAC\xB9\xFD" "256\xB2\xE3";

// The deepest level an item of the local tree may have (top level: 1). Tree controls lay
// out expanded levels recursively and run out of stack some ten thousand levels down; no
// arrangement of categories comes near this many.
inline constexpr int kMaxLevels = 256;

// "本地图集目录保存失败：", followed by the system's reason: Data.ini could not be stored,
// so the new files were left unmarked (or, at close, the edits of the run were lost).
inline constexpr const char kMessageSaveFailed[] =
    "\xB1\xBE\xB5\xD8\xCD\xBC\xBC\xAF\xC4\xBF\xC2\xBC\xB1\xA3\xB4\xE6\xCA\xA7\xB0\xDC\xA3\xBA";
// Left beside Data.ini when the close-time save failed, holding the reason: nobody is
// there to read a message while the program closes, so the next start shows it.
inline constexpr const char kUnsavedMarkerFileName[] = "Data.ini.unsaved";

// The copy Data.ini is kept in when its encoding cannot be told.
inline constexpr const char kLibraryBackupFileName[] = "Data.ini.bak";

}  // namespace Library
