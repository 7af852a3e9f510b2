#pragma once
#include <string>

// A file that a command writes at a path it was given (a pack, a key): the folder as given and
// the file's name in it. The file is written in a work folder of the tool's own making beside
// it, named after it with ".partial" (WorkFolder, tools/patchkit/tool_fs.h), and moved out
// when whole, over nothing.
struct OutputPath {
    std::string folder, name;
    std::string given;  // the path as given
};

OutputPath SplitOutputPath(const std::string& path);

// Empty when neither the file's name nor its work folder's holds anything; else the refusal
// ("refused: ..."): a file or folder of someone else's is never replaced, a link never
// followed. what names the file in the refusal of a path that names none ("the pack").
std::string NewOutputRefusal(const OutputPath& out, const std::string& what);
