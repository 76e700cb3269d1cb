#pragma once
#include <optional>

#include "BuildConfig.h"
#include "platform/Text.h"

// The update document on the program's server: a JSON object whose "edition" names the
// newest release, whose "content" holds its release notes ("@" between lines) and whose
// "address" is the absolute URL of its archive. Two more members are optional: "digest",
// the archive's SHA-256, and "signature", the author's Ed25519 signature of that digest's
// 32 bytes, both in hex (see ArchiveCheck.h). A reader that knows only the first three
// ignores them, and a document without them still reads.
namespace Update {

struct UpdateDocument {
    Text edition;
    Text content;
    Text address;
    Text digest;     // empty when not given
    Text signature;  // empty when not given
};

// "http://" + server + "/gx.html".
Text UpdateDocumentUrl(const Text& server = Build::kServer);

// Reads a fetched body as the update document. Nothing when the body is empty or is not the
// update document (not JSON, or no "edition" member); a member that is missing reads as
// empty text. The body is UTF-8: it is decoded before the parse, so every character of the
// release notes survives, also those code page 936 lacks.
std::optional<UpdateDocument> ParseUpdateDocument(Bytes body);

// The plain byte-wise comparison of two edition texts: bytes compared as unsigned values,
// a text that is a prefix of the other counting as smaller. No numeric reading of version
// parts, so "10.0" and "1.10" are newer than "1.0", and so is "1.0 ".
bool IsNewerEdition(const Text& edition, const Text& current);

}  // namespace Update
