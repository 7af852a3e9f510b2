// Arbitrary bytes as "UpDate.lst": every loaded entry must keep the table invariants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool loaded = LoadUpdateListFrom(std::string(reinterpret_cast<const char*>(data), size));
    if (loaded != (g_nEntryCount > 0) || g_nEntryCount < 0 || g_nEntryCount > MAX_UPDATE_ENTRIES) std::abort();
    for (int i = 0; i < g_nEntryCount; ++i) {
        const std::string* columns[] = {&g_strArg1[i], &g_strArg2[i], &g_strArg3[i]};
        for (const std::string* column : columns) {
            // A field is a piece of one line: at most 254 bytes, no white space, no zero byte.
            if (column->size() > 254 || column->find_first_of(std::string(" \t\n\r\v\f\0", 7)) != std::string::npos)
                std::abort();
        }
        switch (g_chCommand[i]) {
            case 'C':
            case 'R':
                if (g_strArg1[i].empty() || !g_strArg2[i].empty() || !g_strArg3[i].empty()) std::abort();
                break;
            case 'I':
                if (g_strArg1[i].empty() || g_strArg2[i].empty() || g_strArg3[i].empty()) std::abort();
                break;
            case 'P':
                if (!g_strArg2[i].empty() || !g_strArg3[i].empty()) std::abort();
                break;
            case 'E':
            case 'N':
                if (!g_strArg1[i].empty() || !g_strArg2[i].empty() || !g_strArg3[i].empty()) std::abort();
                break;
            default: std::abort();
        }
    }
    return 0;
}
