#include "app/shell/StatusText.h"

#include <cstdio>

#include "app/shell/ContextMode.h"

void composeStatus(char* out, unsigned size, int enabled, uint32_t contextMode,
                   uint32_t connections, const char* speedText) {
    if (!size) return;
    const char* able = enabled ? "en" : "dis";
    const char* plural = connections == 1 ? "" : "s";
    // snprintf cuts an over-long text at the buffer's end and always
    // terminates it; the tip field is never written past.
    if (contextMode != 0 && !(contextMode & CM_HIDE_MODE_IN_TITLE))
        snprintf(out, size, "Hushnet %sabled [%08x], %u connection%s%s", able,
                 unsigned(contextMode), unsigned(connections), plural, speedText);
    else
        snprintf(out, size, "Hushnet %sabled, %u connection%s%s", able, unsigned(connections),
                 plural, speedText);
}

StatusIcon chooseStatusIcon(uint32_t connections, bool stall) {
    if (connections == 0) return iconIdle;
    return stall ? iconStall : iconBusy;
}
