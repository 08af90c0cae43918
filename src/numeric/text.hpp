// Text helpers: in-place reversal, the program's case-blind comparison, and a cursor over an
// in-memory text with line skipping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace virelda {

// Reverses text in place and returns it.
std::string& strrev(std::string& text);

// 0 when left and right count as equal (characters equal in their lowest five bits, the end
// of a string counting as a NUL character); nonzero otherwise. Never reads past either string.
int stricmp(std::string_view left, std::string_view right);

// A read position in an in-memory text [begin, end).
struct TextCursor {
    const char* begin = nullptr;
    const char* pos = nullptr;
    const char* end = nullptr;

    bool atEnd() const { return pos >= end; }
    // 1-based number of the line the cursor stands on.
    long lineNumber() const;
};

// Consumes characters up to and including the n-th newline; stops at the end of the text.
void skipLine(TextCursor& cursor, long n);

}  // namespace virelda
