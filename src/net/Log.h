#pragma once
#include <QLoggingCategory>

// Every failed transfer of the program is logged here, with libcurl's or the system's
// reason ("tavrin.net"; QT_LOGGING_RULES="tavrin.net.debug=true" shows each transfer).
Q_DECLARE_LOGGING_CATEGORY(lcNet)
