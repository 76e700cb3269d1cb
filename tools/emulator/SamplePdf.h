#pragma once
#include <string>

namespace Emulator {

// A valid multi-page PDF that looks like a sheet of construction drawings: a frame, a
// title block with `title` (ASCII), a grid and a few hundred strokes per page. The same
// seed gives the same bytes. Roughly `pages` x 60 KB.
std::string MakeSamplePdf(const std::string& title, unsigned seed, int pages = 4);

}  // namespace Emulator
