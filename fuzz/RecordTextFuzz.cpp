// The cutting rule and the leading-integer rule of the tree records.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "catalogue/RecordText.h"
#include "library/LibraryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input input = Fuzz::Split(data, size, false);
    const Text& text = input.Field(0);
    const Text separator = input.fields.size() > 1 ? input.Field(1) : Text("@@");

    const std::vector<Text> pieces = Catalogue::CutText(text, separator);
    if (!separator.empty()) {
        // The pieces put together again are the text, less a separator it ended with.
        Text joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? separator : Text()) + pieces[i];
        Fuzz::Check(joined == text || joined + separator == text);
        Fuzz::Check(Catalogue::ContainsSeparator(text, separator) == (pieces.size() > 1 || joined != text));
    }

    const std::int32_t number = Catalogue::LeadingInteger(text);
    Fuzz::Check(Catalogue::LeadingInteger(std::to_string(number)) == number);
    (void)Catalogue::ParentOfField(text);

    const Library::ParsedRecord record = Library::ParseRecordValue(text);
    Fuzz::Check(record.text.size() <= text.size());
    return 0;
}
