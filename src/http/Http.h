#pragma once
// Everything the HTTP access area offers, for callers that use several parts of it.
#include "http/HeaderHelpers.h"
#include "http/TextHelpers.h"
#include "http/UrlParts.h"
#include "http/WebAccess.h"
#include "http/WebAccessByRequestObject.h"
#include "http/WebAccessNoCache.h"
