#include "tests/support/pe_builder.h"

#include <map>

namespace {

constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint16_t kJapanese = 0x411;
const char kNamedTypeBytes[] = "bytes of the named type";

void Put16(std::string& out, size_t at, uint32_t value) {
    out[at] = char(value & 0xFF);
    out[at + 1] = char((value >> 8) & 0xFF);
}

void Put32(std::string& out, size_t at, uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}

uint32_t RoundUp(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

// A directory of the tree: its entries as (id or name offset | high bit, target offset | high bit).
void PutDirectory(std::string& table, uint32_t at, uint16_t named, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    Put16(table, at + 12, named);
    Put16(table, at + 14, uint32_t(entries.size() - named));
    for (size_t i = 0; i < entries.size(); ++i) {
        Put32(table, at + 16 + 8 * i, entries[i].first);
        Put32(table, at + 20 + 8 * i, entries[i].second);
    }
}

uint32_t DirectoryBytes(size_t entries) { return uint32_t(16 + 8 * entries); }

struct Tree {
    std::string table;
    std::vector<uint32_t> bytesAt;  // in the table, of each resource as given
};

Tree BuildTree(const std::vector<PeResource>& resources, bool namedType) {
    // type -> id -> the resource's index; the named type's resource is index resources.size().
    std::map<uint16_t, std::map<uint16_t, size_t>> byType;
    for (size_t i = 0; i < resources.size(); ++i) byType[resources[i].type][resources[i].id] = i;
    size_t leaves = resources.size() + (namedType ? 1 : 0);
    auto bytesOf = [&](size_t leaf) { return leaf < resources.size() ? resources[leaf].bytes : std::string(kNamedTypeBytes); };

    // Sizes first: root, type directories, id directories (one entry each), data entries, the
    // type's name, the bytes.
    uint32_t at = DirectoryBytes(byType.size() + (namedType ? 1 : 0));
    uint32_t namedTypeAt = at;
    if (namedType) at += DirectoryBytes(1);
    std::map<uint16_t, uint32_t> typeAt;
    for (const auto& type : byType) {
        typeAt[type.first] = at;
        at += DirectoryBytes(type.second.size());
    }
    uint32_t idsAt = at;  // then one id directory for each leaf, in leaf order
    at += uint32_t(leaves) * DirectoryBytes(1);
    uint32_t dataEntriesAt = at;
    at += uint32_t(leaves) * 16;
    uint32_t nameAt = at;
    if (namedType) at = RoundUp(at + 2 + 8, 8);
    Tree tree;
    tree.bytesAt.resize(leaves);
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
        at = RoundUp(at, 8);
        tree.bytesAt[leaf] = at;
        at += uint32_t(bytesOf(leaf).size());
    }
    tree.table.assign(at, '\0');

    std::vector<std::pair<uint32_t, uint32_t>> root;
    if (namedType) root.push_back({nameAt | kHighBit, namedTypeAt | kHighBit});
    for (const auto& type : byType) root.push_back({type.first, typeAt[type.first] | kHighBit});
    PutDirectory(tree.table, 0, namedType ? 1 : 0, root);
    auto idDirectoryAt = [&](size_t leaf) { return idsAt + uint32_t(leaf) * DirectoryBytes(1); };
    if (namedType) {
        PutDirectory(tree.table, namedTypeAt, 0, {{201, idDirectoryAt(resources.size()) | kHighBit}});
        Put16(tree.table, nameAt, 4);
        for (size_t i = 0; i < 4; ++i) Put16(tree.table, nameAt + 2 + 2 * i, uint8_t("KEYS"[i]));
    }
    for (const auto& type : byType) {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (const auto& id : type.second) ids.push_back({id.first, idDirectoryAt(id.second) | kHighBit});
        PutDirectory(tree.table, typeAt[type.first], 0, ids);
    }
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
        uint32_t entryAt = dataEntriesAt + uint32_t(leaf) * 16;
        PutDirectory(tree.table, idDirectoryAt(leaf), 0, {{kJapanese, entryAt}});
        Put32(tree.table, entryAt, kPeSectionRva + tree.bytesAt[leaf]);
        Put32(tree.table, entryAt + 4, uint32_t(bytesOf(leaf).size()));
        tree.table.replace(tree.bytesAt[leaf], bytesOf(leaf).size(), bytesOf(leaf));
    }
    return tree;
}

}  // namespace

std::string PeProgramWithResources(const std::vector<PeResource>& resources, PeLayout layout) {
    Tree tree = resources.empty() && !layout.namedType ? Tree() : BuildTree(resources, layout.namedType);
    uint32_t rawBytes = RoundUp(uint32_t(tree.table.size()), 0x200);
    std::string file(kPeSectionAt + rawBytes, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, kPeHeaderAt);

    uint32_t pe = kPeHeaderAt;
    file.replace(pe, 4, std::string("PE\0\0", 4));
    Put16(file, pe + 4, layout.pe32Plus ? 0x8664 : 0x14C);  // machine
    Put16(file, pe + 6, 1);                                 // one section
    uint32_t directoriesAt = layout.pe32Plus ? 112 : 96;    // in the optional header
    uint32_t optionalBytes = directoriesAt + 16 * 8;
    Put16(file, pe + 20, optionalBytes);
    Put16(file, pe + 22, 0x0102);  // an executable for 32-bit machines

    uint32_t optional = pe + 24;
    Put16(file, optional, layout.pe32Plus ? 0x20B : 0x10B);
    Put32(file, optional + 32, 0x1000);  // section alignment
    Put32(file, optional + 36, 0x200);   // file alignment
    Put32(file, optional + 56, kPeSectionRva + RoundUp(rawBytes, 0x1000));  // size of the image
    Put32(file, optional + 60, kPeSectionAt);                               // size of the headers
    Put16(file, optional + 68, 2);                                          // the Windows GUI
    Put32(file, optional + directoriesAt - 4, 16);
    if (!tree.table.empty()) {
        Put32(file, optional + directoriesAt + 16, kPeSectionRva);
        Put32(file, optional + directoriesAt + 20, uint32_t(tree.table.size()));
    }

    uint32_t section = optional + optionalBytes;
    file.replace(section, 5, ".rsrc");
    Put32(file, section + 8, uint32_t(tree.table.size()));  // its size in memory
    Put32(file, section + 12, kPeSectionRva);
    Put32(file, section + 16, rawBytes);
    Put32(file, section + 20, kPeSectionAt);
    Put32(file, section + 36, 0x40000040);  // initialised data, readable
    file.replace(kPeSectionAt, tree.table.size(), tree.table);
    return file;
}

uint32_t PeResourceBytesAt(const std::vector<PeResource>& resources, size_t n, PeLayout layout) {
    return kPeSectionAt + BuildTree(resources, layout.namedType).bytesAt[n];
}
