/* GetPluginInfo of the test plug-ins: answers from a table of texts. */
#ifndef PELLORIA_TEST_PLUGIN_INFO_H
#define PELLORIA_TEST_PLUGIN_INFO_H

#include "spi/SusiePlugin.h"

#include <string.h>

/* Copies text `infono` of the table, cut to the buffer, and returns its length; 0 past the
 * table's end or for an empty text (an entry the plug-in does not answer). */
static inline int32_t AnswerPluginInfo(const char* const* texts, int32_t count, int32_t infono,
                                       char* buf, int32_t buflen) {
    size_t n;
    if (infono < 0 || infono >= count || buf == NULL || buflen <= 0) return 0;
    n = strlen(texts[infono]);
    if (n == 0) return 0;
    if (n > (size_t)buflen - 1) n = (size_t)buflen - 1;
    memcpy(buf, texts[infono], n);
    buf[n] = '\0';
    return (int32_t)n;
}

#define ANSWER_PLUGIN_INFO(texts, infono, buf, buflen)                                             \
    AnswerPluginInfo(texts, (int32_t)(sizeof texts / sizeof texts[0]), infono, buf, buflen)

#endif
