#include "engine/pack_keys.h"

#include "engine/list_names.h"
#include "platform/file_identity.h"
#include "base/path_text.h"

std::string PackKeyOf(const std::string& fullPath) {
    std::string key;
    if (FileIdentityOf(fullPath.c_str(), &key)) return key;
    // A file not there yet: its folder's identity and its name as Windows compares it, so that
    // "sub\\m.txt", "sub/m.txt", ".\\sub\\m.txt" and "sub\\\\m.txt" are one file to be.
    std::string::size_type slash = std::string::npos;
    for (size_t at = 0; at < fullPath.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(fullPath[at]);
        if (c == '\\' || c == '/') slash = at;
        if (IsCp932LeadByte(c)) ++at;  // its second byte may be 0x5C and is no separator
    }
    std::string folder = slash == std::string::npos ? std::string(".") : fullPath.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
    if (!leaf.empty() && FileIdentityOf(folder.c_str(), &key)) return "in:" + key + ">" + WindowsFoldedName(leaf);
    return "path:" + WindowsFoldedName(fullPath);
}

const std::string& PackKeys::Of(const std::string& fullPath) {
    auto known = m_bySpelling.find(fullPath);
    if (known == m_bySpelling.end())
        known = m_bySpelling.emplace(fullPath, PackKeyOf(fullPath)).first;
    return known->second;
}
