#include "library/Log.h"

#include <QString>
#include <cstring>

#include "platform/CodePage.h"

Q_LOGGING_CATEGORY(lcLibrary, "tavrin.library", QtInfoMsg)

namespace Library {

Text SystemReason(int error) {
    if (error == 0) return Text();
    // strerror speaks the locale's language in its character set.
    return Platform::FromQString(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace Library
