/*
 * Hands out a search list one entry at a time: StartFind takes ownership of it, FindNextFileA
 * advances `next`, and FindClose deletes it.
 */
#include "platform/FindList.h"

namespace platform {

HFIND StartFind(std::unique_ptr<FindContext> context, WIN32_FIND_DATAA* data) {
    if (context->entries.empty()) return nullptr;
    *data = context->entries[0];
    context->next = 1;
    return context.release();
}

bool FindNextFileA(HFIND find, WIN32_FIND_DATAA* data) {
    // Once past the last entry, every further call returns false.
    if (find == nullptr || data == nullptr || find->next >= find->entries.size()) return false;
    *data = find->entries[find->next++];
    return true;
}

void FindClose(HFIND find) {
    delete find;
}

} // namespace platform
