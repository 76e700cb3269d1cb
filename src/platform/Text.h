#pragma once
#include <string>

// Program text is code page 936 (GBK) bytes; GB18030 sequences are accepted wherever
// a name from the file system holds a character that 936 lacks.
using Text = std::string;
// A counted byte buffer that may hold NUL bytes (bodies, embedded constants).
using Bytes = std::string;
