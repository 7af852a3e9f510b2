// Arbitrary bytes as "UpDate.lst": every entry of the list must keep the list's invariants, and
// the line that the writer makes of it must read back as the same entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateList list;
    bool loaded = ParseUpdateList(std::string(reinterpret_cast<const char*>(data), size), &list);
    if (loaded != (list.Count() > 0) || list.Count() > MAX_UPDATE_ENTRIES) std::abort();
    int line = 1;
    for (const ListEntry& entry : list.entries) {
        // Entries come in the order of their lines.
        if (entry.line < line) std::abort();
        line = entry.line;
        const std::string* fields[] = {&entry.name, &entry.source, &entry.entry};
        for (const std::string* field : fields) {
            // A field is a piece of one line: at most 254 bytes, no white space, no zero byte.
            if (field->size() > 254 || field->find_first_of(std::string(" \t\n\r\v\f\0", 7)) != std::string::npos)
                std::abort();
        }
        switch (entry.letter) {
            case 'C':
            case 'R':
            case kLooseDeltaLetter:
                if (entry.name.empty() || !entry.source.empty() || !entry.entry.empty()) std::abort();
                break;
            case 'I':
            case kPackDeltaLetter:
                if (entry.name.empty() || entry.source.empty() || entry.entry.empty()) std::abort();
                break;
            case 'P':
                if (!entry.source.empty() || !entry.entry.empty()) std::abort();
                break;
            case 'E':
            case 'N':
                if (!entry.name.empty() || !entry.source.empty() || !entry.entry.empty()) std::abort();
                break;
            default: std::abort();
        }
        std::string written = ListLine(entry);
        if (written.size() > kMaxListLineBytes) continue;  // the writer's callers refuse such lines
        UpdateList again;
        if (!ParseUpdateList(written + kListLineEnd, &again) || again.Count() != 1) std::abort();
        const ListEntry& read = again[0];
        if (read.letter != entry.letter || read.name != entry.name || read.source != entry.source ||
            read.entry != entry.entry)
            std::abort();
    }
    return 0;
}
