/*
 * Splits the path given for an output file into folder and name, then refuses it unless both the
 * name and its ".partial" sibling are free.
 */
#include "tools/patchkit/output_path.h"

#include "tools/patchkit/list_text.h"
#include "tools/patchkit/tool_fs.h"

OutputPath SplitOutputPath(const std::string& path) {
    std::string folder = ParentFolder(path);
    size_t cut = folder.size();  // the last separator, when there is one
    if (cut >= path.size() || (path[cut] != '\\' && path[cut] != '/')) return {std::string(), path, path};
    // With the separator at index 0, as in "/a.pack", the folder stays "/" instead of becoming
    // empty. A trailing separator leaves the name empty, which NewOutputRefusal turns down.
    return {path.substr(0, cut == 0 ? 1 : cut), path.substr(cut + 1), path};
}

std::string NewOutputRefusal(const OutputPath& out, const std::string& what) {
    if (out.name.empty()) return "refused: " + what + "'s path ends in a separator, naming no file: " + Shown(out.given);
    for (const std::string& name : {out.name, out.name + ".partial"}) {
        std::string refusal;
        OutputPlace place = LookAtOutput(out.folder, name, &refusal);
        if (place == OutputPlace::Refused) return "refused: " + refusal;
        if (place != OutputPlace::Missing) return "refused: it exists already; nothing is replaced: " + Shown(NamedIn(out.folder, name));
    }
    return std::string();
}
