// JsonDocument::Parse and GetText on a reply from the network, then a member path from the
// second field.
#include <cstdint>

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "script/JsonDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input input = Fuzz::Split(data, size, false);
    Script::JsonDocument document;
    if (document.Parse(input.Field(0))) {
        (void)document.GetText("dom");
        (void)document.GetText("url");
        (void)document.GetText(input.Field(1));
        (void)document.GetText(input.Field(1), true);
        (void)document.TypeOf(input.Field(1));
    } else {
        Fuzz::Check(document.GetText("").empty() || document.GetText("") == "null");
    }
    return 0;
}
