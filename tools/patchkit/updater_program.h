#pragma once
#include <string>

// Whether the program that patchkit make ships as the set's Update.exe (--exe) can apply the
// set, read from the program's file on any system as the program itself reads its resources:
// - it is a 32-bit Windows program that says which "UpDate.sum" formats it applies (resource
//   IDR_APPLIED_FORMAT, which every Update.exe carries): anything else is no Update.exe;
// - the set's format is one it applies, where it names a number;
// - its product (resource IDR_PRODUCT, else the game's own: engine/product.h) is the set's;
// - a publisher key (resource IDR_PUBLISHER_KEY) it carries is one it can use.
// refusal: why the program cannot apply the set, empty when it can. warning: what the
// publisher must still do before the set applies (sign it), empty when nothing.
struct UpdaterFit {
    std::string refusal;
    std::string warning;
};
UpdaterFit FitOfUpdater(const std::string& path, const std::string& product, int format);
