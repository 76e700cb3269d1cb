/*
 * Defines lcNet, which shows info messages and above by default.
 */
#include "net/Log.h"

Q_LOGGING_CATEGORY(lcNet, "tavrin.net", QtInfoMsg)
