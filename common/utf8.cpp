// UTF-8 sequences.
#include "common/utf8.h"

size_t Utf8Sequence(const unsigned char* at, size_t left, uint32_t& code)
{
    size_t length = at[0] >= 0xC2 && at[0] <= 0xDF ? 2 : at[0] >= 0xE0 && at[0] <= 0xEF ? 3
                  : at[0] >= 0xF0 && at[0] <= 0xF4 ? 4 : 0;
    // Checked before the loop, so no octet past `left` is read.
    if (length == 0 || length > left)
        return 0;
    // Keeps the lead octet's payload bits, mask 0x1F, 0x0F or 0x07 by length: E2 82 AC gives 0x2,
    // 0x82, then 0x20AC.
    code = at[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (at[i] & 0x3F);
    }
    uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;  // no overlong forms
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // On 0, `code` may already be overwritten.
    return code >= least && code <= 0x10FFFF && !surrogate ? length : 0;
}
