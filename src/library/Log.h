#pragma once
#include <QLoggingCategory>

#include "platform/Text.h"

// Failures to store the local library ("tavrin.library"), with the system's reason.
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

namespace Library {

// The system's words for an errno value, as program text.
Text SystemReason(int error);

}  // namespace Library
