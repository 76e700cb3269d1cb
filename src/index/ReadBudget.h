#pragma once
#include <QStringList>
#include <algorithm>
#include <cstdint>

namespace Index {

// What reading one atlas's text may cost. A PDF can claim any number of pages, make each
// page slow, or draw the same text many times over; past its budget a file is recorded
// unreadable with the reason, keeping the pages read so far, and the next file is read.
// A long file is read in turns, so the files after it need not wait for all of it.
// The program hands it to the helper on its command line.
struct ReadBudget {
    // Reading one file, wall-clock time summed over every run of the helper (the helper runs
    // at low priority: a busy machine slows it, and a page it hangs on is the page
    // watchdog's to end).
    std::int64_t fileMilliseconds = 10 * 60 * 1000;
    // One turn at a file: then the files that have had less time come first.
    std::int64_t turnMilliseconds = 30 * 1000;
    int filePages = 20000;
    std::int64_t pageTextBytes = 64 * 1024;         // UTF-8 kept of one page; the rest is left out
    std::int64_t fileTextBytes = 32 * 1024 * 1024;  // of all its pages
    // The helper's heap: the PDF engine holds a whole page's text while it reads it.
    std::int64_t memoryBytes = 224 * 1024 * 1024;

    QStringList ToArguments() const {
        return {QStringLiteral("--file-ms=%1").arg(fileMilliseconds), QStringLiteral("--turn-ms=%1").arg(turnMilliseconds),
                QStringLiteral("--file-pages=%1").arg(filePages),
                QStringLiteral("--page-text=%1").arg(pageTextBytes), QStringLiteral("--file-text=%1").arg(fileTextBytes),
                QStringLiteral("--memory=%1").arg(memoryBytes)};
    }
    // The defaults, with what `arguments` sets; a value that is no positive number is left
    // at its default.
    static ReadBudget FromArguments(const QStringList& arguments) {
        ReadBudget budget;
        for (const QString& argument : arguments) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            if (!argument.startsWith(QLatin1String("--")) || equals < 0) continue;
            bool ok = false;
            const qint64 value = argument.mid(equals + 1).toLongLong(&ok);
            if (!ok || value <= 0) continue;
            const QString name = argument.mid(2, equals - 2);
            if (name == QLatin1String("file-ms")) budget.fileMilliseconds = value;
            else if (name == QLatin1String("turn-ms")) budget.turnMilliseconds = value;
            else if (name == QLatin1String("file-pages")) budget.filePages = static_cast<int>(std::min<qint64>(value, 1 << 30));
            else if (name == QLatin1String("page-text")) budget.pageTextBytes = value;
            else if (name == QLatin1String("file-text")) budget.fileTextBytes = value;
            else if (name == QLatin1String("memory")) budget.memoryBytes = value;
        }
        return budget;
    }
};

}  // namespace Index
