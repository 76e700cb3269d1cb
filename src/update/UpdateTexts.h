#pragma once
#include <cstdint>

// Fixed texts of the update check and the submission window, in code page 936 (the UTF-8
// form in each comment).
namespace Update {

// "Tavrin图集管理系统.zip": the update archive in the run directory
inline constexpr const char kArchiveName[] = "Tavrin\xCD\xBC\xBC\xAF\xB9\xDC\xC0\xED\xCF\xB5\xCD\xB3.zip";
inline constexpr const char kUpdateDocumentPath[] = "/gx.html";
// Members of the update document.
inline constexpr const char kEditionMember[] = "edition";
inline constexpr const char kContentMember[] = "content";
inline constexpr const char kAddressMember[] = "address";
// Optional: the archive's SHA-256 and the author's Ed25519 signature of it, both in hex.
inline constexpr const char kDigestMember[] = "digest";
inline constexpr const char kSignatureMember[] = "signature";
// The update document is a few hundred bytes; a body beyond this is not it.
inline constexpr std::uint64_t kUpdateDocumentMaxBytes = 1ull << 20;
// Release notes separate their lines with this.
inline constexpr const char kNotesSeparator[] = "@";

// "暂无更新，请持续关注"
inline constexpr const char kNoUpdateMessage[] =
    "\xD4\xDD\xCE\xDE\xB8\xFC\xD0\xC2\xA3\xAC\xC7\xEB\xB3\xD6\xD0\xF8\xB9\xD8\xD7\xA2";
// "检查更新失败，请检查网络连接后重试": the server did not answer with the update document
inline constexpr const char kCheckFailedMessage[] =
    "\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8\xC2\xE7"
    "\xC1\xAC\xBD\xD3\xBA\xF3\xD6\xD8\xCA\xD4";
// "获取更新地址失败，请稍后重试": no archive address to download from
inline constexpr const char kNoAddressMessage[] =
    "\xBB\xF1\xC8\xA1\xB8\xFC\xD0\xC2\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3"
    "\xD6\xD8\xCA\xD4";
// "更新下载失败，请稍后重试": the archive download ended before any data arrived
inline constexpr const char kDownloadFailedMessage[] =
    "\xB8\xFC\xD0\xC2\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4";
// "更新文件不完整，请稍后重试": the downloaded archive is no whole zip and was deleted
inline constexpr const char kArchiveIncompleteMessage[] =
    "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xB2\xBB\xCD\xEA\xD5\xFB\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3"
    "\xD6\xD8\xCA\xD4";
// "更新文件校验失败，已删除": the archive's digest or signature did not match, or the
// signature the build requires was missing; the archive was deleted
inline constexpr const char kArchiveRejectedMessage[] =
    "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xD0\xA3\xD1\xE9\xCA\xA7\xB0\xDC\xA3\xAC\xD2\xD1\xC9\xBE"
    "\xB3\xFD";
// Shown in place of the release notes: "暂无更新说明" (the document has none),
// "获取更新说明失败，请稍后重试" (no document).
inline constexpr const char kNoNotesText[] = "\xD4\xDD\xCE\xDE\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7";
inline constexpr const char kNotesFailedText[] =
    "\xBB\xF1\xC8\xA1\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3"
    "\xD6\xD8\xCA\xD4";

// "请输入内容后提交"
inline constexpr const char kEmptyNameMessage[] = "\xC7\xEB\xCA\xE4\xC8\xEB\xC4\xDA\xC8\xDD\xBA\xF3\xCC\xE1\xBD\xBB";
// "请提交图集链接，如无链接请点击【提交需求】"
inline constexpr const char kEmptyLinkMessage[] =
    "\xC7\xEB\xCC\xE1\xBD\xBB\xCD\xBC\xBC\xAF\xC1\xB4\xBD\xD3\xA3\xAC\xC8\xE7\xCE\xDE\xC1\xB4\xBD\xD3"
    "\xC7\xEB\xB5\xE3\xBB\xF7\xA1\xBE\xCC\xE1\xBD\xBB\xD0\xE8\xC7\xF3\xA1\xBF";
// "已收到您发送的图集名称，请等待作者审核"
inline constexpr const char kNameReceivedMessage[] =
    "\xD2\xD1\xCA\xD5\xB5\xBD\xC4\xFA\xB7\xA2\xCB\xCD\xB5\xC4\xCD\xBC\xBC\xAF\xC3\xFB\xB3\xC6\xA3\xAC"
    "\xC7\xEB\xB5\xC8\xB4\xFD\xD7\xF7\xD5\xDF\xC9\xF3\xBA\xCB";
// "已收到您发送的图集名称以及图集链接，请等待作者审核"
inline constexpr const char kNameAndLinkReceivedMessage[] =
    "\xD2\xD1\xCA\xD5\xB5\xBD\xC4\xFA\xB7\xA2\xCB\xCD\xB5\xC4\xCD\xBC\xBC\xAF\xC3\xFB\xB3\xC6\xD2\xD4"
    "\xBC\xB0\xCD\xBC\xBC\xAF\xC1\xB4\xBD\xD3\xA3\xAC\xC7\xEB\xB5\xC8\xB4\xFD\xD7\xF7\xD5\xDF\xC9\xF3"
    "\xBA\xCB";
// "提交失败，未能送达作者，请检查网络连接后重试": no answer, or the service refused it
inline constexpr const char kSubmissionFailedMessage[] =
    "\xCC\xE1\xBD\xBB\xCA\xA7\xB0\xDC\xA3\xAC\xCE\xB4\xC4\xDC\xCB\xCD\xB4\xEF\xD7\xF7\xD5\xDF\xA3\xAC"
    "\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8\xC2\xE7\xC1\xAC\xBD\xD3\xBA\xF3\xD6\xD8\xCA\xD4";

}  // namespace Update
