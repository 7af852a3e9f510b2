/*
 * Reads a run of bytes as a pack through a view of the file that holds them, so that pack offsets
 * count from the run's start.
 */
#include "engine/content_pack.h"

#include "pack/pack_format.h"

ContentPack::ContentPack(const ContentRef& content) : m_length(content.size) {
    m_view.OpenView(*content.file, content.offset, content.size);
    uint8_t header[kPackHeaderSize] = {};
    m_view.ReadAt(0, header, kPackHeaderSize);
    m_signature = HasPackSignature(header);
    m_indexOffset = PackHeader::Decode(header).indexOffset;
    m_pack.ReadThrough(&m_view);
}

bool ContentPack::IsWhole() {
    m_pack.FindPosition("");  // loads the index once
    return m_pack.IsIndexWhole();
}

bool ContentPack::Item(int32_t position, ContentRef* content) {
    const PackEntry& item = m_pack.Item(position);
    // The sum is taken in 64 bits: in 32, a large offset and size could wrap and pass.
    if (item.offset < 0 || int64_t{item.offset} + item.size > m_length) return false;
    *content = ContentRef{&m_view, item.offset, item.size};
    return true;
}
