/*
 * Puts the tool's messages on the program's pack writer: each call passes straight to m_writer,
 * and a false result goes through Fail, which picks the text. Open has to come first, as it stores
 * the path that the messages name.
 */
#include "tools/patchkit/pack_writer.h"

#include "platform/last_error.h"
#include "tools/patchkit/block_reader.h"
#include "tools/patchkit/tool_fs.h"

bool ToolPackWriter::Open(const std::string& path, const uint8_t unnamed[10]) {
    m_path = path;
    return m_writer.Open(path, unnamed) || Fail();
}

bool ToolPackWriter::AppendBytes(const std::string& bytes, uint32_t* offset) {
    return m_writer.AppendBytes(bytes.data(), uint32_t(bytes.size()), offset) || Fail();
}

bool ToolPackWriter::AppendContent(const ContentRef& content, uint32_t* offset) {
    return m_writer.AppendContent(content, offset) || Fail();
}

bool ToolPackWriter::AppendFrom(BlockReader& reader, uint64_t from, uint32_t size,
                                uint32_t* offset) {
    // The content is read straight into the writer's own room, all of it in one piece, so no
    // second buffer is needed.
    char* room = m_writer.AppendRoom(size, offset);
    if (!room) return Fail();
    if (!reader.Read(from, room, size)) {
        // Set here and not by Fail, whose texts speak of writing while this failure lies in the
        // source.
        m_error = "cannot read the content for " + Shown(m_path);
        return false;
    }
    return true;
}

bool ToolPackWriter::Finish() { return m_writer.Finish() || Fail(); }

bool ToolPackWriter::Fail() {
    if (GetLastSystemError() == ERROR_FILE_TOO_LARGE)
        m_error = "the pack would reach 2 GiB: " + Shown(m_path);
    else if (m_writer.FailedToReplace())
        m_error = "cannot rename into place " + Shown(m_writer.TempPath());
    else
        m_error =
            "cannot write " + Shown(m_writer.TempPath().empty() ? m_path : m_writer.TempPath());
    return false;
}
